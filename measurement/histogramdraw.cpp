/*
 * Draws a histogram into an existing picture, as a curve or as solid black bars, both scaled so
 * that a count equal to top reaches almost the full height.
 */
#include "measurement/histogramdraw.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

QPolygon HistogramCurvePoints(const LayerHistogram &values, int32_t top, int width, int height)
{
    QPolygon points;
    // Starts and ends on the bottom edge; with top 0 or less only this flat line remains. Example:
    // height 102, top 50, count 25 gives y = 102 - 50 = 52.
    points << QPoint(0, height);
    if (top > 0)
        for (int b = 0; b < kHistogramBins; ++b)
            points << QPoint(width * b / kHistogramBins,
                             height - int(int64_t(height - 2) * values[size_t(b)] / top));
    points << QPoint(width, height);
    return points;
}

void DrawHistogramCurve(QImage &picture, const LayerHistogram &values, int32_t top, const QColor &colour)
{
    QPainter p(&picture);
    p.setPen(QPen(colour, 2));
    p.drawPolyline(HistogramCurvePoints(values, top, picture.width(), picture.height()));
}

void DrawHistogramBars(QImage &picture, const LayerHistogram &counts, int32_t top)
{
    // The bars are written as raw 32-bit pixels, so another format is left untouched.
    if (top <= 0 || picture.format() != QImage::Format_RGB32)
        return;
    const int W = picture.width(), Hh = picture.height();
    for (int x = 1; x <= W - 2; ++x) {
        const int bin = std::min(x * kHistogramBins / W, kHistogramBins - 1);
        const int64_t bar = int64_t(counts[size_t(bin)]) * (Hh - 2) / top;
        for (int j = 0; j <= Hh - 3 && j < bar; ++j)
            reinterpret_cast<QRgb *>(picture.scanLine(Hh - 2 - j))[x] = 0xFF000000u;
    }
}
