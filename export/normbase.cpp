#include "export/normbase.h"

#include "export/copying.h"
#include "measurement/measurementfile.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/copyoutcome.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int NameOffset = 12, NameSize = 98, CodeOffset = 117, CodeSize = 12;

// Opens a plain file for reading without ever blocking on a FIFO; -1 when it is none or cannot be opened.
int OpenPlainFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 ReadFully(int fd, char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}
} // namespace

int ReadNormCodeNumber(const QString &path)
{
    const int fd = OpenPlainFile(path);
    try {
        if (fd < 0)
            RaiseOSErrorText(158, path);
        if (::lseek(fd, CodeOffset, SEEK_SET) != CodeOffset)
            RaiseOSErrorText(159, path);
        char code[CodeSize];
        if (ReadFully(fd, code, CodeSize) != CodeSize)
            RaiseOSErrorText(160, path);
        ::close(fd);
        if (code[0] != 'N')
            return 0;
        // An optional sign and the digits that follow, within the field.
        int i = 1;
        bool negative = false;
        if (i < CodeSize && (code[i] == '-' || code[i] == '+'))
            negative = code[i++] == '-';
        qint64 value = 0;
        bool digits = false;
        for (; i < CodeSize && code[i] >= '0' && code[i] <= '9'; ++i) {
            digits = true;
            value = std::min<qint64>(value * 10 + (code[i] - '0'), qint64(1) << 32);
        }
        if (!digits)
            return 0;
        value = negative ? -value : value;
        return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
    } catch (const EOSError &e) {
        if (fd >= 0)
            ::close(fd);
        ShowMessageBox(e.Text);
        return 0;
    }
}

int MaxNormCodeNumber(const QString &normBase)
{
    if (normBase.isEmpty() || !QFileInfo(normBase).isDir()) {
        ShowMessageBox(LoadText(133));
        return 0;
    }
    int best = 0;
    const QDir dir(normBase);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        if (name.endsWith(QLatin1String(".tdb"), Qt::CaseInsensitive))
            best = std::max(best, ReadNormCodeNumber(dir.filePath(name)));
    return best;
}

QByteArray AnonymisedForNorm(QByteArray m, int number)
{
    std::fill(m.begin() + NameOffset, m.begin() + NameOffset + NameSize, '\0');
    std::fill(m.begin() + CodeOffset, m.begin() + CodeOffset + CodeSize, '\0');
    // "N" and any 32-bit number with its zero byte fit in the 12-byte field.
    const QByteArray code = QByteArray("N") + QByteArray::number(number);
    std::copy(code.begin(), code.begin() + std::min<qsizetype>(code.size(), CodeSize - 1), m.begin() + CodeOffset);
    return m;
}

namespace {
// AddToNormBase, the copy written into batch when one is given (its number the one after *last, which it
// then holds); full is set, without a word, when the disk is full.
bool AddOne(const QString &source, const QString &normBase, CCopyBatch *batch, int *last, bool *full)
{
    const QString target = QDir(normBase).filePath(QFileInfo(source).fileName());
    if (QFileInfo::exists(target) && AskQuestion(LoadText(154)) != 1)
        return false;
    const int k = last && *last >= 0 ? *last : MaxNormCodeNumber(normBase);
    if (last)
        *last = k; // the norm base is read once per command, also when this copy fails
    try {
        QByteArray bytes(qsizetype(kMeasurementFileSize), '\0');
        const int fd = OpenPlainFile(source);
        if (fd < 0)
            RaiseOSErrorText(156, source);
        const qint64 got = ReadFully(fd, bytes.data(), bytes.size());
        ::close(fd);
        if (got != bytes.size())
            RaiseOSErrorText(156, source);
        const int number = k < INT_MAX ? k + 1 : k;
        bytes = AnonymisedForNorm(bytes, number);
        if (QFileInfo::exists(target) && !QFileInfo(target).isSymLink())
            ClearReadOnly(target);
        // A file of the norm base: a link there is replaced, never written through.
        if (!batch) {
            bool named = false;
            if (!ReplaceArchiveFileContents(target, bytes, &named)) {
                if (!named)
                    RaiseOSErrorText(157, target);
                // In the norm base under its name; its folder's flush failed.
                const QString reason = SystemErrorReason(errno);
                ShowMessageBox(
                    UnconfirmedCopyText(QList<TCopyFailure>{TCopyFailure{target, reason}}, normBase, kNormNotConfirmedText));
            }
        } else {
            if (const int err = batch->AddBytes(bytes, target, false)) {
                if (IsNoSpaceError(err) && full) {
                    *full = true;
                    return false;
                }
                errno = err;
                RaiseOSErrorText(157, target);
            }
        }
        if (last)
            *last = number;
        return true;
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
        return false;
    }
}
} // namespace

bool AddToNormBase(const QString &source, const QString &normBase)
{
    return AddOne(source, normBase, nullptr, nullptr, nullptr);
}

TNormBaseAdder::~TNormBaseAdder()
{
    try {
        Finish();
    } catch (...) {
    }
}

bool TNormBaseAdder::Add(const QString &source)
{
    if (!FNoSpace.Full && AddOne(source, FNormBase, &FBatch, &FLast, &FNoSpace.Full))
        return true;
    if (FNoSpace.Full) {
        ++FNoSpace.NotCopied;
        FNotCopiedBytes += qint64(kMeasurementFileSize);
    }
    return false;
}

void TNormBaseAdder::Finish()
{
    if (FFinished)
        return;
    FFinished = true;
    FBatch.Finish();
    if (FNoSpace.Full) {
        FNoSpace.Copied = FBatch.Committed();
        FNoSpace.BytesNeeded = BytesStillNeeded(FNormBase, FNotCopiedBytes);
    }
    // One message for all, in the norm base's words: a full disk, the copies that failed (each the norm
    // base's file), those not confirmed stored.
    const QString text =
        CopyOutcomeText({FBatch.TakeFailures(), FBatch.TakeUnconfirmed(), FNoSpace, FNormBase}, TCopyWords::NormBase);
    if (!text.isEmpty())
        ShowMessageBox(text);
}
