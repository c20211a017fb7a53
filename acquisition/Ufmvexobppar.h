#pragma once
// The reconstruction-variant dialog: two ways of reconstruction named after the share of poor contacts,
// one preselected from the contact test's count, accepted by itself after ten seconds. It can be left
// only through OK (pressed, or clicked by the timer). It also carries four hidden view options for the
// new measurement panels.
#include "settings/formconventions.h"

#include <array>
#include <cstdint>

class QLabel;
class QTimer;
class TALButton;
class TALCheckBox;
class TALRadioButton;
class TShape;

class TfmVexoBPPar2 : public TFormBase {
    Q_OBJECT
public:
    // poorContactCount: the count of poor contacts of the contact test that just ended.
    explicit TfmVexoBPPar2(int32_t poorContactCount, QWidget *parent = nullptr);

    TShape *RzBorder1;
    TShape *Shape1;
    QLabel *lSelect;
    TALRadioButton *alrbn2; // tag 2: many poor contacts
    TALRadioButton *alrbn1; // tag 1: few poor contacts
    TALButton *albnOk;
    QTimer *tmrOK;
    TALCheckBox *alchbx64Grad, *alchbxContrast, *alchbxInversiya, *alchbxColorScale, *alchbxAll;
    QLabel *lImageOption;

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
