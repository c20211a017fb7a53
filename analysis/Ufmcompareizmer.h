#pragma once
// TfmCompareIzmer: two measurements of the main window one above the other, seven layers each, a region
// selected on each independently, and per layer both regions' statistics, both region histograms in one
// picture and their distribution discrepancy. While it is open the main window is in comparison mode.
// What it computes is in analysis/comparestatistics.h; this form shows it.
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "analysis/comparestatistics.h"

class QLabel;
class QMouseEvent;
class TALButton;
class TBandBorder;
class TImageBox;
class TIzmerPanel;
class TShape;

// What the window needs of the main window beyond the set of panels' host. Empty hooks do nothing.
struct TCompareWindowHooks {
    // Sets or clears the main window's comparison mode (ComparingMeasurements); the window applies the
    // mode itself afterwards.
    std::function<void(bool comparing)> SetComparing;
    // The caption of the main window's PRINT button.
    std::function<QString()> PrintCaption;
    // The main window's PRINT command.
    std::function<void()> Print;
    // Makes the main window's band list visible.
    std::function<void()> ShowBandList;
};
TCompareWindowHooks &CompareWindowHooks();

class TfmCompareIzmer : public QWidget {
    Q_OBJECT
public:
    // Takes the set of panels' compared pair (both must be open panels).
    explicit TfmCompareIzmer(QWidget *owner = nullptr);
    ~TfmCompareIzmer() override;

    // Both selections as they stand: texts and framed pictures.
    void DrawSelectionFrames();
    // Turns the selections into cells (a selection of no cells becomes the whole picture), then, unless
    // both are as at the last computation and force is off, computes and shows every layer.
    void UpdateComparison(bool force);

    // The pictures' mouse: index 0..6 measurement 1, 7..13 measurement 2.
    void imIzmer11MouseDown(int index, QMouseEvent *event);
    void imIzmer11MouseMove(int index, QMouseEvent *event);
    void imIzmer11MouseUp(int index, QMouseEvent *event);
    // The layer histogram window of the picture's measurement and layer.
    void imIzmer11DblClick(int index);
    void albnCloseClick();
    void albnPrintClick();
    // The window stays on top unless set back to normal (while the print dialog runs).
    void SetStayOnTop(bool onTop);

    // The compared panels (not owned); empty once a panel is gone.
    QPointer<TIzmerPanel> Panel1, Panel2;
    // Both measurements' layers, copied from the panels' records when the window opens.
    MeasurementLayers Layers1{}, Layers2{};
    // Selections in pixels of the 144-pixel pictures: Left/Top the press, Right/Bottom the release.
    TPanelRect SelectRect1{}, SelectRect2{};
    // The selections of the last computation (empty before the first).
    std::optional<TPanelRect> ComputedRect1, ComputedRect2;
    // Measurement 1's region histograms of the last computation.
    std::array<LayerHistogram, kLayerCount> RegionHist1{};
    // How many computations ran (the skip test keeps it).
    int Computations = 0;

    QLabel *lDescription1 = nullptr, *lDescription2 = nullptr;
    std::array<QLabel *, 14> lLayer{};                 // lLayer1_1 .. lLayer7_1, lLayer1_2 .. lLayer7_2
    std::array<TImageBox *, 14> imIzmer{};             // imIzmer11 .. imIzmer17, imIzmer21 .. imIzmer27
    std::array<TImageBox *, kLayerCount> imHistogramm{};
    // Labels of measurement 1 (0..6) and measurement 2 (7..13).
    std::array<QLabel *, 14> lAverag{}, lRMSD{}, lMin{}, lMax{}, lExtremum{};
    std::array<QLabel *, kLayerCount> lKritSogl{};
    QLabel *lSelect1 = nullptr, *lSelect2 = nullptr, *lHist1 = nullptr, *lHist2 = nullptr;
    TShape *shHist1Color = nullptr, *Shape3 = nullptr, *Shape1 = nullptr, *Shape2 = nullptr;
    TALButton *albnPrint = nullptr, *albnClose = nullptr;
    TBandBorder *RzBorder1 = nullptr;
    // The work picture every framed picture is composed in.
    QImage FrameBitmap;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    TIzmerPanel *PanelOf(int measurement) const { return measurement == 1 ? Panel1.data() : Panel2.data(); }
    TPanelRect &SelectRectOf(int measurement) { return measurement == 1 ? SelectRect1 : SelectRect2; }
    QLabel *SelectLabelOf(int measurement) const { return measurement == 1 ? lSelect1 : lSelect2; }
    // The measurement's seven pictures: clean thumbnails, or framed with an ordered rectangle.
    void ShowPictures(int measurement, const std::optional<TPanelRect> &frame);
    void ShowSelection(int measurement, const TPanelRect &ordered);
    // The histogram windows visible when the window closed (those it closes when it goes).
    void NoteVisibleHistogramWindows();

    std::array<QImage, kLayerCount> Thumbnails1, Thumbnails2;
    bool ColorScale1 = false, ColorScale2 = false;
    int Dragging = 0; // the measurement whose selection is being dragged, 0: none
    std::optional<QList<QPointer<QWidget>>> VisibleAtClose;
};

// The open comparison window, else empty.
extern QPointer<TfmCompareIzmer> fmCompareIzmer;

// Opens the comparison window over the set of panels' compared pair, when both are open and different;
// returns it (null: not opened).
TfmCompareIzmer *OpenCompareWindow();
