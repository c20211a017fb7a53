#pragma once
// The program's windows over the main window leave the screen with it when the doctor minimises it (from a taskbar, the
// window manager's button or keys) and come back with it. A window manager iconifies the windows transient for a window
// it iconifies along with it (openbox, icewm, fluxbox, metacity, marco, mutter and kwin do), but xfwm4 leaves those
// that stand in a higher layer than it: the program's stay-on-top windows (the scale, the histograms, the Information
// window, a modal window up) would stay on the screen over the doctor's other programs. So the program watches the main
// window's own state: once it is minimised, each shown window of the program that is transient for it (directly or over
// another one) and that the window manager left on the screen (its WM_STATE not iconic, no _NET_WM_STATE_HIDDEN) is
// iconified too, as a taskbar asks for it (ICCCM's WM_CHANGE_STATE): the window keeps its native window, its place and
// its stacking, and a modal window goes on waiting for its answer. So are the windows of another program the program
// keeps over its own (help's viewer: settings/programwindows.h) transient for one of them, or for their program's own
// leader window when another of its windows is (help's box over its page; a window manager that takes no minimise from
// a dialog whose program left it out of its functions, icewm or mutter, keeps such a box). When the main window comes
// back, those that are still shown and still iconified come back (a window manager that shows the transients of the
// window it restores has done it already) and the window of the program that had the keyboard when the main window went
// gets it again; once all are back, they stand in the order they had when it went (icewm maps them back each over the
// one before, the reverse of it). A window the program closed or hid meanwhile stays so, and so does another program's
// window whose process has ended meanwhile (a window another program has made since under its id is no business of
// the program's). Other programs' windows are looked at only when the main window is minimised or comes back. Only on
// the xcb platform.
class QWidget;

// Starts the watch over the main window (once per window; it ends with it).
void TakeWindowsAlongWhenMinimised(QWidget *main);

// True while the main window is minimised: as Qt has it, or as the window manager has set its state already
// (ICCCM's WM_STATE iconic) before Qt has read it. The program asks for the keyboard for no window of another
// program it keeps over its own (help's viewer) then: a window manager that grants such a request brings the
// minimised window back along with the one it was asked for (marco, mutter).
bool MainWindowMinimised(const QWidget *main);
