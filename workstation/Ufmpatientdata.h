#pragma once
// The patient data dialog: code, name, birth date and, for a new measurement, the comment. Serves the NEW
// and EDITING commands and the confirmation of a new measurement's patient; it checks the entries when it
// closes with SAVE and writes nothing itself. After a measurement CANCEL (Esc) asks before the new
// measurement goes.
#include "settings/ALControls.h"
#include "settings/formconventions.h"
#include "measurement/patientdataparts.h"
#include "measurement/patientlogic.h"

#include <QByteArray>

class QLabel;
class TPatientsList;

class TfmPatientData : public TFormBase {
    Q_OBJECT
public:
    // patients: the patients of the patients base (the recent code and the code checks); by default the
    // list of the main window's set of panels. The code checks scan it again first when its folder
    // changed since its last scan (another workstation saved or changed a patient meanwhile).
    explicit TfmPatientData(QWidget *parent = nullptr);
    TfmPatientData(TPatientsList *patients, QWidget *parent = nullptr);

    TShape *RzBorder1;
    QLabel *lPatientData;
    QLabel *lCode, *lLastCode, *lFIO, *lDataRozhd, *lDay, *lMonth, *lYear, *lComment;
    TALEdit *aledCode, *aledLastCode, *aledFIO, *aledBirthDate, *aledBirthMonth, *aledBirthYear;
    TTntEdit *ntedFIO;
    TShape *shFIO, *shComment;
    TALMemo *almemComment;
    TTntMemo *ntmemComment;
    TALButton *albnOk, *albnCancel;

    bool NewPatientMode = true;
    bool ChangeTracking = false;
    StoredPatientIdentity Loaded;

    // Fills the dialog from the record of the current panel of the set of panels.
    void LoadFromCurrentMeasurement();
    void LoadFromRecord(const IZMER_HEADER &h);
    // The confirmation of a new measurement: the comment shown, name and birth year taken as changed,
    // the dialog at full height; SAVE enabled when enableOk. The measurement's code, kept, is refused
    // (text 508) when another patient holds it in the patients base now (NewMeasurementCodeTaken).
    void ShowForNewMeasurement(bool enableOk);

    // Shows entries the user made before over what was loaded (a change that could not be made then, to
    // be tried again): SAVE enabled as the change rule says.
    void ShowEntries(const PatientEntries &e);
    // What the callers read after OK.
    PatientEntries Entries() const;
    QString CommentText() const;

    // The change rule: SAVE is enabled exactly while something differs from what was loaded.
    void aledBirthDateChange();
    void UpdateOkButton();
    // The checks of closing with SAVE; false keeps the dialog open (the focus on the first wrong field).
    bool FormCloseChecks();
    // The current year of the birth-year check (the system clock unless a test sets another).
    int CurrentYear = 0;

    // CANCEL after a measurement: whether the user lets the new measurement go (the question of an unsaved
    // measurement); always true otherwise.
    bool MayDropNewMeasurement();

public slots:
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Build();
    TPatientFields Fields() const;
    QString FNameBefore, FCommentBefore;
    QString FLoadedCommentText; // the memo's text right after loading
    QWidget *FieldWidget(PatientField f) const;
    TPatientsList *FPatients;
    bool FNewMeasurement = false;
    StoredPatientIdentity FMeasured; // the patient the new measurement was made for
};

extern TfmPatientData *fmPatientData;
