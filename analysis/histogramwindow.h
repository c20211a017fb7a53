#pragma once
// What the layer histogram window computes and draws, without the window: its colour-scale bar, its own
// rendering of the layer, the readouts, the statistics texts and the two histograms of a selection
// (against the pooled norm files or against another measurement's layer). TfmHistogram shows the results.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

#include "measurement/layerhistogram.h"
#include "measurement/layerrender.h"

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
// Text 801 for a pixel rectangle (any corner order).
QString SelectionReadout(int left, int top, int right, int bottom);

// The five statistics texts (802, 805, 803, 806, 804).
struct StatisticsTexts {
    QString Average, RMSD, Min, Max, Extremum;
};
StatisticsTexts StatisticsTextsOf(double mean, double rmsd, double min, double max, double extremum);
inline StatisticsTexts ZeroStatisticsTexts() { return StatisticsTextsOf(0, 0, 0, 0, 0); }
// Text 807 with 100 x the discrepancy.
QString DiscrepancyText(double discrepancy);

// How curves are drawn: smoothed over `Coefficient` bins, or raw.
struct CurveStyle {
    bool Smoothed = false;
    int Coefficient = 3;
};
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
