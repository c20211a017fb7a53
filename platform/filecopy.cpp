#include "platform/filecopy.h"

#include "platform/filecalls.h"
#include "platform/ini.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

QString SystemErrorText(int code)
{
    if (code == 0)
        return SystemErrorReason(code);
    return QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(SystemErrorReason(code));
}

QString SystemErrorReason(int code)
{
    if (code == 0)
        return QStringLiteral("A call to an OS function failed");
    return QString::fromLocal8Bit(std::strerror(code));
}

void RaiseSystemError(int code)
{
    throw EOSError(SystemErrorText(code));
}

void ClearReadOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        RaiseSystemError(errno);
    // A file system without permission bits (FAT) refuses the change: the copy then replaces the file
    // by a rename, which the folder's own permissions allow.
    if ((st.st_mode & S_IWUSR) == 0 && ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) != 0 &&
        !FileSystemLacksIt(errno))
        RaiseSystemError(errno);
}

void CopyFileReplacing(const QString &source, const QString &target)
{
    CCopyBatch batch;
    if (const int err = batch.Add(source, target))
        RaiseSystemError(err);
    batch.Finish();
    if (!batch.TakeFailures().isEmpty())
        RaiseSystemError(batch.LastError());
}

bool IsNoSpaceError(int err) { return err == ENOSPC || err == EDQUOT; }

long long MBStillNeeded(const QString &destination, long long bytes)
{
    struct statvfs fs {};
    long long free = 0;
    if (::statvfs(QFile::encodeName(destination).constData(), &fs) == 0)
        free = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    constexpr long long MB = 1024 * 1024;
    // At least one: the file that did not fit needs more than there is.
    return std::max(1LL, (bytes - free + MB - 1) / MB);
}


namespace {
TCopyStepHook g_stepHook = nullptr;

void Reached(TCopyStep step)
{
    if (g_stepHook)
        g_stepHook(step);
}

// The folder part of a path ("." for a bare name).
QByteArray FolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// File systems of a local disk whose syncfs writes every dirty file and name of it to the medium. A FUSE
// file system (its own process holds the data) and a network one may not pass it on: there each file is
// flushed by its own fsync.
bool SyncfsReachesTheMedium(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x4d44:     // FAT (vfat, msdos)
    case 0x2011BAB0: // exFAT
    case 0x7366746e: // ntfs3
    case 0x5346544e: // ntfs
    case 0xF2F52010: // f2fs
    case 0x3153464a: // jfs
    case 0x52654973: // reiserfs
    case 0x482b:     // hfsplus
    case 0x15013346: // udf
    case 0x01021994: // tmpfs (nothing to write)
        return true;
    default:
        return false;
    }
}

// Fewer files than this on one file system are flushed one by one: cheaper than flushing everything else
// the file system holds unwritten.
constexpr size_t kSyncfsFrom = 4;

int Fsync(int fd)
{
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}
} // namespace

TCopyStepHook SetCopyStepHook(TCopyStepHook hook)
{
    const TCopyStepHook old = g_stepHook;
    g_stepHook = hook;
    return old;
}

CCopyBatch::~CCopyBatch()
{
    Commit();
    for (const int fd : FSyncFds)
        ::close(fd);
}

int CCopyBatch::Add(const QString &source, const QString &target, bool readOnlyStays)
{
    return Write(source, nullptr, target, true, readOnlyStays);
}

int CCopyBatch::AddBytes(const QByteArray &bytes, const QString &target, bool throughLinks)
{
    return Write(QString(), &bytes, target, throughLinks, false);
}

void CCopyBatch::FolderMade(const QString &folder)
{
    QByteArray path = FileNameBytes(folder);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    FFoldersMade.insert(path);
}

int CCopyBatch::Write(const QString &source, const QByteArray *bytes, const QString &target, bool throughLinks,
                      bool readOnlyStays)
{
    QByteArray path = FileNameBytes(target);
    struct stat old {};
    bool exists = ::lstat(path.constData(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode) && throughLinks) {
        // A link at the target is saved through: its final target gets the copy and the link stays.
        path = ReplacementTarget(path);
        exists = ::lstat(path.constData(), &old) == 0;
    }
    const bool replacesFile = exists && S_ISREG(old.st_mode);
    if (readOnlyStays && replacesFile && (old.st_mode & S_IWUSR) == 0)
        return kReadOnlyTarget;
    if (FPendingTargets.contains(path))
        Commit(); // the same name twice: the later copy wins, as one after the other would
    int in = -1;
    struct stat st {};
    if (!bytes) {
        RegularFileStatus status;
        in = OpenRegularFileDescriptor(AT_FDCWD, FileNameBytes(source).constData(), status, &st);
        if (in < 0)
            return status == RegularFileStatus::NotRegular ? EINVAL : status == RegularFileStatus::Missing ? ENOENT
                                                                                                         : (errno ? errno : EIO);
    }
    TPending p;
    p.Temp = SaveTempPattern(path);
    p.Target = path;
    p.Source = source;
    // Locked while the copy holds it: a later scan of the folder removes it only once no one holds it.
    p.Fd = CreateLockedFile(p.Temp);
    if (p.Fd < 0) {
        const int err = errno ? errno : EIO;
        if (in >= 0)
            ::close(in);
        return err;
    }
    auto failed = [&](int err) {
        if (in >= 0)
            ::close(in);
        ::close(p.Fd);
        ::unlink(p.Temp.constData());
        return err ? err : EIO;
    };
    // An existing regular file's permission bits go to the new one, a new file gets those the umask allows;
    // a file system without them keeps its own.
    if (FMask < 0) {
        FMask = int(::umask(0));
        ::umask(mode_t(FMask));
    }
    if (!SetPermissionBits(p.Fd, replacesFile ? old.st_mode & 07777 : 0666 & ~mode_t(FMask)))
        return failed(errno);
    long long written = 0;
    if (bytes) {
        // Every byte is checked: a short write (full disk, size limit) must not become the new file.
        if (!WriteAllBytes(p.Fd, bytes->constData(), bytes->size()))
            return failed(errno);
        written = bytes->size();
    } else {
        // The file as long as it was when opened (one that shrinks meanwhile ends at its end).
        const long long size = st.st_size;
        if (size > 0 && FBuffer.isEmpty())
            FBuffer.resize(1 << 20);
        while (written < size) {
            const ssize_t n = ::read(in, FBuffer.data(), size_t(std::min<long long>(FBuffer.size(), size - written)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return failed(errno);
            if (n == 0)
                break;
            if (!WriteAllBytes(p.Fd, FBuffer.constData(), n))
                return failed(errno);
            written += n;
        }
        ::close(in);
        in = -1;
    }
    p.Device = replacesFile ? old.st_dev : FolderDevice(path);
    FPendingTargets.insert(p.Target);
    FPending.push_back(std::move(p));
    FPendingBytes += written;
    if (FPending.size() >= size_t(kGroupFiles) || FPendingBytes >= kGroupBytes)
        Commit();
    return 0;
}

unsigned long long CCopyBatch::FolderDevice(const QByteArray &path)
{
    const QByteArray folder = FolderOf(path);
    const auto known = FFolderDevices.constFind(folder);
    if (known != FFolderDevices.constEnd())
        return *known;
    struct stat st {};
    const unsigned long long device = ::stat(folder.constData(), &st) == 0 ? st.st_dev : 0;
    FFolderDevices.insert(folder, device);
    return device;
}

void CCopyBatch::Fail(const TPending &p, int err)
{
    ::unlink(p.Temp.constData());
    FLastError = err;
    FFailures.append({p.Source.isEmpty() ? FileNameFromBytes(p.Target) : p.Source, SystemErrorReason(err)});
}

void CCopyBatch::Commit()
{
    if (FPending.empty() && FFoldersMade.isEmpty())
        return;
    std::vector<TPending> pending;
    pending.swap(FPending);
    FPendingTargets.clear();
    FPendingBytes = 0;
    std::vector<int> error(pending.size(), 0);
    // 1. The bytes of every temporary on the medium, before any of them gets a name: one syncfs per file
    // system where it reaches the medium, else the temporaries one by one.
    if (!pending.empty())
        Reached(TCopyStep::FlushFiles);
    QSet<unsigned long long> devices;
    for (const TPending &p : pending)
        devices.insert(p.Device);
    for (const unsigned long long device : devices) {
        std::vector<size_t> of;
        for (size_t i = 0; i < pending.size(); ++i)
            if (pending[i].Device == device)
                of.push_back(i);
        if (of.size() >= kSyncfsFrom && SyncfsReachesTheMedium(pending[of.front()].Fd)) {
            int r;
            do
                r = ::syncfs(pending[of.front()].Fd);
            while (r != 0 && errno == EINTR);
            const int err = r == 0 ? 0 : errno;
            for (const size_t i : of)
                error[i] = err;
            if (!FSyncDevices.contains(device)) {
                // The file system is flushed once more when the copy ends (Finish).
                const QByteArray folder = FolderOf(pending[of.front()].Target);
                const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir >= 0) {
                    FSyncDevices.insert(device);
                    FSyncFds.push_back(dir);
                    FSyncFolders.push_back(folder);
                }
            }
        } else {
            for (const size_t i : of)
                error[i] = Fsync(pending[i].Fd);
        }
    }
    // 2. The names, each temporary renamed over its target while still held.
    QSet<QByteArray> folders;
    for (size_t i = 0; i < pending.size(); ++i) {
        const TPending &p = pending[i];
        if (!error[i]) {
            Reached(TCopyStep::Rename);
            if (FileRename(p.Temp.constData(), p.Target.constData()) != 0)
                error[i] = errno ? errno : EIO;
        }
        ::close(p.Fd); // the lock goes with it
        if (error[i]) {
            Fail(p, error[i]);
        } else {
            ++FCommitted;
            folders.insert(FolderOf(p.Target));
        }
    }
    // 3. Each folder that got names, and the folders that hold the folders made, flushed once.
    for (const QByteArray &made : std::as_const(FFoldersMade))
        folders.insert(FolderOf(made));
    FFoldersMade.clear();
    for (const QByteArray &folder : std::as_const(folders)) {
        Reached(TCopyStep::FlushFolder);
        if (!FlushFolderOf(folder + "/.")) { // the names given there may not be on the disk
            FLastError = errno ? errno : EIO;
            FFailures.append({FileNameFromBytes(folder), SystemErrorReason(FLastError)});
        }
    }
}

void CCopyBatch::Finish()
{
    Commit();
    if (FSyncFds.empty())
        return;
    Reached(TCopyStep::FlushFileSystem);
    for (size_t i = 0; i < FSyncFds.size(); ++i) {
        int r;
        do
            r = ::syncfs(FSyncFds[i]);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            FLastError = errno;
            FFailures.append({FileNameFromBytes(FSyncFolders[i]), SystemErrorReason(FLastError)});
        }
        ::close(FSyncFds[i]);
    }
    FSyncFds.clear();
    FSyncFolders.clear();
    FSyncDevices.clear();
}

QList<TCopyFailure> CCopyBatch::TakeFailures()
{
    QList<TCopyFailure> out;
    out.swap(FFailures);
    return out;
}

void EmptyFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || info.isSymLink())
        return;
    QDir dir(folder);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(name);
        const QFileInfo e(path);
        if (e.isDir() && !e.isSymLink())
            QDir(path).removeRecursively();
        else
            ::unlink(QFile::encodeName(path).constData());
    }
}

QString CopyFailureReason(const QString &errorText)
{
    const QStringList lines = errorText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? errorText.trimmed() : lines.last().trimmed();
}

QString FailedFileLine(const QString &path, const QString &reason)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}
