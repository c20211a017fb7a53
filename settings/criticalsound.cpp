/*
 * Holds one process-wide function behind a reference, so assigning through it changes every later
 * play.
 */
#include "settings/criticalsound.h"

#include <QApplication>

std::function<void()> &CriticalStopSound()
{
    static std::function<void()> sound = [] { QApplication::beep(); };
    return sound;
}

void PlayCriticalStop()
{
    if (CriticalStopSound())
        CriticalStopSound()();
}
