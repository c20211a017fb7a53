#pragma once
// Which window of the program has the keyboard, under every window manager: they differ in what they give it to
// when a window maps (xfwm4 gives it to every new window; mutter, metacity, marco, openbox and kwin to no tool
// window, kwin to no window whose user time lies before the active one's) and when one goes (marco to the scale,
// openbox and kwin at times to none). The program asks for it itself, by these rules, and nowhere else:
//
// On show: a window the program shows (not one the window manager maps back) asks the window manager for the
// keyboard once it is on the screen (its first expose), and again when Qt builds its X window anew while it is
// shown (a change of its flags, an OpenGL view added to it) and it had the keyboard or had not had it yet (Qt's
// activation: a _NET_ACTIVE_WINDOW request with the time of the latest X event). Not asked: a window shown
// without activation (Qt::WA_ShowWithoutActivating, such as the scale), one that takes no focus, one a modal
// window of ours blocks (the modal window keeps the keyboard), and the windows below.
//
// Never from another program: a window shown while another program's window has the keyboard (the doctor works
// there) comes on the screen without activation (its _NET_WM_USER_TIME 0, which no window manager takes for a
// doctor's click) and asks for nothing; when the doctor comes back to the program it is there. The windows of the
// program's start (before any window of ours has had the keyboard) are the ones the doctor asked for by starting
// it: they follow the rule on show.
//
// On re-show: a window the program shows again by itself (ShowAgainUnasked: the histogram windows a pick hid) is
// no window the doctor asked for: it comes on the screen without activation and asks for nothing, so that the
// keyboard stays where the doctor works.
//
// On close: each window notes, as it shows, where it came from: the window that had the keyboard then (ours, or
// one of help's viewer), else the window it belongs to (its parent, the owner of a modal window, the main
// window), and where that one came from in turn. When a window that has the keyboard, or that it was being given
// back to, hides or is destroyed (a dialog, a box, a tool window, the 3D view), the nearest window of that road
// that is still shown gets it, else the window the doctor worked in last, else the main window; a window that
// shows meanwhile to be worked in (the main window after the start window) takes its place. The request is a
// taskbar's (EWMH _NET_ACTIVE_WINDOW, source 2, with the X server's time), and the window manager's
// answer is watched: when it hands the keyboard to none, to a window that has gone or to another window of ours
// or of help's (the scale under marco), it is asked once more; when it gives it to another program's window after
// the request, it is left there. A window hidden and shown again at once (Qt's new X window after a change of its
// flags) is no close. Nothing is asked when another program's window has the keyboard as the window goes, and a
// key or a click of the doctor's ends the return.
//
// Help's viewer (settings/programwindows.h): the windows of another program the program keeps over its own count
// as the program's here. A window of ours shown while one of them has the keyboard comes back to it; when one of
// them that had the keyboard goes (its Find box closed, its page closed with Alt+F4), the keyboard stays in the
// viewer (its window the closed one was made over, else its latest other window still shown), else goes to the
// window help was asked from (the 3D view F1 was pressed in), else on along that window's road. A new window of
// the viewer's (its Find box) is the doctor's doing there: the program asks nothing back from it. A window of
// ours the doctor opens while help is up gets the keyboard, and help stays under it (settings/programwindows.cpp).
//
// On minimise and restore: settings/minimisedmain.h gives the window that had the keyboard when the main window
// went the keyboard again when it comes back (GiveKeyboard), none when the doctor worked in another program's
// window then.
//
// Never to a key typed before the window showed: the keys the doctor typed before a window came on the screen
// are not that window's; settings/earlykeys.h keeps them from it.
//
// Only on the xcb platform; elsewhere nothing is asked.
#include <cstdint>

class QWidget;

// A window of the program a window manager manages: a top-level widget that is no menu, tool tip, splash screen
// or drag icon.
bool ManagedWindow(const QWidget *w);

// Starts the keyboard rules for the running QApplication (once; again for a later QApplication).
void InstallKeyboardOwner();

// True when the X window is another program's: not one of ours and not one the program keeps (help's viewer).
bool AnotherProgramsWindow(std::uint32_t window);

// True when another program's window has the keyboard now, as the window manager says (_NET_ACTIVE_WINDOW).
bool AnotherProgramHasKeyboard();

// Gives the window of ours the keyboard, as Qt activates a window (for a window the doctor had the keyboard in).
void GiveKeyboard(QWidget *window);

// Asks the window manager, as a taskbar does (EWMH _NET_ACTIVE_WINDOW, source 2, with the X server's time, asked
// for first: the request goes a round trip later), to give the X window the keyboard; current: the window that
// has it now, 0 for none. A window manager that weighs a request by its time refuses one without a time (mutter)
// or one older than the latest user time it knows of (marco). Not sent when another program's window other than
// current has the keyboard by then.
void AskKeyboardAsTaskbar(std::uint32_t window, std::uint32_t current);

// The window of the program that has the keyboard, or that is being given it (a window just shown for the doctor,
// the window the keyboard goes back to); null when none.
QWidget *WindowWithKeyboard();

// How many keys and clicks of the doctor's the program has had (a request for the keyboard made before the latest
// of them is the doctor's no more).
std::uint64_t DoctorInputs();

// Shows the window again as the program's own doing, not the doctor's: it does not take the keyboard.
void ShowAgainUnasked(QWidget *window);

// A window of another program that the program keeps over its own (help's viewer) was taken: over, the window of
// that program it is made over (0: none, it is made over the owner); owner, the window of ours it is kept above.
// It counts as the program's for the rules above until it is destroyed (ForgetKeptWindow).
void NoteKeptWindow(std::uint32_t window, std::uint32_t over, QWidget *owner);
void ForgetKeptWindow(std::uint32_t window);
