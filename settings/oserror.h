#pragma once
// EOSError (platform/oserror.h) and the raising of numbered error texts.
#include "platform/oserror.h"

// Formats a numbered text with one argument in the place of its first %s and throws it.
[[noreturn]] void RaiseOSErrorText(int textId, const QString &arg);
