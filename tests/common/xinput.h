#pragma once
// Real X input on the test display: the pointer moved, the wheel turned and keys pressed by xdotool, as a
// mouse (button 4 up, 5 down) and a keyboard do it, so that the events reach the program through the X
// server like a doctor's.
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

// Presses and releases a key (an xdotool key name: "Escape", "ctrl+v") in the window that has the keyboard.
inline bool XKey(const QString &key) { return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}) == 0; }
