#pragma once
// The settings dialog: four pages (Place, Image, Calculation, Sounds) over the settings file. It never
// edits the settings object directly: it reads and writes the file through working copies, and closing
// it makes the settings object read the file again.
#include "settings/formconventions.h"
#include "settings/inisettingslogic.h"
#include "settings/settingsdialogparts.h"

#include <functional>
#include <vector>

class QGroupBox;
class QImage;
class QLabel;
class QTabWidget;
class TALButton;
class TALCheckBox;
class TALEdit;
class TALRadioButton;
class TShape;
class TTntEdit;
struct TLogoFile;

// The message that says why a picture file chosen as the logo is refused, naming the file and, for a
// limit, the limit it is over: the file's size, or the picture's pixels; "Unknown file format" only for
// what is no picture. Empty when the logo is taken.
QString LogoRefusalText(const TLogoFile &logo, const QString &path);

class TfmINISettings : public TFormBase {
    Q_OBJECT
public:
    explicit TfmINISettings(QWidget *parent = nullptr);

    // Fills every control from the settings file, or from the factory values.
    void LoadSettingsToForm(bool factory);
    // Writes every control into the settings file.
    void SaveFormToSettings();
    // A group's caption is white while any of its labels is white, else grey.
    void UpdateGroupCaptions();

    // Handlers.
    void alchbxSelectDiagnosClick(); // the enabling rules, then the change rule
    void aledLPUChange();            // the change rule
    void imLogoDblClick();
    void albnSearchFileGoodContClick(TALButton *sender);
    void albnOkClick();
    void albnFactoryClick();

    // The file chooser (title-less open dialog); tests replace it. Returns the chosen file or "".
    std::function<QString(const QString &folder, const QString &filter)> ChooseFile;

    QString LogoPath;
    bool Ready = false;

    QTabWidget *RzPageControl1 = nullptr;
    QWidget *rztshOtdel = nullptr, *rztshIzobr = nullptr, *rztshVichisl = nullptr, *rztshSound = nullptr;
    // Place.
    QLabel *lLPU, *lOtdel, *lAddress, *lDoctor, *lTel, *lWEB;
    TALEdit *aledLPU, *aledOtdel, *aledAddress, *aledDoctor, *aledTel, *aledWEB;
    TShape *shLPU, *shOtdel, *shAddress, *shDoctor, *shTel, *shWEB;
    TTntEdit *ntedLPU, *ntedOtdel, *ntedAddress, *ntedDoctor, *ntedTel, *ntedWEB;
    TShape *shLogo;
    QLabel *imLogo;
    // Image: diagnostics.
    QGroupBox *grbxDiagnos;
    QLabel *lContrastLeftDiagnos, *lContrastRightDiagnos, *lInversionScaleDiagnos, *lScaleDiagnos,
        *lColorScaleDiagnos, *lIntegralDiagnos, *lSelectDiagnos, *lDobrDiagnos, *lPodozrDiagnos,
        *lSelectLeftDiagnos, *lSelectRightDiagnos;
    TALEdit *aledContrastLeftDiagnos, *aledContrastRightDiagnos, *aledSelectLeftDiagnos, *aledSelectRightDiagnos;
    TALCheckBox *alchbxInversionScaleDiagnos, *alchbxColorScaleDiagnos, *alchbxIntegralDiagnos,
        *alchbxSelectDiagnos, *alchbxDobrDiagnos, *alchbxPodozrDiagnos;
    TALRadioButton *alrbnScale16Diagnos, *alrbnScale32Diagnos, *alrbnScale64Diagnos;
    // Image: screening.
    QGroupBox *grbxScreening;
    QLabel *lShowImage, *lIntegralScreening, *lSelectScreening, *lDobrScreening, *lPodozrScreening,
        *lSelectLeftScreening, *lSelectRightScreening;
    TALCheckBox *alchbxShowImage, *alchbxIntegralScreening, *alchbxSelectScreening, *alchbxDobrScreening,
        *alchbxPodozrScreening;
    TALEdit *aledSelectLeftScreening, *aledSelectRightScreening;
    // Calculation.
    QLabel *lCorrect, *lRelativeScale, *lScaleMin, *lScaleMax;
    TALEdit *aledCorrect, *aledScaleMin, *aledScaleMax;
    TALCheckBox *alchbxRelativeScale;
    // Sounds.
    TALCheckBox *alchbxGoodCont, *alchbxSelectFileSoundGoodCont, *alchbxEndIzmer, *alchbxSelectFileSoundEndIzmer;
    QLabel *lProcGoodCont;
    TALEdit *aledProcGoodCont, *aledFileGoodCont, *aledFileEndIzmer;
    TALButton *albnSearchFileGoodCont, *albnSearchFileEndIzmer;
    TShape *shSelectFileSoundGoodCont, *shSelectFileSoundEndIzmer;
    // Buttons.
    TALButton *albnOk, *albnFactory, *albnCancel;

    // The values the controls hold, and back.
    TSettingsDialogValues FormValues() const;
    void ShowValues(const TSettingsDialogValues &v);

protected:
    void showEvent(QShowEvent *e) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The controls of the diagnostics image group and of the calculation values.
    TSettingsImageControls DiagnosticsControls() const;
    TSettingsCalculationControls CalculationControls() const;
    // Shows the logo's picture; a null one empties the logo.
    void ShowLogo(const QImage &image);
    void UpdateEditLooks();
    std::vector<TTntEdit *> PlaceEdits() const;
    bool FClosed = false;
};

extern TfmINISettings *fmINISettings;
