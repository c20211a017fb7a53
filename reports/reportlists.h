#pragma once
// What the archive form needs of the report lists window: lines sorted into the four report categories,
// emptied when another archive is chosen, and shown for printing. The window is made through a factory
// (the report lists window unless a test sets another).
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
