#pragma once
// The windows of another program this one starts for the user (the help viewer) kept in front of the window
// it was asked from while it runs, as a window of this program is (settings/windowstacking.h): each top-level
// X window of the started process is made transient for the owner's native window, unless it is transient for
// another window of that process already (its boxes over its own page stay there), and a dialog of it where
// its program made it a plain window (a window manager keeps a dialog over its owner also when the owner is
// full screen, which it keeps over its stay-on-top layer), and stands in the window manager's stay-on-top
// layer, as the program's tool windows do, so that it comes up over them. A window is the process's when the
// X server says that the client that made it is that process (its X-Resource extension: a window's id names
// its client, the server knows a local client's process id); _NET_WM_PID, which any program may write, is no
// proof. A server without the extension gets no window taken. Its windows are taken as the X server tells of
// them, while the process runs and only then: a window made on the root by one of its clients is watched
// from its making (its WM_TRANSIENT_FOR is read as it is set, before the window manager maps it), and looked
// at again when it is mapped; a box it opens later (a first-start message) is taken the same way. Another
// program's windows cost one question to the server for each client that made windows in one go, and
// nothing more. When the owner closes, the main window takes its place. Only on the xcb platform: elsewhere
// nothing is done.
class QProcess;
class QWidget;

// Starts keeping the windows of the process (just started) above the owner (null: the main window); ends by
// itself when the process ends or goes.
void KeepProcessWindowsAbove(QProcess *process, QWidget *owner);
