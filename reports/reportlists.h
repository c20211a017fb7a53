#pragma once
// What the archive form needs of the report lists window: lines sorted into the four report categories,
// emptied when another archive is chosen, and shown for printing. The window is made through a factory
// that the program's lists window fills in; until then a stand-in records what it was asked.
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QWidget;
class TOtchetPatientsList;
struct OTCHET_DATA;

enum ReportCategory : int { kCategoryNorm = 0, kCategoryFocal = 1, kCategoryRisk = 2, kCategoryViolation = 3 };

// One line of the archive list as it goes into the categories.
struct TReportLine {
    QString Text;     // the archive line
    QString Code;     // the whole patient code
    QString Name;     // the patient's name
    QString FileName; // the measurement file's name
};

class TReportLists {
public:
    virtual ~TReportLists() = default;
    virtual void AddToReportLists(const TReportLine &line, int category) = 0;
    // Empties every category (another archive was chosen: its old lines would find no record).
    virtual void ClearReportLists() = 0;
    // Any category holds a line.
    virtual bool HasLines() const = 0;
    // Shows the lists modally over the (hidden) archive form.
    virtual void ShowReportLists(QWidget *archiveForm) = 0;
};

// Makes the lists window of an archive form; archive is the form's list (the records stay its own).
using ReportListsFactory = std::function<std::unique_ptr<TReportLists>(TOtchetPatientsList *archive, QWidget *form)>;
ReportListsFactory &ReportListsWindowFactory();

// The stand-in: records every call.
class TRecordingReportLists : public TReportLists {
public:
    struct Added {
        QString Text;
        QString FileName;
        int Category;
    };
    void AddToReportLists(const TReportLine &line, int category) override;
    void ClearReportLists() override;
    bool HasLines() const override { return !Lines.isEmpty(); }
    void ShowReportLists(QWidget *archiveForm) override;

    QList<Added> Lines; // since the last clearing
    int Clears = 0;
    int Shows = 0;
    // The stand-in last made by the default factory (null once it is gone).
    static TRecordingReportLists *Last;
    ~TRecordingReportLists() override;
};
