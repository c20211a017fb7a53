#pragma once
// Which window the program's other windows stay above, and the rules that keep them there. The main
// window covers the work area (maximized); a window manager may stack the active main window over every
// window that is not transient for it, so each other window of the program (dialogs,
// message boxes, prompts, the scale, the histogram, comparison, 3D and heterogeneity windows, the strip of
// earlier bands) is made transient for the main window's own native window: then it opens in front of it and
// stays in front whatever is clicked on the main window. A window manager that still stacks the active
// full-screen main window over them (xfwm4, when one of them is activated after a click into the main
// window) has them raised over it again after its restack.
//
// A modal window (every dialog run with exec(), the program's boxes, the file, colour and print dialogs) is
// owned by the window it was asked from: its parent's window; without a parent, the modal window up under it,
// else the window of the program the user worked in last that is still shown (not the active window of the
// moment: right after a dialog closed there is none), else the main window. While it is up it stands in the
// window manager's layer of stay-on-top windows (_NET_WM_STATE_ABOVE) as the program's tool windows do, so
// that a window manager that keeps its layers strictly never puts it under them, and it is raised again
// whenever another window of the program comes over it (a click on a tool window raises that one).
//
// The window manager's stacking list changes at every window any program maps: the program reads it only while
// one of its windows can have been put out of its place (a tool window over the shown main window, or a modal
// window, is shown), once for all the changes the X server told of in one go.
class QWidget;

// The station's main window (the last one built; none once it is gone). Also starts the keeping of modal
// windows in front (once per application) and the watch that takes the windows over it off the screen with it
// when it is minimised (settings/minimisedmain.h).
void SetMainWindow(QWidget *main);
QWidget *MainWindow();

// The window stays above the main window: each time it is shown, and on every native window Qt makes for it
// while it lives (after a change of its flags, or for an OpenGL view added to it), it is made transient for
// the main window (a modal one for its owner, ModalOwnerOf). X11 marks only dialogs, tool windows and the
// like as transient: a plain top-level window becomes a tool window here (call it before the window is shown
// first). Without a main window, or for the main window itself, nothing changes.
void KeepAboveMainWindow(QWidget *window);

// True when the window is kept above the main window by KeepAboveMainWindow.
bool KeptAboveMainWindow(const QWidget *window);

// The window a modal window coming up now is owned by (see above); null without any.
QWidget *ModalOwnerOf(const QWidget *window);

// The window of the program the user worked in last that is still shown (the active one while there is one),
// other than the given window; null when none is.
QWidget *LastActiveWindow(const QWidget *except = nullptr);
