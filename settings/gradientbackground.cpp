/*
 * Fills the widget with a vertical gradient whose length follows the current height at each paint.
 */
#include "settings/gradientbackground.h"

#include <QLinearGradient>
#include <QPainter>

void TGradientBackground::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, Qt::black);
    g.setColorAt(1, QColor(128, 128, 128));
    p.fillRect(rect(), g);
}
