#pragma once
// TfmSelectRegion: the highlight dialog. The user switches the highlighting of the layer images on or off
// and chooses the benign changes, the suspicious changes or a manual range between a lower and an upper
// value. Every change is previewed at once in the target (a panel or a histogram window). The dialog keeps
// no settings and never restores its target: the caller reads the five values after OK, or puts back its
// own copy after Cancel.
#include "settings/formconventions.h"

class QLabel;
class TALButton;
class TALCheckBox;
class TALEdit;
class TALRadioButton;
class TALButtonBase;
class TDisplayPreview;
class TIzmerPanel;
class TShape;

class TfmSelectRegion : public TFormBase {
    Q_OBJECT
public:
    explicit TfmSelectRegion(QWidget *parent = nullptr);

    TShape *RzBorder1;
    TALCheckBox *alchbxSelectRegion, *alchbxDobrIzmen, *alchbxPodozrIzmen;
    TALRadioButton *alrbnVruchn;
    QLabel *lSelectLeft, *lSelectRight;
    TALEdit *aledSelectLeft, *aledSelectRight;
    TALButton *albnOK, *albnCancel;

    // At most one target.
    void SetupHighlight(bool highlight, bool benign, double lower, double upper, bool suspicious, TIzmerPanel *panel,
                        TDisplayPreview *histogram);

    double LowerValue = 0, UpperValue = 0;
    bool Highlight = false, Benign = false, Suspicious = false;

    // The shared handler of the boxes, the radio button and both edits.
    void alchbxSelectRegionClick(QObject *sender);
    void aledSelectLeftKeyUp();
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;

private:
    TIzmerPanel *TargetPanel = nullptr;
    TDisplayPreview *TargetHistogram = nullptr;
    bool Ready = false;
    double InitialLower = 0, InitialUpper = 0;
    bool InitialHighlight = false, InitialBenign = false, InitialSuspicious = false;
};

extern TfmSelectRegion *fmSelectRegion;
