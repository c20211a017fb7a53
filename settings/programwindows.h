#pragma once
// The windows of another program this one starts for the user (the help viewer) kept in front of the window
// it was asked from while it runs, as a window of this program is (settings/windowstacking.h): each top-level
// X window of the started process (the windows whose _NET_WM_PID names it) is made transient for the owner's
// native window, unless it is transient for another window of that process already (its boxes over its own
// page stay there), and a dialog of it where its program made it a plain window (a window manager keeps a
// dialog over its owner also when the owner is full screen, which it keeps over its stay-on-top layer), and
// stands in the window manager's stay-on-top layer, as the program's tool windows do, so that it comes up over
// them. Its windows are taken as the X server tells of them, while the process runs and only then: a window
// made on the root is watched from its making (its _NET_WM_PID and WM_TRANSIENT_FOR are read as they are set,
// before the window manager maps it) until its process id names another program, and each window mapped is
// looked at, that window alone; a box it opens later (a first-start message) is taken the same way. When the
// owner closes, the main window takes its place. Only on the xcb platform: elsewhere nothing is done.
class QProcess;
class QWidget;

// Starts keeping the windows of the process (just started) above the owner (null: the main window); ends by
// itself when the process ends or goes.
void KeepProcessWindowsAbove(QProcess *process, QWidget *owner);
