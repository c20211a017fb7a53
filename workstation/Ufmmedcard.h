#pragma once
// The patient's medical card: anamnesis and examination findings on pages, kept as the card file of the
// patient (patientcard.h). A modal dialog: SAVE writes what the window changed into the card as it is on disk
// (another program may save it too), into the card of the patient's new code when another program's EDITING
// moved the patient; CANCEL asks before it drops changes.
#include "settings/ALControls.h"
#include "settings/formconventions.h"
#include "workstation/patientcard.h"

#include <QDate>
#include <QString>
#include <vector>

class QLabel;
class QTabWidget;
struct IZMER_HEADER;

// The patient whose card is open.
struct TCardPatient {
    QString Name; // Unicode
    QString Code;
    int BirthDay = 0, BirthMonth = 0, BirthYear = 0;
    // The measurement file the patient comes from (empty: a record without a file): SAVE reads its code
    // again and follows the patient when another program has changed it.
    QString MeasurementPath{};
};
TCardPatient CardPatientOf(const IZMER_HEADER &h);
// The patient of the main window's current panel, else of its first examination record (after NEW of an
// unknown patient no panel is open); empty without a main window.
TCardPatient CurrentCardPatient();

class TfmMedCard : public TFormBase {
    Q_OBJECT
public:
    // The current patient's card in the current patients base, today's date.
    explicit TfmMedCard(QWidget *parent = nullptr);
    TfmMedCard(const TCardPatient &patient, const QString &patientsBase, QDate today, QWidget *parent = nullptr);

    // Pages.
    QTabWidget *RzPageControl1, *RzPageControl2, *RzPageControl3;
    QWidget *rztshPassport, *rztshComplaint, *rztshAnamnez, *rztshZabolevan, *rztshIssledovaniya;
    QWidget *rztshMenstr, *rztshSomatich, *rzthAnamnezGinekolog, *rztshAnamnezAkushersk, *rztshAnamnezLactaziya;
    QWidget *rztshIssledovPalppaziya, *rztshUZI, *rztshMammograf, *rztshBiopsiya, *rztshGistologiya;
    TShape *RzBorder1;
    TALButton *albnOk, *albnCancel;
    // The digit fields.
    TALEdit *aledBirthDateDay, *aledBirthDateMonth, *aledBirthDateYear;
    TALEdit *aledRegistrationDateDay, *aledRegistrationDateMonth, *aledRegistrationDateYear;
    TALEdit *aledComplaintPregnancyPeriod, *aledAnamnezAkusherskAbort, *aledAnamnezAkusherskRody;
    TTntEdit *ntedSurname, *ntedName, *ntedFatherName, *ntedAddress;
    TALRadioButton *alrbnBiopsiyaDiagnozDisplaziya1, *alrbnBiopsiyaDiagnozDisplaziya2,
        *alrbnBiopsiyaDiagnozDisplaziya3;
    // Date headers and the "/" between the date fields.
    QLabel *lBirthDateDay, *lBirthDateMonth, *lBirthDateYear;
    QLabel *lBirthSlash1, *lBirthSlash2, *lRegistrationSlash1, *lRegistrationSlash2;

    // Controls by name.
    TALCheckBox *CheckBox(const char *name) const;
    TTntMemo *Memo(const char *name) const;
    TALEdit *Edit(const char *name) const;
    QLabel *Label(const char *name) const;

    // Set from the first showing: a change enables SAVE.
    bool TrackChanges = false;
    QDate Today;
    QString PatientsBase;
    // The patient's code as the window knows it and the measurement it comes from.
    QString PatientCode, MeasurementPath;
    // Where SAVE writes; whether a card was there when the window read it (or last saved it).
    QString CardPath;
    bool CardExisted = false;
    // The card as the window read it from ReadCardPath, or the defaults and the window's surname for a
    // new card: the dates a new card is filled with are the window's own change. SAVE writes what changed
    // since into the card as it is on disk then.
    TPatientCard ReadCard{};
    QString ReadCardPath;

    // The card as the fields hold it, and the fields from a card.
    TPatientCard Card() const;
    void SetCard(const TPatientCard &card);

    // The common change handler: SAVE, the fields that follow their check boxes, the indicator pairs.
    void aledSurnameChange();
    void albnOkClick();
    void albnCancelClick();
    // Whether the indicator's second field (DEVIATIONS, YES) is lit.
    bool IndicatorLit(const char *deviationEdit) const;

protected:
    void showEvent(QShowEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    struct TUnicodeField {
        QWidget *Control;
        QLabel *Caption;
    };
    struct TIndicator {
        TALEdit *Norm, *Deviation;
        std::vector<TALCheckBox *> Boxes;
    };
    struct TDependency {
        TALCheckBox *Box;
        std::vector<QWidget *> Fields;
    };
    struct TGroupCaption {
        QLabel *Caption;
        std::vector<QWidget *> Members; // check boxes, radio buttons or labels
    };
    void Build();
    void BuildPassport();
    void BuildComplaint();
    void BuildMenstr();
    void BuildSomatich();
    void BuildGinekolog();
    void BuildAkushersk();
    void BuildLactaziya();
    void BuildZabolevan();
    void BuildExamination(QWidget *page, const char *changes, const char *diffuse, const char *focal,
                          const char *commentLabel, const char *comment, const char *norm, const char *deviation);
    void BuildBiopsiya();
    void BuildGistologiya();
    void Wire();
    void Load(const TCardPatient &patient, const QString &patientsBase);
    // Before SAVE writes: when the measurement's file holds a code of another file stem now (another
    // program's EDITING moved the patient), the card of that code is the one to save into; the user is
    // told once.
    void FollowPatientCode();
    // Shows a card without counting it as the user's change.
    void ShowCard(const TPatientCard &card);

    // Layout helpers: each names the control as the card names it.
    QLabel *AddLabel(QWidget *page, const char *name, int textId, int x, int y, int w = 240);
    TALCheckBox *AddCheckBox(QWidget *page, const char *name, int textId, int x, int y, int w = 240);
    TALEdit *AddDigits(QWidget *page, const char *name, int x, int y, int w, int maxTyped);
    TALEdit *AddIndicator(QWidget *page, const char *name, int textId, int x, int y);
    TTntEdit *AddUnicodeEdit(QWidget *page, const char *ending, QLabel *caption, int x, int y, int w);
    TTntMemo *AddUnicodeMemo(QWidget *page, const char *ending, QLabel *caption, int x, int y, int w, int h);
    QWidget *AddPage(QTabWidget *pages, const char *name, int textId);

    void PaintDigits(TALEdit *e);
    void UpdateDateCaptions();
    void UpdateGroupCaptions();
    void BuildRules();

    std::vector<TUnicodeField> FUnicode;
    std::vector<TIndicator> FIndicators;
    std::vector<TDependency> FDependencies;
    std::vector<TGroupCaption> FGroups;
    std::vector<QWidget *> FDragAreas;
};

extern TfmMedCard *fmMedCard;
