/*
 * Turns a device's size and a logical page size into a painter transform.
 */
#include "platform/printarea.h"

#include <QPagedPaintDevice>
#include <QPainter>

QRectF PrintableArea(const QPagedPaintDevice &device)
{
    return QRectF(0, 0, device.width(), device.height());
}

void MapLogicalPage(QPainter &p, const QRectF &target, const QSizeF &logical)
{
    p.resetTransform();
    // Translating before scaling keeps this offset in unscaled target units.
    p.translate(target.topLeft());
    p.scale(target.width() / logical.width(), target.height() / logical.height());
}
