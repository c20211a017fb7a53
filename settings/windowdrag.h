#pragma once
// When a borderless window follows the mouse: only while the left button is held after a press on its
// background, and only once the pointer has left the press point by a few pixels, so that a tap or a quick
// click (a press and release that arrive back to back) leaves the window where it is. The window is moved by
// the program itself, never handed to the window manager: a move the window manager starts for a press
// whose release has already gone by never ends.
#include <QPoint>

#include <optional>

class TWindowDragRule {
public:
    // threshold: how far (Manhattan length) the pointer goes, button held, before the window follows.
    explicit TWindowDragRule(int threshold = 4) : threshold_(threshold) {}

    // A left press at the screen point on the background of the window whose top-left corner is at windowPos.
    void Press(QPoint global, QPoint windowPos);
    // The pointer at the screen point, leftHeld: whether the left button is held now. Returns where the
    // window goes, or nothing. A move without the button ends the drag (its release was not seen).
    std::optional<QPoint> Move(QPoint global, bool leftHeld);
    // The left button released: the drag ends. Returns whether a press of the rule was under way.
    bool Release();

    bool Pressed() const { return pressed_; }
    bool Following() const { return following_; }

private:
    int threshold_;
    bool pressed_ = false;
    bool following_ = false;
    QPoint pressAt_;
    QPoint offset_;
};
