#pragma once
// The patient list dialog of the LIST command: the patient codes of the current patients base, sorted,
// with type-ahead, patient hints and, in multi-window mode, a choice of several patients.
#include "settings/ALControls.h"
#include "settings/formconventions.h"

#include <QPointer>
#include <QStringList>

class QLabel;
class TPatientsList;

// The patient hint of a list: name, date and comment of the patient of a code.
TPatientLookup PatientLookupOf(const TPatientsList *list);

class TfmPatientSelect : public TFormBase {
    Q_OBJECT
public:
    explicit TfmPatientSelect(QWidget *parent = nullptr);

    TShape *RzBorder1 = nullptr;
    QLabel *lSelectPatient = nullptr;
    TALListBox *allstbxPatient = nullptr;
    TALButton *albnOk = nullptr;
    TALButton *albnCancel = nullptr;

    // Places the dialog beside the main window's command column, under its top bar, reaching down to the
    // main window's bottom or to the work area's, whichever comes first (a taskbar covers the rest), and again
    // whenever the work area changes while the dialog is up.
    void PlaceBeside(QWidget *main, int columnWidth, int topBarHeight);
    // Counts the measurement files of folder and scans list again when their number changed, then fills
    // the sorted list with its codes; several may be chosen in multi-window mode.
    void Fill(TPatientsList &list, const QString &folder, bool multiWindow);
    // After OK: the chosen codes in list order (the current item only in one-window mode); none when
    // nothing is selected.
    QStringList ChosenCodes() const;

    // One character typed into the list (the program-wide prefix grows or starts again).
    void allstbxPatientKeyPress(QChar c);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The list stretches with the form's height; the buttons keep to the bottom.
    void resizeEvent(QResizeEvent *event) override;

private:
    void Place();
    const TPatientsList *FList = nullptr;
    QPointer<QWidget> FMain;
    int FColumnWidth = 0;
    int FTopBarHeight = 0;
    bool FWatchingArea = false;
};

extern TfmPatientSelect *fmPatientSelect;
