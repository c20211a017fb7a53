#pragma once
// Forms that open in the middle of the screen, as the message boxes do.
class QWidget;

// Moves a top-level form so that it lies in the middle of the available area of its screen.
void CentreOnScreen(QWidget *form);
// Every showing of the form centres it on its screen, with its final size: the frame a window system
// guesses for a window that has none (and none when no window manager runs) does not shift it.
void CentreOnEveryShow(QWidget *form);
