#pragma once
// The reconstruction-variant dialog: two ways of reconstruction named after the share of poor contacts,
// one preselected from the contact test's count, accepted by itself after ten seconds. It can be left
// only through OK (pressed, or clicked by the timer). The workstation's dialog also carries four hidden
// view options for the new measurement panels; the capture station's has none.
#include "settings/formconventions.h"

#include <array>
#include <cstdint>

class QLabel;
class QTimer;
class TALButton;
class TALCheckBox;
class TALRadioButton;
class TShape;

enum class TVariantLayout { Workstation, Capture };

class TfmVexoBPPar2 : public TFormBase {
    Q_OBJECT
public:
    // poorContactCount: the count of poor contacts of the contact test that just ended. The capture
    // layout has no view-option boxes and a plain title.
    explicit TfmVexoBPPar2(int32_t poorContactCount, TVariantLayout layout = TVariantLayout::Workstation,
                           QWidget *parent = nullptr);

    TShape *RzBorder1;
    TShape *Shape1;
    QLabel *lSelect;
    TALRadioButton *alrbn2; // tag 2: many poor contacts
    TALRadioButton *alrbn1; // tag 1: few poor contacts
    TALButton *albnOk;
    QTimer *tmrOK;
    // Null in the capture station's dialog.
    TALCheckBox *alchbx64Grad = nullptr, *alchbxContrast = nullptr, *alchbxInversiya = nullptr,
                *alchbxColorScale = nullptr, *alchbxAll = nullptr;
    QLabel *lImageOption = nullptr;

    // The tag of the checked way (1 or 2) once the dialog has closed; -1 before. It becomes the
    // reconstruction variant handed to the library.
    int32_t ChosenVariant = -1;
    // The view options as the dialog closed: 64 gradations, contrast, inversion, colour scale (the
    // caller copies them into the set of panels' ExtraViewOptions).
    std::array<bool, 4> ExtraViewOptions{};

    void tmrOKTimer();
    void alchbxAllClick();
    void alchbx64GradClick();

    void done(int result) override;
    void reject() override;

private:
    // FormClose: true when the dialog may close with this result.
    bool FormClose(int result);
};

extern TfmVexoBPPar2 *fmVexoBPPar2;
