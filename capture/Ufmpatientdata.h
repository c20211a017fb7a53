#pragma once
// The capture station's patient data dialog: the operator confirms or corrects the patient of a
// measurement just reconstructed (code, name, birth date, comment). It only edits and checks; the main
// window writes what it holds after SAVE. The rules are those of the workstation's patient dialogs
// (measurement/patientlogic.h): the code filter, the recent code, the birth date checks, the question when
// the code is changed to another patient's, the typing limits of the record's fields, and the question
// before a new measurement goes unsaved (CANCEL, Esc, the window closed).
#include "measurement/izmerdata.h"
#include "settings/formconventions.h"
#include "measurement/patientdataparts.h"
#include "measurement/patientlogic.h"

#include <QByteArray>
#include <QHash>
#include <QList>

class QLabel;
class TALButton;
class TALEdit;
class TALMemo;
class TShape;
class TPatientsList;

namespace capture {

class TfmPatientData : public TFormBase {
    Q_OBJECT
public:
    // patients: the patients of the work folder (recent code, code question); by default the list of
    // the main window's set of panels. The code question scans it again first when the folder changed
    // since its last scan.
    explicit TfmPatientData(QWidget *parent = nullptr);
    explicit TfmPatientData(TPatientsList *patients, QWidget *parent = nullptr);

    static constexpr int kWidth = 291;
    static constexpr int kShortHeight = 195;
    static constexpr int kFullHeight = 378;

    TShape *RzBorder1;
    QLabel *lPatientData, *lCode, *lLastCode, *lFIO, *lDataRozhd, *lDay, *lMonth, *lYear, *lComment;
    TALEdit *rzedCode, *rzedLastCode, *rzedFIO, *rzedBirthDate, *rzedBirthMonth, *rzedBirthYear;
    TALMemo *rzmemComment;
    TALButton *rzbnOk, *rzbnCancel;

    // The values loaded from the record; only the code is used afterwards.
    StoredPatientIdentity Loaded;
    // The year of the birth-year check: the year of the system's UTC date unless a test sets another.
    int CurrentYear = 0;

    // Fills the dialog from the record of the current panel of the main window's set of panels.
    void LoadFromCurrentMeasurement();
    void LoadFromRecord(const IZMER_HEADER &h);
    // The comment label and memo shown, the dialog at its full height (the confirmation of a new
    // measurement): closing without SAVE asks first (MayDropNewMeasurement).
    void ShowComment();

    // What the caller reads after SAVE.
    PatientEntries Entries() const;
    QString CommentText() const;

    // The checks of closing with SAVE, each independent of the others; false keeps the dialog open with
    // the focus on the last field found wrong.
    bool FormCloseChecks();

    // CANCEL after a measurement: whether the user lets the new measurement go; always true otherwise.
    bool MayDropNewMeasurement();

public slots:
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Build();
    TPatientFields Fields() const;
    void LightTag(int tag, bool lit);
    TPatientsList *FPatients;
    QHash<int, QLabel *> FTagLabels;
    bool FLoading = false;
    bool FNewMeasurement = false;
    QString FNameBefore, FCommentBefore, FLoadedCommentText;
};

extern TfmPatientData *fmPatientData;

} // namespace capture
