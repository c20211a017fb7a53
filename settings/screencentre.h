#pragma once
// Forms that open in the middle of the screen, as the message boxes do.
class QWidget;

// Moves a top-level form so that it lies in the middle of the available area of its screen.
void CentreOnScreen(QWidget *form);
// Every showing of the form centres it on its screen, with its final size: the frame a window system
// guesses for a window that has none (and none when no window manager runs) does not shift it.
void CentreOnEveryShow(QWidget *form);
// The rule of the program's dialogs (TFormBase): every showing centres the form as CentreOnEveryShow does,
// the second and every later one too (when it comes back after another window, or after being dragged),
// unless the form's own code placed it before it was first shown (a move then): such a form keeps its place.
// A window that comes back from being minimised stays where it was.
void CentreUnlessPlaced(QWidget *form);
