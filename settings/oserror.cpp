/*
 * Throws a numbered text as EOSError; one without %s goes out unchanged, arg unused.
 */
#include "settings/oserror.h"

#include "settings/Ucommon.h"

void RaiseOSErrorText(int textId, const QString &arg)
{
    QString text = LoadText(textId);
    const int at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, arg);
    throw EOSError(text);
}
