#pragma once
// Drawing a layer histogram under a layer picture: the compound curve (optionally smoothed) and the
// simple bars, each on a copy of the set of panels' grey background. Plain functions over QImage.
#include <QColor>
#include <QImage>
#include <QPolygon>

#include "measurement/layerhistogram.h"

// The points of the curve over a W x Hh picture: (0, Hh), one point per bin b at x = W b / 72 and
// y = Hh - (Hh - 2) value(b) / top (integer arithmetic), then (W, Hh). With top = 0 the bins are left out.
QPolygon HistogramCurvePoints(const LayerHistogram &values, int32_t top, int width, int height);

// Draws the curve of `values` (scale top) on the picture with a pen of width 2.
void DrawHistogramCurve(QImage &picture, const LayerHistogram &values, int32_t top, const QColor &colour);

// The bars: every pixel (x, Hh - 2 - j) with x = 1 .. W - 2 and j = 0 .. Hh - 3 turns black while
// j < count(x 72 / W) (Hh - 2) / top (integer arithmetic). Nothing is drawn with top = 0.
void DrawHistogramBars(QImage &picture, const LayerHistogram &counts, int32_t top);
