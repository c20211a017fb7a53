#include "platform/filecopy.h"

#include "platform/filecalls.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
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
    case 0x794c7630: // overlayfs: its syncfs is one of the upper layer's file system, where it writes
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

// The permission bits mode with the group's and others' reading and writing taken away where the source's
// bits (source) lack them: a copy is never open to more accounts than its source.
mode_t NoWiderThan(mode_t mode, mode_t source) { return mode & ~(~source & 0066); }

// Whether err says the kernel cannot copy between these two files itself (the bytes then pass through the
// program): another file system, one without the call, a file it does not copy.
bool KernelCopyNotOffered(int err)
{
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

// Copies size bytes from in to out, each from its own offset: by the kernel where it can, else through
// buffer. 0, or the error number (ENOSPC for a write that wrote nothing). A source that ends sooner (it
// shrank meanwhile) ends the copy there.
int CopyBytes(int in, int out, long long size, QByteArray &buffer)
{
    long long done = 0;
    bool kernel = true;
    while (done < size) {
        if (kernel) {
            const ssize_t n = FileCopyRange(in, out, size_t(std::min<long long>(size - done, 1ll << 30)));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && !KernelCopyNotOffered(errno))
                return errno ? errno : EIO;
            kernel = false; // nothing copied, or not offered: read and write the rest here
            continue;
        }
        if (buffer.isEmpty())
            buffer.resize(1 << 20);
        const ssize_t n = ::read(in, buffer.data(), size_t(std::min<long long>(buffer.size(), size - done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno ? errno : EIO;
        if (n == 0)
            break;
        if (!WriteAllBytes(out, buffer.constData(), n))
            return errno ? errno : EIO;
        done += n;
    }
    return 0;
}

// Whether err (from opening a file) says that this process has no descriptor left (or the system none).
bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Descriptors kept free beside a group's temporaries: the copy's source, its folder flushes, and what the
// rest of the program (other threads) opens meanwhile.
constexpr long long kDescriptorsKeptFree = 64;

// How many temporaries a group may hold open: its bound, or fewer where the descriptor limit (the soft
// RLIMIT_NOFILE, less those open now and kDescriptorsKeptFree) leaves less room; at least one.
int GroupFilesWithinDescriptorLimit(int bound)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return bound;
    long long open = 0;
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(fds))
            open += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(fds);
    } else {
        open = 32; // a guess of the usual few
    }
    const long long room = static_cast<long long>(limit.rlim_cur) - open - kDescriptorsKeptFree;
    return int(std::clamp<long long>(room, 1, bound));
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
    if (FGroupFiles == 0)
        FGroupFiles = GroupFilesWithinDescriptorLimit(kGroupFiles);
    // Out of descriptors all the same (the rest of the program opened more): the group is named now,
    // which closes its temporaries, and the file is opened again.
    auto opened = [this](const auto &open) {
        int fd = open();
        if (fd < 0 && OutOfDescriptors(errno) && !FPending.empty()) {
            Commit();
            FGroupFiles = std::max(1, FGroupFiles / 2);
            fd = open();
        }
        return fd;
    };
    int in = -1;
    struct stat st {};
    if (!bytes) {
        const QByteArray from = FileNameBytes(source);
        RegularFileStatus status = RegularFileStatus::Failed;
        in = opened([&] { return OpenRegularFileDescriptor(AT_FDCWD, from.constData(), status, &st); });
        if (in < 0)
            return status == RegularFileStatus::NotRegular ? EINVAL : status == RegularFileStatus::Missing ? ENOENT
                                                                                                         : (errno ? errno : EIO);
    }
    // The permission bits: those of the regular file replaced, else those the umask allows; for a copy
    // never the group's or others' reading or writing that its source does not grant. A new file is made
    // with them; a replaced one's that differ are given after. A file system without them keeps its own.
    if (FMask < 0) {
        FMask = int(::umask(0));
        ::umask(mode_t(FMask));
    }
    const mode_t sourceBits = bytes ? mode_t(07777) : st.st_mode & 07777;
    const mode_t made = NoWiderThan(0666, sourceBits) & ~mode_t(FMask);
    const mode_t wanted = replacesFile ? NoWiderThan(old.st_mode & 07777, sourceBits) : made;
    TPending p;
    p.Target = path;
    p.Source = source;
    // Locked while the copy holds it: a later scan of the folder removes it only once no one holds it.
    struct stat temp {};
    p.Fd = opened([&] {
        p.Temp = SaveTempPattern(path);
        return CreateLockedFile(p.Temp, LockRefused::Unlocked, NoWiderThan(0666, sourceBits), &temp);
    });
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
    if (wanted != made && !SetPermissionBits(p.Fd, wanted))
        return failed(errno);
    long long written = 0;
    if (bytes) {
        // Every byte is checked: a short write (full disk, size limit) must not become the new file.
        if (!WriteAllBytes(p.Fd, bytes->constData(), bytes->size()))
            return failed(errno);
        written = bytes->size();
    } else {
        // The file as long as it was when opened (one that shrinks meanwhile ends at its end).
        if (const int err = CopyBytes(in, p.Fd, st.st_size, FBuffer))
            return failed(err);
        written = st.st_size;
        ::close(in);
        in = -1;
        // The source's times, after the last write: the copy of a measurement of 2020 is of 2020 too.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(p.Fd, times) != 0 && !FileSystemLacksIt(errno))
            return failed(errno);
    }
    p.Device = temp.st_dev;
    FPendingTargets.insert(p.Target);
    FPending.push_back(std::move(p));
    FPendingBytes += written;
    if (FPending.size() >= size_t(FGroupFiles) || FPendingBytes >= kGroupBytes)
        Commit();
    return 0;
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
