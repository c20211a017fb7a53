#pragma once
// Forms that open in the middle of the screen, as the message boxes do, and every window of the program kept
// inside the work area: the screen without the desktop's panels (a taskbar, a top bar; the window manager
// tells them, and they may come and go while the program runs).
#include <QRect>

class QWidget;

// The work area of the window's screen (of the primary screen when it has none yet).
QRect WorkAreaOf(const QWidget *window);
// The place a window of that frame rectangle gets inside the area: a window larger than the area shrinks to
// it when it may (resizable), then it moves the least it must to lie inside it; one that cannot shrink keeps
// its top left corner inside.
QRect FittedInto(const QRect &frame, const QRect &area, bool resizable);
// Moves (and, when it may resize, shrinks) a top-level window so that it lies in its screen's work area.
void FitIntoWorkArea(QWidget *window);
// From now on every top-level window of the program but the main window (settings/windowstacking.h) is
// fitted into the work area at each showing, and the shown ones again when the work area changes. A form with
// a centring rule (below) is placed by its rule first, and only once per showing: centred on the work area
// (below a panel at the top as well as above one at the bottom) and within it. A dialog without a rule (Qt's
// own: the print, page setup and file dialogs, a message box) gets the program's dialog rule
// (CentreUnlessPlaced) at its first showing. Qt is kept told where the window manager put them
// (platform/xwindowplace.h). Idempotent.
void InstallWorkAreaFit();

// Moves a top-level form so that it lies in the middle of the work area of its screen (and within it).
void CentreOnScreen(QWidget *form);
// The part of the window that lies in the work area (all of the work area when the window is null or outside it):
// where a window opened "over" it is centred. A main window as large as the screen is centred on the work area.
QRect CentringArea(const QWidget *over);
// Moves the window so that it lies in the middle of CentringArea(over), then within the work area.
void CentreOver(QWidget *window, const QWidget *over);
// Every showing of the form centres it on its screen, with its final size: the frame a window system
// guesses for a window that has none (and none when no window manager runs) does not shift it. A form its
// rule centred keeps its centre when its own code changes its size while it is shown (both rules).
void CentreOnEveryShow(QWidget *form);
// The rule of the program's dialogs (TFormBase): every showing centres the form as CentreOnEveryShow does,
// the second and every later one too (when it comes back after another window, or after being dragged),
// unless the form's own code placed it before it was first shown (a move then): such a form keeps its place.
// A window that comes back from being minimised stays where it was.
void CentreUnlessPlaced(QWidget *form);
