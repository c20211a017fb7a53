#pragma once
// What the layer histogram window computes and draws, without the window: its colour-scale bar, its own
// rendering of the layer, the readouts and the two histograms of a selection (against the pooled norm files
// or against another measurement's layer), their texts from the statistics read-out. TfmHistogram shows the
// results.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

#include "measurement/layerhistogram.h"
#include "measurement/layerrender.h"
#include "measurement/statisticsreadout.h"

inline constexpr int kHistogramPictureWidth = 288;
inline constexpr int kHistogramPictureHeight = 120;
inline constexpr int kScaleBarWidth = 256;
inline constexpr int kScaleBarHeight = 13;
// A layer picture spans 12.2 cm; the pointer readout counts the last cell's start (pixel 280) as 12.2 cm.
inline constexpr double kLayerSpanCm = 12.2;

// The colour bar's column of a contrast bound: trunc(255 x (lo + (hi - lo) x contrast)), the products in
// float32; a product far outside the bar is held at +-1,000,000 before it becomes an integer (NaN: 0).
int ContrastColumn(double lo, double hi, double contrast);

// The highlight ranges the window derives from the threshold row of its layer key.
struct HighlightRanges {
    double BenignLower = 0, BenignUpper = 0, SuspiciousLower = 0, SuspiciousUpper = 0;
};
// Takes the key's bounds: benign Lower..Upper while benign is on, suspicious Upper..1.3 while suspicious is
// on; a range whose flag is off keeps what `ranges` held.
void UpdateHighlightRanges(HighlightRanges &ranges, float layerKey, bool benign, bool suspicious);

// The 256 x 13 bar (QImage::Format_RGB32): column w stands for w / 255 between the contrast columns
// left and right. A bar of no width (right = left) is a step: its one column takes the low end.
QImage RenderScaleBar(const LayerDisplayState &state, int left, int right, const HighlightRanges &ranges);

// The window's own 288 x 288 picture of a resampled layer: the panel's colour rule with suspicious values
// from the benign upper bound on up to 1.3, then a dot on every electrode of the disc whose flag is 0.
void RenderOwnLayerImage(QImage &picture, const float *resampled288, const uint8_t *electrodeFlags,
                         const LayerDisplayState &state, const LayerRenderSettings &settings, float resampledMin,
                         float resampledMax, float layerKey);

// Text 800 for the pointer at pixel (x, y): both limited to 0..287 and snapped down to a cell edge; G is the
// cell's value (display row y / 8, column x / 8 of the 36 x 36 grid) plus the correction, in float32.
QString CursorReadout(int x, int y, const float *grid, double correction);
// The extent text of a pixel rectangle (any corner order).
QString SelectionReadout(int left, int top, int right, int bottom);

// One curve, or two on one scale (the larger of both largest values); nothing while that is 0.
void DrawHistogramCurves(QImage &picture, const LayerHistogram &first, const QColor &firstColour,
                         const LayerHistogram *second, const QColor &secondColour, const CurveStyle &style);

// The cells of a selection in pixels: columns min(left, right) / 8 .. max / 8, rows likewise (both ends
// included); a selection of no width or height is the whole layer (cells 0..36, and `whole` set).
CellRect SelectionCells(int left, int top, int right, int bottom, bool *whole = nullptr);

// The norm files' cells of a rectangle in one layer, pooled by the norm list's routine (each file read once,
// values never corrected, a failing file left out with its message appended to `errors`). Histogram is the
// average over the files read.
struct PooledNorm {
    int Count = 0;
    int FilesRead = 0;
    float Mean = 0, RMSD = 0, Min = 1.0f, Max = 0.0f;
    LayerHistogram Histogram{};
};
PooledNorm PoolNormLayer(const QStringList &files, int layer, const CellRect &rect, QStringList &errors);

// The second block of the window: its statistics texts, its histogram and the discrepancy text.
struct SecondHistogram {
    StatisticsTexts Texts;
    LayerHistogram Histogram{};
    QString Discrepancy;
};

// The norm's averaged histogram (sums / files read), its statistics, the selection's yellow and the norm's
// green curve on one scale and the discrepancy.
SecondHistogram ComputeNormHistogram(const QStringList &files, int layer, const CellRect &rect,
                                     const LayerHistogram &selection, const CurveStyle &style, QImage &picture,
                                     QStringList &errors);

// The same cells of another measurement's layer (null: no comparison measurement, text 808 in `errors`
// and no result), values corrected; the selection's curve then the other one, blue or yellow as told.
std::optional<SecondHistogram> ComputeComparisonHistogram(const float *otherGrid, const CellRect &rect,
                                                          double correction, const LayerHistogram &selection,
                                                          bool selectionBlue, bool otherBlue,
                                                          const CurveStyle &style, QImage &picture,
                                                          QStringList &errors);

// ---- range lines

// The histogram picture's two movable lines (pixel columns, 0 = not placed): 4 pixels a bin.
inline constexpr int kRangeCountX = 260;
// The line a press at column x drags: the line on that column, else the one after `dragged` (0 after 1,
// and 0 after -1).
int PickRangeLine(const std::array<int, 2> &lines, int dragged, int x);
// The sum of bins min(a, b) / 4 .. max(a, b) / 4 (both included, held within the 72 bins).
int32_t RangeCount(const LayerHistogram &histogram, int a, int b);
// A count written beside the lines: its histogram, colour and top row.
struct RangeCountItem {
    const LayerHistogram *Histogram;
    QColor Colour;
    int Top;
};
// Each line strictly inside the picture (0 < column < width) in red, pen width 2, from the bottom edge to
// the top; when both are inside, each item's count at (260, Top) in bold 8-point Arial on a clear ground.
void DrawRangeLines(QImage &picture, const std::array<int, 2> &lines, const std::vector<RangeCountItem> &counts);

// ---- layer chart and regions

// A rectangle of the layer picture in pixels (Left, Top where a drag began; not ordered).
struct PixelRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
// The cells of a region: min / 8 .. max / 8 of each pair (arithmetic shifts, both ends included).
CellRect RegionCells(const PixelRect &region);
// A region whose four cell bounds are all 0 (never drawn: also a region in the top-left cell alone).
bool RegionCellsEmpty(const PixelRect &region);

inline constexpr int kLayerChartWidth = 288;
inline constexpr int kLayerChartHeight = 130;
// The mean of value + correction over the disc cells of the cells in each of the seven layers (summed in
// float32), held within 0..1 (not a number: 0); 0 for a layer without a disc cell there.
std::array<float, 7> LayerChartMeans(const std::array<const float *, 7> &layers, const CellRect &cells,
                                     double correction);
// The 288 x 130 chart: grey, a white line per layer and per tenth; the regions' polylines in blue (empty
// ones skipped), then the selection's in red, pen width 2, y = trunc(H - H x mean).
QImage DrawLayerChart(const std::array<const float *, 7> &layers, const PixelRect &selection,
                      const std::vector<PixelRect> &regions, double correction);

// The two-region mode's second block: the cells of the region with right and bottom ends excluded
// (Left / 8 <= column < Right / 8, likewise rows), less the cells of its pixel intersection with the
// selection taken the same way; disc cells, values corrected. Count 0: no cell.
LayerStatistics SecondRegionStatistics(const float *grid, const PixelRect &selection, const PixelRect &region,
                                       double correction);

// A region of the six-region mode: its own histogram (values corrected, 0..1 only) and, when it holds a
// disc cell and norm files are given, the norm files' averaged histogram of the same cells (values never
// corrected; failures in `errors`). The picture (the empty histogram grid) gets the yellow and the green
// curve on one scale, or the yellow one alone without norm files.
struct RegionHistogramResult {
    int Count = 0;
    LayerHistogram Own{};
    LayerHistogram Norm{};
};
RegionHistogramResult ComputeRegionHistogram(const float *grid, const PixelRect &region, double correction,
                                             const QStringList *normFiles, int layer, const CurveStyle &style,
                                             QImage &picture, QStringList &errors);
