#pragma once
// A key pressed before a window of the program is on the screen never acts on that window. Qt hands an X key
// event to the window that has the keyboard when it reads the event, not to the one that had it when the key was
// pressed: a key pressed while the program was busy, or while a window the window manager had just mapped and
// given the keyboard was not drawn yet, would answer a box or dialog the doctor never saw (a second Return meant
// for the window before it would confirm a new measurement's patient and save it).
//
// So every top-level window of the program (the main window, dialogs, message boxes, tool windows, menus)
// takes keys, from each show on, only once its first frame is on the screen: at its first expose after the
// show Qt draws it, and right after that the X server is asked for its time, which it tells once it has put
// that picture on the screen (it carries out the program's requests in order). Until that time is known, and
// for a key whose time at the X server is not after it, a key press or release aimed at the window or at one
// of its widgets is dropped, and so is the shortcut check before a press (no button's shortcut fires). A key
// pressed while the window is on the screen acts as usual, and so does a key held down since before whose
// repeats come after the first frame. A hide makes the window wait for its first frame again. Keys that do not
// come from the X server (a test's synthetic events) and windows shown before the rule started are left
// alone; without X (offscreen) nothing changes.
class QWidget;

// Starts the rule for the application's windows from now on (once per application; without X, nothing).
void DropKeysBeforeFirstFrame();

// True when keys reach the window (the widget's top-level window): its first frame after its latest show is
// known to be on the screen, or the rule does not watch it.
bool KeysReachWindow(const QWidget *window);
