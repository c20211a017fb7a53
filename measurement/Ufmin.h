#pragma once
// TfmIN: the heterogeneity map window of one layer panel. It reads the raw matrix of the panel's file,
// computes each electrode's heterogeneity index, stretches the 18 x 18 grid of indexes to 288 x 288
// with the reconstruction library and paints it in eight bands of 0.25 whose colours the user may
// change. Every open window is listed in IndexMapWindows of the set of panels; a closed window is
// released from the event queue.
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "measurement/heterogeneity.h"

class QLabel;
class TALButton;
class TIzmerPanel;
class TImageBox;
class TShape;

// One colour band of the scale under the map; a double click asks for its colour.
class TIndexBandPanel : public QWidget {
    Q_OBJECT
public:
    TIndexBandPanel(QWidget *parent, int tag);
    int Tag;
    int32_t Colour = 0; // 0x00BBGGRR
    void SetColour(int32_t bgr);
signals:
    void doubleClicked(TIndexBandPanel *panel);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

class TfmIN : public QWidget {
    Q_OBJECT
public:
    explicit TfmIN(QWidget *owner = nullptr);
    ~TfmIN() override;

    // Reads, computes and paints. A failure is shown in the program's message box and closes the window
    // (released from the event queue); false then.
    bool LoadIndexMap();
    void SetIndexMapTitle();
    void PaintIndexMap();

    void pl0_25DblClick(TIndexBandPanel *panel);
    void albnCloseClick();

    QPointer<TIzmerPanel> MapPanel;
    QString MapCodeText;
    QString MapDateText;
    std::vector<float> IndexImage;        // 288 x 288
    std::array<float, 18 * 18> IndexGrid{}; // 18 x 18
    std::array<uint8_t, 18 * 18> ElectrodeFlags{}; // the panel's, as the map was computed

    QLabel *lDescription = nullptr;
    TALButton *albnClose = nullptr;
    TImageBox *imMeasuring = nullptr;
    QWidget *plIN = nullptr;
    std::array<TIndexBandPanel *, kIndexBands> Bands{};
    std::array<QLabel *, 9> TickLabels{};
    QLabel *lCoordinateIN = nullptr;
    TShape *shIN = nullptr;
    QLabel *lAverageIN = nullptr, *lMinIN = nullptr, *lMaxIN = nullptr;

    // The colour dialog (tests answer it): the chosen colour, or none when cancelled.
    static std::function<std::optional<int32_t>(int32_t current, QWidget *parent)> ChooseColour;
    // The stretching of the 18 x 18 grid (the reconstruction library's; tests make it fail).
    static std::function<void(float *out288x288, const float *grid, int width, int height)> Resample;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Compute();
    void ApplyLook(bool active);
    QRgb FrameColour = 0x808080;
};
