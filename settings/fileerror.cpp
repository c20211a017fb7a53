#include "settings/fileerror.h"

#include "platform/filecopy.h"
#include "settings/Ucommon.h"

void RaiseFileErrorText(int textId, const QString &path, int code)
{
    // The first line as RaiseOSErrorText makes it.
    QString text = LoadText(textId);
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, path);
    const QString reason = SystemErrorReason(code);
    throw EFileError(text + QLatin1Char('\n') + reason, path, reason);
}
