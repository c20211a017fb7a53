/*
 * Turns pointer positions into window positions for a drag: Press records the grip, Move answers
 * once the pointer has gone far enough, and Release ends it.
 */
#include "settings/windowdrag.h"

void TWindowDragRule::Press(QPoint global, QPoint windowPos)
{
    pressed_ = true;
    following_ = false;
    pressAt_ = global;
    offset_ = global - windowPos;
}

std::optional<QPoint> TWindowDragRule::Move(QPoint global, bool leftHeld)
{
    if (!pressed_)
        return std::nullopt;
    if (!leftHeld) {
        pressed_ = following_ = false;
        return std::nullopt;
    }
    // Once following, a return to within the threshold still moves the window.
    if (!following_ && (global - pressAt_).manhattanLength() < threshold_)
        return std::nullopt;
    following_ = true;
    return global - offset_;
}

bool TWindowDragRule::Release()
{
    const bool was = pressed_;
    pressed_ = following_ = false;
    return was;
}
