#pragma once
// The program entry of zirastation without the message loop: the start-up checks, then the start window.
#include "settings/entrychecks.h"

#include <QString>
#include <functional>

// Refuses the start (showRefusal gets text 10 or 11; the result is 1) or creates and shows the start
// window fmSplash (result 0: the caller runs the message loop).
int StartWorkstation(const IUserIdentity &identity, const IScreenInfo &screen,
                     const std::function<void(const QString &)> &showRefusal);
