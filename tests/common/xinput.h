#pragma once
// Real X input on the test display: the pointer moved and the wheel turned by xdotool, as a mouse does it
// (button 4 up, 5 down), so that the events reach the program through the X server like a doctor's.
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

inline bool XdotoolAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(); }

// Moves the pointer to the screen point and turns the wheel by one notch (down: towards the end of a list).
inline bool XWheelNotch(QPoint global, bool down)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")}) == 0;
}
