#include "measurement/histogramdraw.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

LayerHistogram SmoothHistogram(const LayerHistogram &c, int k)
{
    k = std::max(1, k);
    const int h = k / 2;
    LayerHistogram s{};
    for (int b = 0; b < kHistogramBins; ++b) {
        int first, last;
        if (b < h) {
            first = b;
            last = b + k - 1;
        } else if (b >= kHistogramBins - h) {
            first = b - k + 1;
            last = b;
        } else {
            first = b - h;
            last = b + h;
        }
        int64_t sum = 0;
        for (int i = std::max(first, 0); i <= std::min(last, kHistogramBins - 1); ++i)
            sum += c[size_t(i)];
        s[size_t(b)] = int32_t(sum / k);
    }
    return s;
}

int32_t LargestCount(const LayerHistogram &values)
{
    int32_t top = 0;
    for (int32_t v : values)
        top = std::max(top, v);
    return top;
}

QPolygon HistogramCurvePoints(const LayerHistogram &values, int32_t top, int width, int height)
{
    QPolygon points;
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
