#pragma once
// The programs' side of the reconstruction library: every nonzero result of a vexo call becomes the
// operating-system-error exception "VEXO:" followed directly by the library's errmsg() text.
#include <QString>

#include "platform/vexo/vexo.h"

// "VEXO:" + the library's last error text.
QString VexoErrorText();

// Throws EOSError(VexoErrorText()) when result is not 0.
void VexoCheck(int result);

// Calls fn(args...) and throws on a nonzero result, e.g. VexoCall(vexo_get_flags, handle, flags, 324, 0).
template <typename Fn, typename... Args>
void VexoCall(Fn fn, Args... args)
{
    VexoCheck(fn(args...));
}

// Stretches a width x height grid (36, 72 or 18 square) to the 288 x 288 pictures; throws like VexoCheck.
void VexoResample288(float *out288x288, const float *grid, int width, int height);
