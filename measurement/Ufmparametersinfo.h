#pragma once
// TfmParametersInfo: the small conductivity-scale window that stays on top in the bottom right corner of
// the screen and shows the display state of the current panel: the scale picture, the contrast line and
// the highlighting line. The main window creates it hidden, shows and hides it with its status and frees
// it when it closes; its close button (and Esc) hide it and switch the setting off.
#include <QImage>
#include <QWidget>
#include <functional>

#include "measurement/scaleinfo.h"

class QLabel;
class TALButton;
class TShape;

class TfmParametersInfo : public QWidget {
    Q_OBJECT
public:
    explicit TfmParametersInfo(QWidget *parent = nullptr);
    ~TfmParametersInfo() override;

    // Shows the ten values; nothing happens when they equal the values shown last.
    void UpdateScaleInfo(bool highlight, bool colorScale, double left, double right, double lower, double upper,
                         bool invert, bool benign, bool suspicious, uint8_t colorCount);
    void UpdateScaleInfo(const ScaleInfoValues &v);
    // The values shown last (all zero at creation).
    const ScaleInfoValues &Shown() const { return LastShown; }
    // How often the lines and the picture were drawn (each drawing after a change of the values).
    int Redraws() const { return RedrawCount; }

    // Hides the window, clears ShowParameters and tells the main window (OnClosed).
    void albnCloseClick();
    // Set by the main window: refreshes its status after the window was closed by its own button.
    std::function<void()> OnClosed;

    QLabel *lProvodimScale = nullptr;
    TALButton *albnClose = nullptr;
    TShape *Shape = nullptr;
    QLabel *imScale = nullptr; // the 256 x 40 picture stretched to 400 x 30
    QImage ScaleImage;         // the picture last drawn
    QLabel *lScaleLeft = nullptr, *lScaleMid = nullptr, *lScaleRight = nullptr;
    QLabel *lContrast = nullptr, *lSelect = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void FormShow();
    void Draw(const ScaleInfoValues &v);
    void ApplyLook(bool active);

    ScaleInfoValues LastShown;
    int RedrawCount = 0;
    QRgb FrameColour = 0;
};

// The one conductivity-scale window of the main window (null while there is none).
extern TfmParametersInfo *fmParametersInfo;
