#pragma once
// The capture station's settings dialog: the Image and Calculation settings of the settings file under
// the screening keys, through working copies of the settings object (settings/inisettingslogic). SAVE
// writes the file, RESTORE shows the factory values (the file is written only by a later SAVE), and
// closing the dialog makes the program's settings object read the file again.
#include "settings/formconventions.h"
#include "settings/inisettingslogic.h"
#include "settings/settingsdialogparts.h"

#include <QHash>
#include <QList>

class QLabel;
class QTabWidget;
class TALButton;
class TALCheckBox;
class TALEdit;
class TALRadioButton;
class TShape;

namespace capture {

class TfmINISettings : public TFormBase {
    Q_OBJECT
public:
    explicit TfmINISettings(QWidget *parent = nullptr);

    static constexpr int kClientWidth = 412;
    static constexpr int kClientHeight = 321;

    // Fills the controls from the settings file, or from the factory values.
    void LoadSettingsToForm(bool factory);
    // Writes the controls into the settings file (SAVE).
    void SaveFormToSettings();
    // The enabling rule of the highlight and relative-scale boxes, then the change rule.
    void rzchbxSelectClick();
    // The change rule: once the dialog is shown, any change enables SAVE and RESTORE.
    void ValueChanged();

    // The values the controls hold, and back.
    TSettingsDialogValues FormValues() const;
    void ShowValues(const TSettingsDialogValues &v);

    bool Shown = false;

    QTabWidget *RzPageControl1;
    QWidget *rztshIzobr, *rztshVichisl;
    QLabel *lContrastLeftDiagnos, *lContrastRightDiagnos, *lInversionScaleDiagnos, *lScaleDiagnos,
        *lColorScaleDiagnos, *lIntegralDiagnos, *lSelectDiagnos, *lDobrDiagnos, *lPodozrDiagnos,
        *lSelectLeftDiagnos, *lSelectRightDiagnos;
    TALEdit *rzedContrastLeft, *rzedContrastRight, *rzedSelectLeft, *rzedSelectRight;
    TALCheckBox *rzchbxInversionScale, *rzchbxColorScale, *rzchbxIntegral, *rzchbxSelect, *rzchbxDobr, *rzchbxPodozr;
    TALRadioButton *rzrbnScale16, *rzrbnScale32, *rzrbnScale64;
    QLabel *lCorrect, *lRelativeScale, *lScaleMin, *lScaleMax;
    TALEdit *rzedCorrect, *rzedScaleMin, *rzedScaleMax;
    TALCheckBox *rzchbxRelativeScale;
    TShape *RzBorder1;
    TALButton *rzbnOK, *rzbnDefault, *rzbnCancel;

    // The seven number edits.
    QList<TALEdit *> NumberEdits() const;
    // The labels a control of this Tag lights while the mouse is over it.
    QLabel *TagLabel(int tag) const { return FTagLabels.value(tag); }

protected:
    void showEvent(QShowEvent *e) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The controls of the image page and of the calculation values.
    TSettingsImageControls ImageControls() const;
    TSettingsCalculationControls CalculationControls() const;
    QHash<int, QLabel *> FTagLabels;
    QHash<QWidget *, int> FTags;
    bool FLoading = false;
    bool FClosed = false;
};

extern TfmINISettings *fmINISettings;

} // namespace capture
