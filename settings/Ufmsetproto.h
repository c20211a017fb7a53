#pragma once
// The two-way choice dialog: automatic mode (with its image and measurement analyses) or manual mode; the
// copy command turns it into the choice between copying images and copying measurements.
#include "settings/formconventions.h"

class TALButton;
class TALCheckBox;
class TALRadioButton;
class TShape;

class TfmSetProto : public TFormBase {
    Q_OBJECT
public:
    explicit TfmSetProto(QWidget *parent = nullptr);

    TShape *shAutoMode;
    TALRadioButton *alrbnAuto;
    TALCheckBox *alchbxIzobrazhenie;
    TALCheckBox *alchbxIzmerenie;
    TALRadioButton *alrbnManual;
    TALButton *albnOk;
    TALButton *albnCancel;

    // The copy command's layout: "Image copying" or "Measurement copying", 86 pixels high, no frame and no
    // analysis boxes; the help context of the copy button.
    void UseCopyLayout(int helpContext);

    // Both analysis boxes are enabled exactly while the automatic choice is selected.
    void alrbnAutoClick();
};

// The dialog created at start-up (never shown), and the one a command runs.
extern TfmSetProto *fmSetProto;
