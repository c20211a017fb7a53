/*
 * Turns the code of a failed file operation into a message and throws it as an exception. For a
 * save, named picks the kind: EFileError through RaiseFileErrorText, or EFileNotOnDisk.
 * SaveTellingUnconfirmed catches just the latter, so the exception's type decides whether its
 * caller goes on.
 */
#include "settings/fileerror.h"

#include "platform/filecopy.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"

namespace {
constexpr int kFileNotOnDisk = 30632; // "The file %s was written, but the disk did not confirm ..."
} // namespace

void RaiseFileErrorText(int textId, const QString &path, int code)
{
    // The first line as RaiseOSErrorText makes it.
    QString text = LoadText(textId);
    // Replaced by position, so a "%" inside the path is never read as a placeholder.
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, path);
    const QString reason = SystemErrorReason(code);
    throw EFileError(text + QLatin1Char('\n') + reason, path, reason);
}

QString SaveFailureText(int textId, const QString &path, bool named, int code)
{
    const QString text = FormatNumberedText(LoadText(named ? kFileNotOnDisk : textId), {path});
    return code == 0 ? text : text + QLatin1Char('\n') + SystemErrorReason(code);
}

void RaiseSaveFailure(int textId, const QString &path, bool named, int code)
{
    if (!named)
        RaiseFileErrorText(textId, path, code);
    throw EFileNotOnDisk(SaveFailureText(textId, path, true, code), path, SystemErrorReason(code));
}

void UpdateProfileFile(const CIniFile &ini)
{
    // Stays 0 unless UpdateFile reports a failed flush; an exception from UpdateFile passes
    // straight through.
    int notFlushed = 0;
    ini.UpdateFile(&notFlushed);
    if (notFlushed != 0)
        RaiseSaveFailure(157, ini.Path(), true, notFlushed);
}

bool SaveTellingUnconfirmed(const std::function<void()> &save)
{
    try {
        save();
        return true;
    } catch (const EFileNotOnDisk &e) {
        ShowMessageBox(e.Text);
        return false;
    }
}
