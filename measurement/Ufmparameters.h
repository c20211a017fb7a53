#pragma once
// TfmParameters: the contrast dialog. The user sets the contrast window (left and right value) and the
// inversion of the scale; every change is previewed at once in the target (a panel or a histogram
// window). The dialog keeps no settings and never restores its target: the caller reads LeftValue,
// RightValue and Invert after OK, or puts back its own copy after Cancel.
#include "settings/formconventions.h"

#include <QWidget>
#include <cstdint>

class QLabel;
class TALButton;
class TALCheckBox;
class TALEdit;
class TALRadioButton;
class TDisplayPreview;
class TIzmerPanel;
class TShape;

// The contrast bar: the left side panel, a splitter, the gradient picture, a splitter and the right side
// panel. The splitters are dragged with the mouse; the side panels keep at least one pixel and the
// gradient never less than none.
class TContrastBar : public QWidget {
    Q_OBJECT
public:
    explicit TContrastBar(QWidget *parent = nullptr);
    static constexpr int kSplitter = 3;
    // The width of both splitters (the capture station's are 2 pixels wide).
    int SplitterWidth() const { return FSplitterWidth; }
    void SetSplitterWidth(int width);

    int MinWidth() const { return FMin; }
    int MaxWidth() const { return FMax; }
    void SetMinWidth(int width);
    void SetMaxWidth(int width);
    void SetPicture(const QImage &picture);
    void SetColours(uint32_t minColour, uint32_t maxColour, uint32_t splitterColour);
    // A drag of a splitter to a side panel width (the mouse does the same).
    void DragLeftTo(int width);
    void DragRightTo(int width);
    const QImage &Picture() const { return FPicture; }

signals:
    void leftMoved();
    void rightMoved();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int FMin = 92, FMax = 92;
    uint32_t FMinColour = 0, FMaxColour = 0, FSplitter = 0xFFFFFF;
    QImage FPicture;
    int FSplitterWidth = kSplitter;
    int FDragging = 0; // 1 left, 2 right
    int FGrab = 0;
};

class TfmParameters : public TFormBase {
    Q_OBJECT
public:
    explicit TfmParameters(QWidget *parent = nullptr);

    QLabel *lUstZnachContrasta;
    TALCheckBox *alchbxInvertScale;
    TALRadioButton *alrbnKista, *alrbnRak, *alrbnInfiltracia, *alrbnVruchn;
    QLabel *lContrastLeft, *lContrastRight;
    TALEdit *aledContrastLeft, *aledContrastRight;
    TContrastBar *plContrast;
    QLabel *lZero, *lOne;
    TALButton *albnOK, *albnDefault, *albnCancel;
    TShape *RzBorder1;

    // The capture station's form: 378 x 182, "Gain" and "Manually" only, 2-pixel splitters and its own
    // side-panel colours; it has no target. Called before SetupContrast.
    void UseCaptureLayout();
    bool CaptureLayout() const { return Capture; }

    // colorCount 0/1/2 for 16/32/64 colours; at most one target.
    void SetupContrast(bool colorScale, bool invert, double left, double right, uint8_t colorCount,
                       TIzmerPanel *panel, TDisplayPreview *histogram);

    double LeftValue = 0, RightValue = 1;
    bool Invert = false;

    // Handlers.
    void alrbnKistaClick(TALRadioButton *sender);
    void alchbxInvertScaleClick();
    void albnDefaultClick();
    void hjvsplContrastLeftMoved();
    void hjvsplContrastRightMoved();
    void aledContrastLeftChange(TALEdit *edit);
    void aledContrastLeftKeyUp();
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *e) override;

private:
    void ApplyContrast();
    void DrawContrastBar();
    void SetPresetState(TALRadioButton *selected);
    void SelectRadio(TALRadioButton *b);

    TIzmerPanel *TargetPanel = nullptr;
    TDisplayPreview *TargetHistogram = nullptr;
    bool Ready = false;
    bool Capture = false;
    bool ColorScale = true;
    uint8_t ColorCount = 0;
    double InitialLeft = 0, InitialRight = 1;
    bool InitialInvert = false;
};

extern TfmParameters *fmParameters;
