#include "reports/protocolsave.h"

#include "platform/regularfile.h"
#include "reports/protocolfile.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <QCryptographicHash>

namespace {
QByteArray Digest(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }
} // namespace

TProtocolFileState ProtocolFileStateOf(const QString &path, const QByteArray &bytes)
{
    return {path, true, Digest(bytes), bytes};
}

bool SaveProtocolFileChecked(const QString &path, const QByteArray &bytes, TProtocolFileState &state, bool overwrite)
{
    if (path.isEmpty())
        throw EOSError(FormatNumberedText(LoadText(157), {path}));
    CFileReplaceLock lock;
    const RegularFileStatus status = lock.AcquireForSave(FileNameBytes(path));
    if (status == RegularFileStatus::Busy)
        throw EOSError(FormatNumberedText(LoadText(30292), {path}));
    // A file this user may not write (another account's, a read-only mark) takes no lock that keeps a
    // second saver out, and is never replaced: the page keeps its entries.
    if (status == RegularFileStatus::Failed)
        RaiseFileErrorText(157, path, errno);
    if (!overwrite) {
        const bool known = state.Path == path;
        bool unchanged;
        if (status == RegularFileStatus::Missing) {
            unchanged = !known || !state.Exists;
        } else {
            // A file that cannot be read whole is no longer the one read either.
            QByteArray now;
            unchanged = known && state.Exists && status == RegularFileStatus::Opened &&
                        ReadWholeFile(lock.Handle(), now, kProtocolMaxBytes) && Digest(now) == state.Digest;
        }
        if (!unchanged)
            return false;
    }
    try {
        WriteProtocolFile(path, bytes);
    } catch (const EFileNotOnDisk &) {
        // The new version has its name: the next save replaces it without a question.
        state = ProtocolFileStateOf(path, bytes);
        throw;
    }
    state = ProtocolFileStateOf(path, bytes);
    return true;
}

bool FollowMovedProtocol(TProtocolFileState &state, const QString &path, const QString &codeField)
{
    if (state.Path.isEmpty() || !state.Exists || path.isEmpty())
        return false;
    const std::optional<QByteArray> moved = ProtocolWithCode(state.Bytes, codeField);
    if (!moved)
        return false;
    QByteArray now;
    try {
        now = ReadProtocolFile(path);
    } catch (const EOSError &) {
        return false;
    }
    if (now != *moved)
        return false;
    state = ProtocolFileStateOf(path, now);
    return true;
}
