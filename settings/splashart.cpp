/*
 * Paints the pictures with QPainter straight into images of fixed size, so positions are plain
 * pixel numbers that depend on one another. The product picture is built from back to front:
 * background, device, display and lamp, lettering. The lamp cut-out is taken from a second
 * rendering of that same picture, which is why its edges match wherever it is laid. The electrode
 * head is shared with the logo and scales with the radius it is given.
 */
#include "settings/splashart.h"

#include "platform/electrodemask.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {
// The size is in pixels, not points, so the lettering keeps its place in the picture whatever the
// screen's resolution.
QFont PictureFont(int pixelSize, bool bold)
{
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// The examination head seen from above: the electrode disc of 256 contacts.
void DrawElectrodeHead(QPainter &p, const QPointF &centre, double radius)
{
    // The gradient runs past the rim, so the edge of the disc is about 83 percent of the way to
    // the dark colour.
    QRadialGradient shade(centre, radius * 1.2);
    shade.setColorAt(0, QColor(70, 78, 92));
    shade.setColorAt(1, QColor(22, 26, 32));
    p.setPen(QPen(QColor(150, 160, 175), 2));
    p.setBrush(shade);
    p.drawEllipse(centre, radius, radius);
    // The grid is a square with a side of 0.78 of the disc's diameter: for radius 62 it is 96.72
    // pixels wide, divided among kGrid cells.
    const double cell = 2 * radius * 0.78 / electrode_grid::kGrid;
    const QPointF origin = centre - QPointF(cell * electrode_grid::kGrid / 2, cell * electrode_grid::kGrid / 2);
    const auto cells = electrode_grid::MakeCells();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(196, 178, 120));
    for (int k = 0; k < electrode_grid::kElectrodes; ++k) {
        // The half cell moves the point from the cell's corner to its middle; column 0 lies half a
        // cell right of the origin.
        const QPointF c = origin + QPointF((cells.Columns[k] + 0.5) * cell, (cells.Rows[k] + 0.5) * cell);
        p.drawEllipse(c, cell * 0.28, cell * 0.28);
    }
}

// LampRect is in product picture coordinates, so the painter must be an unshifted one on that
// picture.
void DrawLamp(QPainter &p, bool lit)
{
    // Taken through QRectF the centre is (430, 468); QRect's own integer centre would be (429,
    // 467) and shift the lamp.
    const QPointF c = QRectF(LampRect).center();
    const double r = LampRect.width() / 2.0;
    p.setPen(QPen(QColor(120, 125, 135), 2));
    if (lit) {
        QRadialGradient glow(c, r);
        glow.setColorAt(0, QColor(210, 255, 210));
        glow.setColorAt(0.5, QColor(40, 230, 70));
        glow.setColorAt(1, QColor(10, 120, 30));
        p.setBrush(glow);
    } else {
        QRadialGradient dark(c, r);
        dark.setColorAt(0, QColor(60, 70, 62));
        dark.setColorAt(1, QColor(20, 26, 22));
        p.setBrush(dark);
    }
    // The radius is 14 and half of the pen adds 1, so the lamp ends at 15 of the 16 pixels and its
    // smoothed edge stays inside LampRect.
    p.drawEllipse(c, r - 2, r - 2);
}
} // namespace

QImage RenderProductPicture(bool russian, bool lampLit)
{
    QImage img(SplashWidth, SplashHeight, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient back(0, 0, 0, SplashHeight);
    back.setColorAt(0, QColor(8, 14, 28));
    back.setColorAt(1, QColor(0, 0, 0));
    // A new QImage has undefined pixels; this fill gives each of them a value before anything is
    // drawn over it.
    p.fillRect(img.rect(), back);

    // The device: a console on a foot, a swivel arm and the examination head.
    QLinearGradient metal(330, 0, 540, 0);
    // The gradient is fixed to the picture, not to a shape, so console, foot and column share one
    // bright streak at x = 435.
    metal.setColorAt(0, QColor(90, 96, 108));
    metal.setColorAt(0.5, QColor(200, 206, 214));
    metal.setColorAt(1, QColor(80, 86, 98));
    p.setPen(QPen(QColor(40, 44, 52), 1));
    p.setBrush(metal);
    p.drawRoundedRect(QRectF(372, 330, 116, 180), 10, 10);        // console
    p.drawRoundedRect(QRectF(330, 505, 200, 16), 6, 6);           // foot
    p.drawRect(QRectF(420, 250, 20, 84));                          // column
    QPainterPath arm;
    arm.moveTo(430, 258);
    arm.cubicTo(430, 230, 470, 215, 500, 215);
    p.setPen(QPen(QColor(170, 176, 186), 10, Qt::SolidLine, Qt::RoundCap));
    // Without this the curve would also be filled with the metal brush as a closed shape.
    p.setBrush(Qt::NoBrush);
    p.drawPath(arm);
    // Drawn after the column and arm, because the disc has to cover the column down to y = 290 and
    // most of the arm.
    DrawElectrodeHead(p, QPointF(430, 228), 62);

    // The console's front: a display strip and the indicator lamp under it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(16, 30, 44));
    p.drawRoundedRect(QRectF(386, 350, 88, 70), 4, 4);
    p.setPen(QPen(QColor(60, 170, 220), 2));
    // The lengths are 20, 57, 44, 31 and 68, so the longest line ends at x = 462, inside the
    // strip's right edge at 474.
    for (int i = 0; i < 5; ++i)
        p.drawLine(QPointF(394, 360 + i * 12), QPointF(394 + 20 + (i * 37) % 50, 360 + i * 12));
    DrawLamp(p, lampLit);

    // Lettering, kept left of the lamp region.
    p.setPen(QColor(235, 238, 245));
    p.setFont(PictureFont(64, true));
    p.drawText(QRect(24, 30, 270, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZIRA"));
    p.setFont(PictureFont(20, false));
    p.setPen(QColor(160, 200, 235));
    const QString subtitle = russian ? QStringLiteral("Электроимпедансный\nкомпьютерный\nмаммограф")
                                     : QStringLiteral("Electroimpedance\ncomputer\nmammograph");
    p.drawText(QRect(26, 115, 270, 90), Qt::AlignLeft | Qt::AlignTop, subtitle);
    p.setFont(PictureFont(14, false));
    p.setPen(QColor(120, 130, 150));
    const QString line = russian ? QStringLiteral("Рабочая станция врача") : QStringLiteral("Doctor's workstation");
    p.drawText(QRect(26, 215, 270, 24), Qt::AlignLeft | Qt::AlignTop, line);
    p.setPen(QPen(QColor(60, 170, 220), 2));
    p.drawLine(26, 250, 270, 250);
    // The painter lives until the function ends, so without this it would still be active on the
    // image when the return value is made.
    p.end();
    return img;
}

QImage RenderLampCutOut()
{
    // The English rendering serves both languages because the text boxes end at x = 294 and 296,
    // before the cut-out begins at 302.
    return RenderProductPicture(false, false).copy(LampCutOutRect);
}

QImage RenderAboutLogo()
{
    QImage img(256, 256, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc reaches from y = 30 to 190 and so stays clear of the lettering box at 196.
    DrawElectrodeHead(p, QPointF(128, 110), 80);
    p.setPen(QColor(235, 238, 245));
    p.setFont(PictureFont(40, true));
    p.drawText(QRect(0, 196, 256, 50), Qt::AlignCenter, QStringLiteral("ZIRA"));
    p.end();
    return img;
}
