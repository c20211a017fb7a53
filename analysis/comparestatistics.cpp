/*
 * Turns two measurements and a rectangle drawn on each into the figures and small histogram
 * pictures of a comparison. A dragged rectangle goes from RubberBand through CompareCells to a
 * range of cells; CalcRegionStatistics evaluates that range on the layers LayersOf unpacked, and
 * UpdateComparison joins two such results into texts, curves and discrepancies. Nothing is kept
 * between the calls, so a changed rectangle means running the later steps again.
 */
#include "analysis/comparestatistics.h"

#include <algorithm>
#include <cmath>

#include "measurement/layertables.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

MeasurementLayers LayersOf(const IZMER_DATA &record)
{
    MeasurementLayers layers{};
    const LayerRecordView view = LayerRecordView::Of(record);
    for (int i = 0; i < kLayerCount * kLayerCells; ++i)
        layers[size_t(i)] = ReadLayerValue(view.LayerImages, size_t(i));
    return layers;
}

TPanelRect OrderedRect(const TPanelRect &r)
{
    return {std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
            std::max(r.Top, r.Bottom)};
}

TPanelRect RubberBand(const TPanelRect &anchor, int x, int y)
{
    // Each side is held only at its own outer edge, which is enough while the anchor lies on the
    // picture: anchor (40, 40) and pointer (-3, 200) give 0, 40, 40, 144.
    const TPanelRect o = OrderedRect({anchor.Left, anchor.Top, x, y});
    return {std::max(o.Left, 0), std::max(o.Top, 0), std::min(o.Right, kComparePictureSide),
            std::min(o.Bottom, kComparePictureSide)};
}

QString AllocationText(int measurement, const TPanelRect &r)
{
    // Pixels x 12.2 in float32, then divided by 144.
    const auto cm = [](int pixels) {
        return double(float(double(pixels) * kLayerSpanCm)) / double(kComparePictureSide);
    };
    const double x1 = cm(r.Left), x2 = cm(r.Right);
    // Pixel rows count downwards and the text counts upwards, so the lower edge gives the smaller
    // Y: Top 36 and Bottom 108 read as 3.05 to 9.15 cm.
    const double y1 = cm(kComparePictureSide - r.Bottom), y2 = cm(kComparePictureSide - r.Top);
    return FormatNumberedText(LoadText(1700), {measurement, x1, x2, y1, y2, std::fabs(x2 - x1), std::fabs(y2 - y1)});
}

CellRect CompareCells(const TPanelRect &r, bool *whole)
{
    // Positions are multiples of 4, so the cells of a 144-pixel rectangle are those of the same rectangle
    // at 288 pixels (8 pixels a cell).
    return SelectionCells(2 * r.Left, 2 * r.Top, 2 * r.Right, 2 * r.Bottom, whole);
}

RegionStatistics CalcRegionStatistics(const MeasurementLayers &layers, const CellRect &cells, double correction)
{
    RegionStatistics out;
    for (int k = 0; k < kLayerCount; ++k)
        out.Layers[size_t(k)] = ComputeLayerStatistics(layers.data() + size_t(k) * kLayerCells, cells, correction);
    // Every layer counts the same disc cells.
    out.Valid = out.Layers[0].Count >= 2;
    return out;
}

ComparisonView UpdateComparison(const RegionStatistics &first, const RegionStatistics &second,
                                const CurveStyle &style, const QImage &background)
{
    ComparisonView view;
    const auto texts = [](const RegionStatistics &region, int k) {
        if (!region.Valid)
            return ZeroStatisticsTexts();
        const LayerStatistics &s = region.Layers[size_t(k)];
        return StatisticsTextsOf(StatisticsValuesOf(s));
    };
    for (int k = 0; k < kLayerCount; ++k) {
        view.First[size_t(k)] = texts(first, k);
        view.Second[size_t(k)] = texts(second, k);
        // A copy for each layer, since the curves are painted into it and must not show up in the
        // next layer's picture.
        QImage picture = background.copy();
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        const LayerHistogram &h1 = first.Layers[size_t(k)].Histogram, &h2 = second.Layers[size_t(k)].Histogram;
        double discrepancy = 0.0;
        if (first.Valid && second.Valid) {
            DrawHistogramCurves(picture, h1, Qt::yellow, &h2, Qt::blue, style);
            discrepancy = HistDiscrepancy(h1, h2);
        } else if (first.Valid) {
            DrawHistogramCurves(picture, h1, Qt::yellow, nullptr, {}, style);
        } else if (second.Valid) {
            // Given as the first curve, the region is scaled by its own largest count and still
            // keeps the colour of measurement 2.
            DrawHistogramCurves(picture, h2, Qt::blue, nullptr, {}, style);
        }
        view.Histograms[size_t(k)] = picture;
        view.Discrepancy[size_t(k)] = DiscrepancyText(discrepancy, DiscrepancyWidth::Narrow);
    }
    return view;
}
