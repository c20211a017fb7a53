#pragma once
// The measurements of one archive folder as the screening report keeps them: one record per readable
// measurement file, the left/right pairing of each examination, the report criteria and the filter that
// keeps the records passing them. No widgets: the archive form fills the criteria and shows the result.
#include "reports/screeningrecord.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The selection criteria the archive form sets.
struct ReportCriteria {
    bool UseDate = false;
    bool UseIndex = false;
    bool UseAgeScale = false;
    bool UseDivergence = false;
    bool UseAgeRange = false;
    int DateFrom[3] = {0, 0, 0}; // year, month, day
    int DateTo[3] = {0, 0, 0};
    int Localisation = kZoneDisc;
    int AgeFrom = 0;
    int AgeTo = 999;
    int ImageType = 0; // 0 any, 1 frontal images only, 2 segment images only
    float IndexUpperValue = 1.0f;
    bool FloatingThreshold = false;
    bool WantAboveP95 = true;
    bool WantBelowP5 = true;
    float DivergenceThreshold = 0.4f;
};

// The floating threshold of the conductivity index for a second-layer mean m.
double FloatingIndexThreshold(float m);
// Whether one record passes every criterion that is on.
bool PassesCriteria(const OTCHET_DATA &rec, const ReportCriteria &criteria);

// The list line of a measurement: code, a blank, name, " (", file name, ")".
QString ArchiveLine(const OTCHET_DATA &rec, const QString &fileName);

struct ArchiveEntry {
    QString FileName; // as listed in the folder
    std::unique_ptr<OTCHET_DATA> Record;
};

// One line of the filtered list: its text, and what it stands for.
struct ArchiveListLine {
    QString Text;
    QString FileName;
    OTCHET_DATA *Record = nullptr;
};

struct FilterResult {
    std::vector<ArchiveListLine> Lines; // sorted by text, no text twice
    int MeasurementCount = 0;           // the kept entries
    int PatientCount = 0;               // their distinct codes (cut at '.', any letter case)
};

// The number of distinct patient codes among codes: cut at the first '.', compared in any letter case.
int DistinctPatientCount(const QStringList &codes);
// Sets each record's Divergence from the opposite side's image of the same examination: same code and
// name (byte for byte), same measurement day, same image type, sides 1 and 2. The last such partner in
// list order gives the value; segment images (side 0) never pair.
void PairArchiveEntries(std::vector<ArchiveEntry> &entries);

class TOtchetPatientsList {
public:
    ReportCriteria Criteria;
    QString ArchiveFolder;
    std::vector<ArchiveEntry> Entries; // in byte order of the file names
    int PatientCount = 0;              // distinct codes of the entries

    // Replaces the entries by the readable measurement files ("*.tdb", any letter case) of folder and pairs
    // them. A file that cannot be read is reported once by its reader and left out. A folder that is missing
    // or holds none gives an empty list. progress (when given) is told after each file how many are read of
    // all.
    void ScanArchive(const QString &folder, const std::function<void(qsizetype done, qsizetype total)> &progress = {});
    // The entries passing the criteria.
    FilterResult FilterArchiveList() const;
    // The record of a file name, or null.
    OTCHET_DATA *Find(const QString &fileName) const;
    void ClearRecords();
};

class QLocale;

// The locale the report's dates are written in: the system's unless a test sets another.
QLocale &ArchiveDateLocale();
// The value of a text read as "%f" reads it: an optional sign, digits with '.' as the decimal point, an
// exponent; the number at the text's start (blanks before it skipped). None when it starts with no number.
std::optional<float> ScanFloatText(const QString &text);
// The integer of a text; 0 when it is none.
int IntegerOfText(const QString &text);
// The hint of a list line: code, patient, age, measurement date, side, segment, conductivity index,
// age scale and divergence, one per line.
QString ArchiveHintText(const OTCHET_DATA &rec);
