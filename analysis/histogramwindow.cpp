/*
 * Computes and paints what a layer histogram window shows: the scale bar, the layer picture, the
 * readouts, the histogram curves, the range counts and the layer chart. Pixel rectangles first
 * become cell ranges at 8 pixels a cell; the statistics or the pooled norm files then give
 * histograms, which DrawHistogramCurves paints into a picture the caller supplies. Nothing is kept
 * between calls, so the caller holds the pictures, ranges and dragged line. The cell conversions
 * differ in whether the last cell belongs to the range, so they cannot be swapped for one another.
 */
#include "analysis/histogramwindow.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "analysis/normalist.h"
#include "measurement/histogramdraw.h"
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "platform/electrodemask.h"
#include "settings/Ucommon.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

namespace {

QString Numbered(int id, std::initializer_list<QVariant> args) { return FormatNumberedText(LoadText(id), args); }

// The factor repeats the level in all three colour bytes: 0x40 becomes 0x404040.
uint32_t Grey(int level) { return uint32_t(level) * 0x010101u; }

// trunc(255 x value) held within +-1,000,000 (NaN: 0) before it becomes an integer.
int BarColumn(double value)
{
    const double v = 255.0 * value;
    if (std::isnan(v))
        return 0;
    // Converting a double outside the range of int is undefined in C++, hence the clamp before the
    // cast; 0.5 gives 127.5 and so column 127.
    return int(std::clamp(v, -1.0e6, 1.0e6));
}

} // namespace

// The column that lies the fraction `contrast` of the way from lo to hi, worked out in float32:
// 0.25, 0.75 and 0.5 give 255 x 0.5 = 127.5, column 127. The result may lie far outside the bar,
// which RenderScaleBar allows for.
int ContrastColumn(double lo, double hi, double contrast)
{
    const float product = 255.0f * (float(lo) + float(hi - lo) * float(contrast));
    if (std::isnan(product))
        return 0;
    return int(std::clamp(product, -1.0e6f, 1.0e6f));
}

// Only the ranges whose switch is on are renewed; the others keep their earlier values. The
// suspicious range starts at the very bound where the benign one ends and has no upper limit.
void UpdateHighlightRanges(HighlightRanges &ranges, float layerKey, bool benign, bool suspicious)
{
    const ThresholdBounds bounds = LayerThresholds(layerKey);
    if (benign) {
        ranges.BenignLower = bounds.Lower;
        ranges.BenignUpper = bounds.Upper;
    }
    if (suspicious) {
        ranges.SuspiciousLower = bounds.Upper;
        ranges.SuspiciousUpper = kNoThreshold;
    }
}

QImage RenderScaleBar(const LayerDisplayState &state, int left, int right, const HighlightRanges &ranges)
{
    const int count = std::clamp(int(state.ColorCount), 0, 2);
    const uint32_t *palette = PaletteForColorCount(count);
    // Counts 0, 1 and 2 mean 16, 32 and 64 colours, each covering 16, 8 or 4 of the 256 levels.
    // Level / step therefore stays inside the palette: 255 / 8 is 31, the last of 32.
    const int colours = 16 << count;
    const int step = 16 >> count;
    QImage bar(kScaleBarWidth, kScaleBarHeight, QImage::Format_RGB32);
    const auto in = [](int w, double lower, double upper) { return BarColumn(lower) <= w && w <= BarColumn(upper); };
    for (int w = 0; w < kScaleBarWidth; ++w) {
        std::optional<uint32_t> colour;
        if (state.HighlightArea) {
            // With either change switch on, the free highlight range is ignored. Both ends of a
            // range count as inside, so the column shared by the two change ranges goes to the
            // benign colour, which is tested first.
            if (state.BenignChanges || state.SuspiciousChanges) {
                if (state.BenignChanges && in(w, ranges.BenignLower, ranges.BenignUpper))
                    colour = state.ColorScale ? kLayerWhite : kLayerGreen;
                else if (state.SuspiciousChanges && in(w, ranges.SuspiciousLower, ranges.SuspiciousUpper))
                    colour = state.ColorScale ? kLayerBlack : kLayerRed;
            } else if (in(w, state.HighlightLower, state.HighlightUpper)) {
                colour = state.ColorScale ? kLayerWhite : kLayerRed;
            }
        }
        if (!colour) {
            const bool inv = state.InvertingScale;
            const uint32_t low = state.ColorScale ? palette[inv ? colours - 1 : 0] : (inv ? kLayerGreyTop : kLayerBlack);
            const uint32_t high = state.ColorScale ? palette[inv ? 0 : colours - 1] : (inv ? kLayerBlack : kLayerGreyTop);
            // These tests guard the division below: it is reached only for left <= w <= right with
            // the two different, so the divisor is positive and q stays within 0..255. A left
            // beyond right never gets there, as every column is then below left or above right.
            if (w < left) {
                colour = low;
            } else if (w > right) {
                colour = high;
            } else if (right == left) {
                colour = low; // a window of no width is a step
            } else {
                // The ends may lie off the bar: left -100, right 155 and w 0 give q = 100, which
                // is colour 12 of 32, or grey 96 at the same step of 8.
                const int q = int(int64_t(255) * (w - left) / (right - left));
                if (state.ColorScale)
                    colour = palette[inv ? colours - 1 - q / step : q / step];
                else
                    colour = Grey((inv ? 255 - q : q) / step * step);
            }
        }
        for (int y = 0; y < kScaleBarHeight; ++y)
            reinterpret_cast<QRgb *>(bar.scanLine(y))[w] = 0xFF000000u | *colour;
    }
    return bar;
}

void RenderOwnLayerImage(QImage &picture, const float *resampled288, const uint8_t *electrodeFlags,
                         const LayerDisplayState &state, const LayerRenderSettings &settings, float resampledMin,
                         float resampledMax, float layerKey)
{
    // A picture of the right size and format is painted over in place; any other is replaced,
    // because the pixels are written below as 32-bit values.
    if (picture.size() != QSize(kLayerPictureSide, kLayerPictureSide) || picture.format() != QImage::Format_RGB32)
        picture = QImage(kLayerPictureSide, kLayerPictureSide, QImage::Format_RGB32);
    LayerColourRule rule = PanelColourRule(state, settings, nullptr, resampledMin, resampledMax, layerKey);
    // Set after PanelColourRule so that they override its result; the open end is the one
    // UpdateHighlightRanges uses for the suspicious range.
    rule.SuspiciousFromUpper = true;
    rule.SuspiciousCap = kNoThreshold;
    // The row length is passed in pixels, not bytes, hence the division by 4.
    RenderLayerPixels(resampled288, rule, reinterpret_cast<uint32_t *>(picture.bits()), picture.bytesPerLine() / 4);
    if (electrodeFlags)
        DrawElectrodeDots(picture, electrodeFlags);
}

QString CursorReadout(int x, int y, const float *grid, double correction)
{
    // The pointer is moved to the upper left corner of its cell, so the readout changes only from
    // cell to cell: (100, 20) becomes (96, 16).
    x = std::clamp(x, 0, kLayerPictureSide - 1) / 8 * 8;
    y = std::clamp(y, 0, kLayerPictureSide - 1) / 8 * 8;
    float g = 0.0f;
    // Grid row 0 is the bottom row of the picture, so the row is counted from the end: y = 16
    // reads row 33 of 0..35. Without a grid the value stays 0, and the correction is not added
    // either.
    if (grid)
        g = grid[(kLayerGrid - 1 - y / 8) * kLayerGrid + x / 8] + float(correction);
    // Cell corners run from 0 to 280, so dividing by 280 lets the last cell read the full span.
    // SelectionReadout divides by 288 because it measures edges, which reach 288.
    return Numbered(800, {double(x) * kLayerSpanCm / 280.0, double(280 - y) * kLayerSpanCm / 280.0, double(g)});
}

QString SelectionReadout(int left, int top, int right, int bottom)
{
    const int l = std::min(left, right), r = std::max(left, right);
    const int t = std::min(top, bottom), b = std::max(top, bottom);
    const double s = kLayerSpanCm / 288.0;
    // Y is turned to count upwards, so the bottom edge comes first: top 72 and bottom 216 read as
    // 3.05 to 9.15 cm.
    return SelectionExtentText({l * s, r * s, (288 - b) * s, (288 - t) * s, std::abs(r - l) * s, std::abs(b - t) * s});
}


void DrawHistogramCurves(QImage &picture, const LayerHistogram &first, const QColor &firstColour,
                         const LayerHistogram *second, const QColor &secondColour, const CurveStyle &style)
{
    const LayerHistogram a = CurveOf(first, style);
    const LayerHistogram b = second ? CurveOf(*second, style) : LayerHistogram{};
    // One common scale keeps the two curves comparable in height. When both are empty the picture
    // is left as it was.
    const int32_t top = std::max(LargestCount(a), LargestCount(b));
    if (top <= 0)
        return;
    DrawHistogramCurve(picture, a, top, firstColour);
    if (second)
        DrawHistogramCurve(picture, b, top, secondColour);
}

CellRect SelectionCells(int left, int top, int right, int bottom, bool *whole)
{
    CellRect cells{std::min(left, right) / 8, std::min(top, bottom) / 8, std::max(left, right) / 8,
                   std::max(top, bottom) / 8};
    // A selection that stays within one column or one row of cells means the whole grid: x from 10
    // to 15 lies in column 1 at both ends. The last index is then 36, one past the last cell, as
    // it also is for an edge at 288, so it must not index a grid unchecked.
    const bool all = cells.FirstColumn == cells.LastColumn || cells.FirstRow == cells.LastRow;
    if (all)
        cells = {0, 0, kLayerGrid, kLayerGrid};
    if (whole)
        *whole = all;
    return cells;
}

PooledNorm PoolNormLayer(const QStringList &files, int layer, const CellRect &rect, QStringList &errors)
{
    // The comparison covers all layers at once and a single one is picked from it, so calling this
    // for several layers repeats the whole pooling. A layer number out of range is held to the
    // nearest valid one.
    const NormComparison all = CompareCellsWithNorm(files, rect, &errors);
    const size_t L = size_t(std::clamp(layer, 0, kLayerCount - 1));
    PooledNorm pool;
    pool.Count = all.Cells;
    pool.FilesRead = all.FilesRead;
    pool.Mean = all.Mean[L];
    pool.RMSD = all.RMSD[L];
    pool.Min = all.Min[L];
    pool.Max = all.Max[L];
    pool.Histogram = all.Histogram[L];
    return pool;
}

SecondHistogram ComputeNormHistogram(const QStringList &files, int layer, const CellRect &rect,
                                     const LayerHistogram &selection, const CurveStyle &style, QImage &picture,
                                     QStringList &errors)
{
    const PooledNorm pool = PoolNormLayer(files, layer, rect, errors);
    SecondHistogram out;
    out.Histogram = pool.Histogram;
    out.Texts = StatisticsTextsOf(pool.Mean, pool.RMSD, pool.Min, pool.Max, ExtremumValue(HistogramExtremum(out.Histogram)));
    // The curves are drawn through the style, while the discrepancy below is taken from the
    // unstyled histograms, so a change of style leaves the number alone.
    DrawHistogramCurves(picture, selection, Qt::yellow, &out.Histogram, QColor(0, 128, 0), style); // clGreen
    // An empty norm histogram (no file read) compares with nothing: no discrepancy is shown.
    if (LargestCount(out.Histogram) > 0)
        out.Discrepancy = DiscrepancyText(HistDiscrepancy(selection, out.Histogram));
    return out;
}

std::optional<SecondHistogram> ComputeComparisonHistogram(const float *otherGrid, const CellRect &rect,
                                                          double correction, const LayerHistogram &selection,
                                                          bool selectionBlue, bool otherBlue,
                                                          const CurveStyle &style, QImage &picture,
                                                          QStringList &errors)
{
    // Checked before anything is painted: without the other grid the picture keeps its content and
    // the caller gets text 808 in errors and no result.
    if (!otherGrid) {
        errors << LoadText(808);
        return std::nullopt;
    }
    const LayerStatistics st = ComputeLayerStatistics(otherGrid, rect, correction);
    SecondHistogram out;
    out.Histogram = st.Histogram;
    out.Texts = StatisticsTextsOf(StatisticsValuesOf(st));
    DrawHistogramCurves(picture, selection, selectionBlue ? Qt::blue : Qt::yellow, &out.Histogram,
                        otherBlue ? Qt::blue : Qt::yellow, style);
    out.Discrepancy = DiscrepancyText(HistDiscrepancy(selection, out.Histogram));
    return out;
}

// ---- range lines

int PickRangeLine(const std::array<int, 2> &lines, int dragged, int x)
{
    // An exact hit picks that line; where both lines lie on the same column, the first one wins.
    if (x == lines[0])
        return 0;
    if (x == lines[1])
        return 1;
    return dragged == 0 ? 1 : 0;
}

int32_t RangeCount(const LayerHistogram &histogram, int a, int b)
{
    // A bin is 4 pixels wide, the lines may come in either order and both end bins count whole: 22
    // and 9 add up bins 2 to 5. Lines off the histogram are held to its first or last bin.
    const int first = std::clamp(std::min(a, b) / 4, 0, kHistogramBins - 1);
    const int last = std::clamp(std::max(a, b) / 4, 0, kHistogramBins - 1);
    int32_t sum = 0;
    for (int k = first; k <= last; ++k)
        sum += histogram[size_t(k)];
    return sum;
}

void DrawRangeLines(QImage &picture, const std::array<int, 2> &lines, const std::vector<RangeCountItem> &counts)
{
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Column 0 counts as outside, so a line there is not drawn, and the counts appear only when
    // both lines are inside.
    const auto inside = [&](int x) { return x > 0 && x < picture.width(); };
    p.setPen(QPen(QColor(0xFF, 0, 0), 2));
    for (int x : lines)
        if (inside(x))
            p.drawLine(x, picture.height(), x, 0);
    if (!inside(lines[0]) || !inside(lines[1]))
        return;
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    for (const RangeCountItem &item : counts) {
        if (!item.Histogram)
            continue;
        // The text's rectangle runs 40 pixels past the picture, so a long number is cut by the
        // picture's edge and not by the rectangle.
        p.setPen(item.Colour);
        p.drawText(QRect(kRangeCountX, item.Top, picture.width() - kRangeCountX + 40, 20),
                   Qt::AlignLeft | Qt::AlignTop, QString::number(RangeCount(*item.Histogram, lines[0], lines[1])));
    }
}

// ---- layer chart and regions

CellRect RegionCells(const PixelRect &region)
{
    // The shift rounds down where / 8 rounds towards zero, so -3 gives cell -1. The last cell is
    // included, and unlike SelectionCells a region of one cell stays one cell.
    return CellRect{std::min(region.Left, region.Right) >> 3, std::min(region.Top, region.Bottom) >> 3,
                    std::max(region.Left, region.Right) >> 3, std::max(region.Top, region.Bottom) >> 3};
}

// An all-zero rectangle counts as empty, and so does any region whose corners all lie within the
// first 8 pixels both ways.
bool RegionCellsEmpty(const PixelRect &region)
{
    const CellRect c = RegionCells(region);
    return c.FirstColumn == 0 && c.FirstRow == 0 && c.LastColumn == 0 && c.LastRow == 0;
}

std::array<float, 7> LayerChartMeans(const std::array<const float *, 7> &layers, const CellRect &cells,
                                     double correction)
{
    std::array<float, 7> means{};
    for (size_t L = 0; L < layers.size(); ++L) {
        if (!layers[L])
            continue;
        const LayerStatistics st = ComputeLayerStatistics(layers[L], cells, correction);
        float m = st.Count > 0 ? st.Mean : 0.0f;
        // NaN needs its own test, because every comparison with it is false and both limits would
        // let it through. A missing layer, a range without cells and NaN all give 0, so the chart
        // always gets seven points within 0..1.
        if (std::isnan(m) || m < 0.0f)
            m = 0.0f;
        if (m > 1.0f)
            m = 1.0f;
        means[L] = m;
    }
    return means;
}

QImage DrawLayerChart(const std::array<const float *, 7> &layers, const PixelRect &selection,
                      const std::vector<PixelRect> &regions, double correction)
{
    const int w = kLayerChartWidth, h = kLayerChartHeight;
    QImage chart(w, h, QImage::Format_RGB32);
    chart.fill(QColor(0xA0, 0xA0, 0xA0));
    QPainter p(&chart);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::white, 1));
    // Multiplying before dividing puts layer 6 exactly on the last column, w - 1, whatever the
    // width.
    const auto x = [w](int layer) { return (w - 1) * layer / 6; };
    for (int L = 0; L <= 6; ++L)
        p.drawLine(x(L), 0, x(L), h - 1);
    for (int i = 0; i <= 10; ++i)
        p.drawLine(0, (h - 1) * i / 10, w - 1, (h - 1) * i / 10);
    const auto curve = [&](const PixelRect &area, const QColor &colour) {
        const std::array<float, 7> means = LayerChartMeans(layers, RegionCells(area), correction);
        QPolygon line;
        // A mean of 1 lies on the top row and 0.25 three quarters of the way down.
        for (int L = 0; L <= 6; ++L)
            line << QPoint(x(L), int(float(h) - float(h) * means[size_t(L)]));
        p.setPen(QPen(colour, 2));
        p.drawPolyline(line);
    };
    for (const PixelRect &region : regions)
        if (!RegionCellsEmpty(region))
            curve(region, QColor(0, 0, 0xFF));
    // Drawn last so that it lies over the blue region curves, and drawn even where a region with
    // the same corners would be skipped as empty.
    curve(selection, QColor(0xFF, 0, 0));
    return chart;
}

LayerStatistics SecondRegionStatistics(const float *grid, const PixelRect &selection, const PixelRect &region,
                                       double correction)
{
    // Right and bottom ends excluded: cells first / 8 .. last / 8 - 1.
    const auto cellsOf = [](int left, int top, int right, int bottom) {
        // Pixels 16 to 40 are cells 2 to 4, whereas RegionCells would add cell 5.
        return CellRect{left / 8, top / 8, right / 8 - 1, bottom / 8 - 1};
    };
    // The region's corners are used as given, so it must come ordered; the selection may have its
    // corners in any order.
    const CellRect cells = cellsOf(region.Left, region.Top, region.Right, region.Bottom);
    const int l = std::max(std::min(selection.Left, selection.Right), std::min(region.Left, region.Right));
    const int r = std::min(std::max(selection.Left, selection.Right), std::max(region.Left, region.Right));
    const int t = std::max(std::min(selection.Top, selection.Bottom), std::min(region.Top, region.Bottom));
    const int b = std::min(std::max(selection.Top, selection.Bottom), std::max(region.Top, region.Bottom));
    // The overlap is passed on only when it has an area in pixels; rectangles that merely touch
    // take the plain call. A selection of 0..80 and a region of 64..160 overlap in 64..80, cells 8
    // and 9.
    if (l < r && t < b) {
        const CellRect overlap = cellsOf(l, t, r, b);
        return ComputeLayerStatistics(grid, cells, correction, HistogramRange::UnitOnly, &overlap);
    }
    return ComputeLayerStatistics(grid, cells, correction);
}

RegionHistogramResult ComputeRegionHistogram(const float *grid, const PixelRect &region, double correction,
                                             const QStringList *normFiles, int layer, const CurveStyle &style,
                                             QImage &picture, QStringList &errors)
{
    RegionHistogramResult out;
    const CellRect cells = RegionCells(region);
    const LayerStatistics own = ComputeLayerStatistics(grid, cells, correction);
    out.Count = own.Count;
    out.Own = own.Histogram;
    // A region without counted cells ends here, before any norm file is read or the picture
    // touched, so the caller should look at Count first.
    if (out.Count == 0)
        return out;
    if (normFiles)
        out.Norm = PoolNormLayer(*normFiles, layer, cells, errors).Histogram;
    DrawHistogramCurves(picture, out.Own, Qt::yellow, normFiles ? &out.Norm : nullptr, QColor(0, 128, 0), style);
    return out;
}
