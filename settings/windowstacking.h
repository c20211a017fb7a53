#pragma once
// Which window the program's other windows stay above, and the one rule that keeps them there. The main
// window covers the screen (full screen under a window manager); a window manager stacks the active full-screen
// window over every window that is not transient for it, so each other window of the program (dialogs,
// message boxes, prompts, the scale, the histogram, comparison, 3D and heterogeneity windows, the strip of
// earlier bands) is made transient for the main window's own native window: then it opens in front of it and
// stays in front whatever is clicked on the main window.
class QWidget;

// The station's main window (the last one built; none once it is gone).
void SetMainWindow(QWidget *main);
QWidget *MainWindow();

// The window stays above the main window: each time it is shown, and on every native window Qt makes for it
// while it lives (after a change of its flags, or for an OpenGL view added to it), it is made transient for
// the main window (a modal one for the window that was active when it came up, when that one is kept above
// the main window too, so that a box opened from a tool window stays over that window). X11 marks only dialogs, tool windows and the
// like as transient: a plain top-level window becomes a tool window here (call it before the window is shown
// first). Without a main window, or for the main window itself, nothing changes.
void KeepAboveMainWindow(QWidget *window);

// True when the window is kept above the main window by KeepAboveMainWindow.
bool KeptAboveMainWindow(const QWidget *window);
