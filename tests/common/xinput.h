#pragma once
// Real X input on the test display: the pointer moved and the wheel turned by xdotool, as a mouse does it
// (button 4 up, 5 down), and keys typed into the window that has the X focus, so that the events reach the
// program through the X server like a doctor's.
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

// Types text into the window with the X focus, character by character (xdotool gives a character without a
// key of the keyboard map a spare key for the moment).
inline bool XTypeText(const QString &text)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                              QStringLiteral("--"), text}) == 0;
}

// Presses keys by their X names ("Left", "Home", "ctrl+a") in the window with the X focus.
inline bool XKeys(const QStringList &keys)
{
    return QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                                    QStringLiteral("20")} + keys) == 0;
}
