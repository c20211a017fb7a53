#include "measurement/windowwheel.h"

#include "measurement/bandlist.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

TWindowWheel::TWindowWheel(QWidget *window, TBandList *list) : QObject(window), Window(window), List(list)
{
    qApp->installEventFilter(this);
}

TWindowWheel::~TWindowWheel()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void TWindowWheel::Step(QWheelEvent *event)
{
    // Accepted: a spontaneous wheel event that is ignored travels on to every parent of the widget under
    // the pointer, and each would move the list once more.
    event->accept();
    if (!List)
        return;
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // A new direction starts a new notch.
    if ((delta > 0) != (Eighths > 0))
        Eighths = 0;
    Eighths += delta;
    int notches = 0;
    while (Eighths >= 120)
        Eighths -= 120, ++notches;
    while (Eighths <= -120)
        Eighths += 120, --notches;
    if (notches == 0)
        return;
    QScrollBar *bar = List->verticalScrollBar();
    bar->setValue(bar->value() - notches * kNotchPixels);
}

bool TWindowWheel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel || !Window || !watched->isWidgetType())
        return false;
    if (static_cast<QWidget *>(watched)->window() != Window)
        return false;
    Step(static_cast<QWheelEvent *>(event));
    return true;
}
