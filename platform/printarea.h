#pragma once
// Page geometry of printing: a page composed in its own logical units is stretched over the printable
// area of a printer or PDF writer (the painter's origin is the printable area's top-left corner).
#include <QRectF>
#include <QSizeF>

class QPagedPaintDevice;
class QPainter;

// The printable area in the device's painter coordinates.
QRectF PrintableArea(const QPagedPaintDevice &device);
// Maps logical page units onto target, stretched in both directions.
void MapLogicalPage(QPainter &p, const QRectF &target, const QSizeF &logical);
