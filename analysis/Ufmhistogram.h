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
#include <memory>
#include <optional>

#include "analysis/histogramwindow.h"
#include "analysis/layerview3d.h"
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

    // The tools. Contrast and highlight: the shared dialogs with this window as their preview; OK keeps
    // the dialog's values, Cancel gives back the window's own. Colour and scale: the window's own grey or
    // colour scale and colour count. 3D: the relief in place of the picture (64 colours, colour scale).
    void algbnContrastClick();
    void algbnSelectClick();
    void algbnColorClick();
    void algbnScaleClick();
    void algbn3DClick();
    // The hidden mode tools: the layer chart, the second region, the six regions (one mode at a time).
    void algbnLCClick();
    void algbnSelect2Click();
    void algbnSelect6Click();
    void albnCloseClick();
    // The glyph of a tool button: Tag while the pointer is over it or it is held, Tag + 1 otherwise; a
    // disabled button keeps its look. True when nothing changed.
    bool algbnContrastPaint(TALGraphicButton *button);
    // Saves the layer picture as shown to <program folder>/Images/<file name>_N<layer>.bmp.
    void mnuitSaveBMPClick();
    // The layer's disc cells (corrected) into a fresh workbook beside the measurement file.
    void mnuitSaveXLSClick();
    // The BMP file of the layer picture.
    QString PictureFilePath() const;

    // The chart of the selection's and the regions' means across the layers, into imLC.
    void DrawLayerChart();
    // Region k's histogram against the norm in its picture (k outside 0..5: nothing).
    void ComputeRegionHistogram(int k);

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
    QImage HistogramCopy; // the clean histogram picture the lines are drawn on (made at the first press)
    // The one-layer relief while Show3D is on.
    std::unique_ptr<TLayerView3D> View3D;
    // The six regions' histograms, averaged norm histograms, range lines and clean pictures.
    std::array<LayerHistogram, 6> RegionHistograms{};
    std::array<LayerHistogram, 6> RegionNormHistograms{};
    std::array<std::array<int, 2>, 6> RegionRangeLines{};
    std::array<int, 6> RegionDraggedLine{};
    std::array<QImage, 6> RegionHistogramCopies;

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
    // The histogram picture's range lines.
    void imHistogramMouseDown(QMouseEvent *event);
    void imHistogramMouseMove(QMouseEvent *event);
    void imHistogramMouseUp(QMouseEvent *event);
    // The region pictures' range lines (k = the picture's Tag - 1).
    void ImageSelect1MouseDown(int k, QMouseEvent *event);
    void ImageSelect1MouseMove(int k, QMouseEvent *event);
    void ImageSelect1MouseUp(int k, QMouseEvent *event);

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The layer picture as rendered, without frames, and it framed with the selection.
    void RestoreImage();
    void FrameSelection(QImage &picture) const;
    // The regions 0..last framed blue (colour scale) or black; numbered k + 1 unless in the two-region mode.
    void FrameRegions(QImage &picture, int last) const;
    bool RegionMode() const { return LayerChartMode || TwoRegionMode || SixRegionMode; }
    // The layer picture again with the selection's frame (a mode going off).
    void RestoreLayerPicture();
    // The counts beside the histogram's range lines.
    std::vector<RangeCountItem> RangeCounts() const;
    // The panel that is the other of a compared pair for this window, or the partner; null: none.
    TIzmerPanel *ComparisonSource(int &layer) const;
    bool OnComparedPair() const;
    bool Compared() const;
    void SetActiveLook(bool active);
    void WatchPartner();

    QImage BaseImage; // the layer picture of the last rendering, without frames
    QPointer<TIzmerPanel> WatchedPartner;
};
