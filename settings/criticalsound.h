#pragma once
// The system's critical-stop sound, played where an entry is refused and reset (out-of-range values of
// the display dialogs, dates and thresholds of the report criteria). Tests replace it to count the sounds.
#include <functional>

// The sound in use: QApplication::beep() unless replaced; an empty function plays nothing.
std::function<void()> &CriticalStopSound();
// Plays it once, returning at once.
void PlayCriticalStop();
