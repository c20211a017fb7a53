#pragma once
// TfmHistogram: the layer histogram window of one layer of one panel: the layer at 288 pixels with its
// colour bar, the pointer and selection readouts, the statistics and 72-bin histogram of a selection and,
// against the norm base or a second measurement, the other statistics, both curves and their discrepancy.
// Kept in the set of panels' HistogramWindows from its creation to its destruction. What it computes and
// draws is in analysis/histogramwindow.h; this form shows it.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "analysis/histogramwindow.h"
#include "measurement/Upatientdata.h"
#include "measurement/displaydialogs.h"
#include "measurement/layerhistogram.h"
#include "measurement/layerrender.h"

class QMenu;
class QAction;
class TIzmerPanel;
class TALButton;
class TALGraphicButton;
class TShape;

// A picture of the window (the layer, the histogram, the colour bar, the region pictures): drawn at its
// size (stretched with Stretch); the layer picture passes its mouse to OnMouse, moves included.
class THistogramPicture : public QWidget {
    Q_OBJECT
public:
    explicit THistogramPicture(QWidget *parent, bool stretch = false);
    const QImage &Picture() const { return Image; }
    void SetPicture(const QImage &image);
    std::function<void(QMouseEvent *)> OnMouse;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage Image;
    bool Stretch;
};

// A shape of an analysis window: name, place, fill (none: hollow) and pen.
TShape *NewShape(QWidget *parent, const char *name, QRect place, std::optional<QRgb> brush, QRgb pen);
// The five statistics texts into their labels.
void ShowStatisticsTexts(const StatisticsTexts &t, QLabel *average, QLabel *rmsd, QLabel *min, QLabel *max,
                         QLabel *extremum);

class TfmHistogram : public QWidget, public TDisplayPreview {
    Q_OBJECT
public:
    explicit TfmHistogram(QWidget *parent = nullptr);
    ~TfmHistogram() override; // leaves the set's list and re-applies the main window's mode

    // The creation contract: takes the panel's texts, layer, key, display values and a copy of the layer's
    // grid, describes itself and renders. The creator places and shows the window.
    void SetupFromPanel(TIzmerPanel *panel, int layer);

    // Brings the colour bar and the layer picture up to the display values, then the statistics and the
    // hints. Nothing at all when no display value changed since the last rendering.
    void RenderImage();
    // Statistics and histogram of the selection, against the norm base or the other measurement; with
    // force even when the selection is unchanged. Messages of failed files are shown after it.
    void ComputeStatistics(bool force);
    // "Date: <date>. Layer <n>", preceded by "Code: <code>. " while several patients are open.
    void UpdateDescription();
    // Glyphs and hints of the tool buttons from the window's state.
    void UpdateHints();
    // The two legends, the window's height (553 or 638) and its shape.
    void UpdateLegend();
    // Takes the common display settings and follows them again (clears OwnDisplaySettings).
    void FollowCommonSettings();
    // The comparison partner: another panel's layer. The window recomputes (with force) when that panel goes.
    void SetPartner(TIzmerPanel *panel, int layer);

    // The contrast and highlight dialogs' preview: takes the fields, renders, renews the hints.
    void PreviewDisplay(const LayerDisplayState &state, unsigned fields) override;
    void GradedRanges(double &benignLower, double &benignUpper, double &suspiciousLower,
                      double &suspiciousUpper) const override;

    void algbnContrastClick();
    void algbnSelectClick();
    void albnCloseClick();

    QString DateText;
    QString PatientCodeText;
    QString FilePathText;
    QPointer<TIzmerPanel> Panel; // the panel shown; empty once it is closed
    int Layer = 0;
    float ThresholdKey = 0.0f;
    // ContrastLeft, ContrastRight, HighlightLower, HighlightUpper, HighlightArea, ColorScale,
    // InvertingScale, BenignChanges, SuspiciousChanges and ColorCount of the window.
    LayerDisplayState Display;
    // The display values of the last rendering; empty before the first.
    std::optional<LayerDisplayState> DisplayCache;
    const uint32_t *Palette = Palette16.data();
    // The layer's 36 x 36 float32 values, copied from the panel's record at set-up.
    std::array<float, kLayerCells> GridCopy{};
    const float *LayerGrid = GridCopy.data();
    bool OwnDisplaySettings = false;
    QImage OwnImage;
    // Comparison partner: another panel and its layer.
    QPointer<TIzmerPanel> PartnerPanel;
    int PartnerLayer = 0;
    // Benign and suspicious ranges of the last grading.
    double BenignLower = 0, BenignUpper = 0, SuspiciousLower = 0, SuspiciousUpper = 0;
    TPanelRect Selection{0, 0, 288, 288}; // pixels
    std::optional<TPanelRect> LastSelection;
    std::array<TPanelRect, 6> Regions{};
    int RegionIndex = 0;
    bool Show3D = false, LayerChartMode = false, TwoRegionMode = false, SixRegionMode = false;
    LayerHistogram SelectionHistogram{};
    LayerHistogram NormHistogram{};
    LayerHistogram ComparisonHistogram{};
    std::array<int, 2> RangeLines{};
    int DraggedRangeLine = -1;

    QLabel *lDescription = nullptr;
    TALButton *albnClose = nullptr;
    THistogramPicture *imMeasuring = nullptr, *imHistogram = nullptr, *imScale = nullptr;
    QWidget *rzpl3D = nullptr, *plLC = nullptr, *plLeft = nullptr;
    THistogramPicture *imLC = nullptr;
    QLabel *lLayer1 = nullptr, *lLayer7 = nullptr, *lY00 = nullptr, *lY10 = nullptr;
    QLabel *lScaleLeft = nullptr, *lScaleMid = nullptr, *lScaleRight = nullptr;
    QLabel *lCoordinate = nullptr, *lSelect = nullptr;
    TShape *shHist1Color = nullptr, *shHist2Color = nullptr, *Shape = nullptr, *Shape1 = nullptr;
    QLabel *lHist1 = nullptr, *lHist2 = nullptr;
    QLabel *lAverage = nullptr, *lRMSD = nullptr, *lMin = nullptr, *lMax = nullptr, *lExtremum = nullptr;
    QLabel *lAverage1 = nullptr, *lRMSD1 = nullptr, *lMin1 = nullptr, *lMax1 = nullptr, *lExtremum1 = nullptr;
    QLabel *lKritSogl = nullptr;
    TBandBorder *rzBorder = nullptr, *RzBorder1 = nullptr, *RzBorder2 = nullptr;
    TALGraphicButton *algbnContrast = nullptr, *algbnSelect = nullptr, *algbnColor = nullptr, *algbnScale = nullptr,
                     *algbn3D = nullptr, *algbnLC = nullptr, *algbnSelect2 = nullptr, *algbnSelect6 = nullptr;
    std::array<THistogramPicture *, 6> ImageSelect{};
    std::array<QLabel *, 6> lSelectDopHist{};
    QMenu *advpopmnuSave = nullptr;
    QAction *mnuitSaveBMP = nullptr, *mnuitSaveXLS = nullptr;

    // The layer picture's mouse (left button; nothing while the what's-this button is down).
    void imMeasuringMouseDown(QMouseEvent *event);
    void imMeasuringMouseMove(QMouseEvent *event);
    void imMeasuringMouseUp(QMouseEvent *event);

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The layer picture as rendered, without frames, and it framed with the selection.
    void RestoreImage();
    void FrameSelection(QImage &picture) const;
    // The panel that is the other of a compared pair for this window, or the partner; null: none.
    TIzmerPanel *ComparisonSource(int &layer) const;
    bool OnComparedPair() const;
    bool Compared() const;
    void SetActiveLook(bool active);
    void WatchPartner();

    QImage BaseImage; // the layer picture of the last rendering, without frames
    QPointer<TIzmerPanel> WatchedPartner;
};
