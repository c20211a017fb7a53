#pragma once
// How the desktop lists the program's windows: every window has a title a doctor understands (its text
// number by the window's class; taskbars, window lists and Alt+Tab show it), never the form's name, which
// stays the window's objectName (the program, its help and its tests find windows by that name); and only the
// main window has an entry in the taskbar: every other window of the program (tool windows, dialogs, boxes)
// carries _NET_WM_STATE_SKIP_TASKBAR, as owned windows have no taskbar button on Windows.
#include <QString>

class QWidget;

// The text number of the window's title (0: a window this table does not know). A window one class shows for
// several commands names its own in the property TitleTextProperty (a text number).
int WindowTitleText(const QWidget *window);
inline constexpr const char *TitleTextProperty = "TitleText";
// A window that carries this property (true) keeps its taskbar entry also while the main window exists: the
// start window, which comes back as the program's only window when the main window closes.
inline constexpr const char *InTaskbarProperty = "InTaskbar";
// The window's title as it is shown (empty for a window the table does not know).
QString WindowTitleOf(const QWidget *window);

// From now on every window of the program gets its title each time it is shown, and every window but the main
// window (settings/windowstacking.h) is kept out of the taskbar on each native window it gets. Idempotent.
void InstallWindowListing();

// True when the X window of the widget carries _NET_WM_STATE_SKIP_TASKBAR (false off X11).
bool XSkipsTaskbar(const QWidget *window);
