#pragma once
// The four report categories of the screening report and their lists: per category the sorted patient
// lines (code cut at its '.', a blank, the name; one line per patient, compared without regard to letter
// case) and the sorted file keys of the measurements sorted into it. No widgets.
#include "reports/reportlists.h"

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

class TOtchetPatientsList;

inline constexpr int kReportCategoryCount = 4;

// One patient line of a category: its text and the patient it names.
struct TCategoryLine {
    QString Text; // code cut at its '.', a blank, the name
    QString Code; // cut at its '.'
    QString Name;
};

// A line of the archive list taken apart: code before the first blank, the name up to the blank before
// "(", the file name in the final parentheses. Fields the report line already holds are kept.
TReportLine ParseArchiveLine(const TReportLine &line);
TCategoryLine CategoryLineOf(const TReportLine &line);

// The title text number of a category: 171, 1822, 25141, 25142.
int CategoryTitleId(int category);

class TReportCategories {
public:
    // archive: the records whose Focal mark is set (may be null).
    explicit TReportCategories(TOtchetPatientsList *archive = nullptr) : FArchive(archive) {}

    // Sorts one measurement into the lists. Precedence 1 (focal) over 3 (violation) over 2 (risk) over 0
    // (Norm): a patient stands in one list only, and a key moves with its measurement.
    void AddToReportLists(const TReportLine &line, int category);
    void ClearReportLists();
    bool HasLines() const;

    // The lines of a category in their sorted order.
    const std::vector<TCategoryLine> &Lines(int category) const { return FLines.at(size_t(category)); }
    QStringList LineTexts(int category) const;
    // The file keys of a category, sorted (so in time order).
    const QStringList &CategoryKeys(int category) const { return FKeys.at(size_t(category)); }
    bool HoldsLine(int category, const QString &text) const;

    TOtchetPatientsList *Archive() const { return FArchive; }
    void SetArchive(TOtchetPatientsList *archive) { FArchive = archive; }

private:
    bool AddLine(int category, const TCategoryLine &line);
    void RemoveLine(int category, const QString &text);
    void AddKey(int category, const QString &key);
    void RemoveKey(int category, const QString &key);
    std::array<std::vector<TCategoryLine>, kReportCategoryCount> FLines;
    std::array<QStringList, kReportCategoryCount> FKeys;
    TOtchetPatientsList *FArchive;
};
