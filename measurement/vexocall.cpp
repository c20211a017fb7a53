/*
 * Turns a nonzero library result into an exception whose text is read from errmsg() at that
 * moment, a null text counting as empty.
 */
#include "measurement/vexocall.h"

#include "settings/oserror.h"

QString VexoErrorText()
{
    const char *text = errmsg();
    return QStringLiteral("VEXO:") + QString::fromLocal8Bit(text ? text : "");
}

void VexoCheck(int result)
{
    if (result != 0)
        throw EOSError(VexoErrorText());
}

void VexoResample288(float *out288x288, const float *grid, int width, int height)
{
    VexoCheck(vexo_resample(out288x288, 288, 288, grid, width, height));
}
