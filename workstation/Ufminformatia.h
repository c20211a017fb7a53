#pragma once
// The measurement information window: file name, patient code and name, age, date and time and the
// comment of the current measurement, which can be edited and saved into its file; "+" widens the window
// to the measuring conditions. The expert findings travel through invisible controls. Shown without
// waiting beside the main window; closing only hides it.
#include "settings/ALControls.h"
#include "settings/formconventions.h"
#include "workstation/informatialogic.h"

#include <QPointer>
#include <array>

class QGroupBox;
class QLabel;
class TIzmerPanel;

class TfmInformatia : public TFormBase {
    Q_OBJECT
public:
    explicit TfmInformatia(QWidget *parent = nullptr);

    TShape *RzBorder1, *RzBorder2;
    QLabel *lInformatiya;
    QLabel *lImyaFaila, *lFileName, *lKod, *lCode, *lF_I_O, *lFIO, *lVozrast, *lAge, *lDataIzmer, *lDateIzmer;
    QLabel *lComment;
    TALMemo *almemComment;
    TShape *shComment;
    TTntMemo *ntmemComment;
    TALButton *albnMeasuringConditions, *albnOk, *albnCancel;
    // Measuring conditions.
    QLabel *lUslIzmer, *lPoslMenstr, *lFaza1, *lFaza2, *lPostmenopauza, *lBeremennost, *lLactaciya, *lDelivery,
        *lPolozhenie, *lStorona, *lSegm;
    QLabel *lLastMensesDate, *lDaysPhaze1, *lDaysPhaze2, *lYearsAmmenory, *lWeeksPregancy, *lMonthsLactation,
        *lDaysLactation, *lDeliveryStatus, *lPosition, *lSide, *lSegment;
    // Expert findings (invisible).
    QGroupBox *grbxShift, *grbxAsymmetry, *grbxModality;
    TALCheckBox *alchbxShift, *alchbxAsymmetry, *alchbxModality, *alchbxHearth;
    TALRadioButton *alrbnShiftLeft, *alrbnShiftRight, *alrbnAsymmetryLeft, *alrbnAsymmetryRight, *alrbnModalityUni,
        *alrbnModalityBi, *alrbnModalityMulti;
    // The ten float edits in the order of their Tags 1..10, then the layer edit (Tag 11).
    std::array<TALEdit *, kFindingFloatCount> FindingEdits{};
    std::array<QLabel *, kFindingFloatCount> FindingLabels{};
    TALEdit *aledLayer;
    QLabel *lLayer;
    TShape *Shape8;

    // Fills every control from the panel's record and clears the modified state.
    void LoadMeasurement(TIzmerPanel *panel);
    // The panel the window shows (empty once it was closed).
    TIzmerPanel *Panel() const;

    void albnMeasuringConditionsClick();
    void albnOkClick();
    void albnCancelClick();
    void alchbxShiftClick();
    void aledCommentChange();

    // The findings as the controls show them now.
    FindingControls CurrentFindings() const;
    // Whether the shown panel has a file of its own that SAVE may write (no derived view, no measurement
    // still waiting for its patient).
    bool PanelSavable() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Build();
    QLabel *ValueLabel(const char *name, int x, int y, int width);
    void SetFindings(const FindingControls &c);

    bool Ready = false;
    QPointer<TIzmerPanel> FPanel;
    FindingControls FLoadedFindings;
    QString FLoadedComment;
    QString FCommentText; // the memo's text after the last accepted edit
    QList<QWidget *> FFindingControls;
};

// The one information window of the program (freed by the main window that created it).
extern QPointer<TfmInformatia> fmInformatia;
