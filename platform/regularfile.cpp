#include "platform/regularfile.h"

#include "platform/filelock.h"

#include "platform/filecalls.h"
#include "platform/stalefiles.h"

#include <QFile>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// name (below dirFd, links followed) opened with access when it is a regular file. O_NONBLOCK: opening a
// FIFO without a writer, or a device, returns at once; it changes nothing for a regular file's reads and
// stays set.
int OpenCheckedRegular(int dirFd, const char *name, int access, RegularFileStatus &status, struct stat *seen)
{
    int fd;
    do
        fd = ::openat(dirFd, name, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A folder refuses to be opened for writing: it is no regular file all the same.
        status = errno == ENOENT || errno == ENOTDIR ? RegularFileStatus::Missing
                 : errno == EISDIR                   ? RegularFileStatus::NotRegular
                                                     : RegularFileStatus::Failed;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        status = RegularFileStatus::NotRegular;
        return -1;
    }
    status = RegularFileStatus::Opened;
    if (seen)
        *seen = st;
    return fd;
}
} // namespace

int OpenRegularFileDescriptor(int dirFd, const char *name, RegularFileStatus &status, struct stat *seen)
{
    return OpenCheckedRegular(dirFd, name, O_RDONLY, status, seen);
}

RegularFileStatus OpenRegularFile(QFile &file, const QString &path)
{
    RegularFileStatus status;
    const int fd = OpenRegularFileDescriptor(AT_FDCWD, FileNameBytes(path).constData(), status);
    if (fd < 0)
        return status;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return RegularFileStatus::Failed;
    }
    return RegularFileStatus::Opened;
}

QByteArray ReplacementTarget(const QByteArray &path)
{
    QByteArray target = path;
    // A chain of links ends within the kernel's own limit, else the path is left to fail on its own.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(target.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        QByteArray link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.constData(), link.data(), size_t(link.size()));
        if (n <= 0 || n >= link.size())
            return target;
        link.truncate(n);
        if (!link.startsWith('/')) {
            const qsizetype slash = target.lastIndexOf('/');
            link.prepend(slash < 0 ? QByteArray() : target.left(slash + 1));
        }
        target = link;
    }
    return path;
}

CSaveTemp::~CSaveTemp()
{
    if (Fd < 0)
        return;
    // Removed while still locked: no scan ever sees it unlocked.
    const int err = errno;
    ::unlink(Temp.constData());
    ::close(Fd);
    errno = err;
}

bool CSaveTemp::Create(const QByteArray &path)
{
    Target = path;
    // A file this user may not write is never replaced, though the rename needs only its folder: its
    // owner kept it from us (another account's file in a shared folder, a read-only mark).
    struct stat st {};
    Replaces = ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
    OldMode = st.st_mode;
    if (Replaces && ::access(path.constData(), W_OK) != 0)
        return false;
    Temp = SaveTempPattern(path);
    // Locked while it is written: a later scan of the folder removes it only once no one holds it.
    Fd = CreateLockedFile(Temp);
    return Fd >= 0;
}

bool CSaveTemp::Publish(bool *named)
{
    if (named)
        *named = false;
    if (Fd < 0) {
        errno = EBADF;
        return false;
    }
    // An existing regular file's permission bits go to the new one; a link at the path is replaced, so
    // its target's bits are not taken. A file system without permission bits (FAT) keeps its own.
    struct stat old {};
    old.st_mode = OldMode;
    bool ok = SetNewFilePermissionBits(Fd, Replaces ? &old : nullptr);
    ok = ok && FileFsync(Fd) == 0;
    int err = ok ? 0 : errno;
    // Closed before the rename, its error checked: a network file system tells a lost write at the close.
    const int fd = Fd;
    Fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && FileRename(Temp.constData(), Target.constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(Temp.constData());
        errno = err;
        return false;
    }
    if (named)
        *named = true;
    // The new version's name, on the disk before the save is told done: a failed flush fails the save
    // (the new version has its name, but may not keep it through a power cut).
    return FlushFolderOf(Target);
}

bool ReplaceFileWith(const QByteArray &path, const TFileWriter &write, bool *created, bool *named)
{
    if (named)
        *named = false;
    CSaveTemp temp;
    const bool made = temp.Create(path);
    if (created)
        *created = made;
    if (!made)
        return false;
    // Every byte is checked: a short write (full disk, size limit) must not become the new file.
    if (!write(temp.Handle()))
        return false;
    return temp.Publish(named);
}

bool ReplaceFileBytes(const QByteArray &path, const QByteArray &bytes, bool *created, bool *named)
{
    return ReplaceFileWith(
        path, [&bytes](int fd) { return WriteAllBytes(fd, bytes.constData(), bytes.size()); }, created, named);
}

CFileReplaceLock::~CFileReplaceLock()
{
    if (Fd >= 0)
        ::close(Fd); // releases the lock
}

namespace {
std::atomic<long long> g_saveLockWaitMs{5000};
QMutex g_noticeMutex;
TLockWaitNotice g_notice;

void TellLockWait(bool waiting)
{
    TLockWaitNotice notice;
    {
        QMutexLocker lock(&g_noticeMutex);
        notice = g_notice;
    }
    if (notice)
        notice(waiting);
}

// Tells the notice once the wait has begun, and again when it ends however it ends.
class TLockWait {
public:
    TLockWait() = default;
    TLockWait(const TLockWait &) = delete;
    TLockWait &operator=(const TLockWait &) = delete;
    ~TLockWait()
    {
        if (Told)
            TellLockWait(false);
    }
    void Begin()
    {
        if (!Told)
            TellLockWait(Told = true);
    }

private:
    bool Told = false;
};

// The regular file at path (links followed) open for writing, for the lock of a save: only the write lock
// excludes every other save. A file this user may not write (another account's, a read-only mark, a
// read-only file system) fails here with the system's reason (EACCES, EPERM, EROFS): a read lock would
// let a second such saver through, and the rename that follows, which needs only the folder, would
// replace a file its owner kept from us. Never waits for a FIFO's writer or a device.
int OpenForLock(const QByteArray &path, RegularFileStatus &status)
{
    return OpenCheckedRegular(AT_FDCWD, path.constData(), O_RDWR, status, nullptr);
}

// Takes the lock on fd: without a bound it blocks; with one it tries again every few milliseconds until
// the deadline. 0 when locked, else the error (EWOULDBLOCK: still held at the deadline).
int LockWithin(int fd, std::optional<std::chrono::steady_clock::time_point> deadline, TLockWait &wait)
{
    for (;;) {
        const int err = LockWholeFile(fd, !deadline);
        if (err == 0)
            return 0;
        if (!deadline || !IsLockHeldError(err) || std::chrono::steady_clock::now() >= *deadline)
            return err;
        wait.Begin();
        const struct timespec pause {0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}
} // namespace

std::chrono::milliseconds CFileReplaceLock::SaveLockWait() { return std::chrono::milliseconds(g_saveLockWaitMs.load()); }

std::chrono::milliseconds CFileReplaceLock::SetSaveLockWait(std::chrono::milliseconds bound)
{
    return std::chrono::milliseconds(g_saveLockWaitMs.exchange(bound.count()));
}

TLockWaitNotice SetLockWaitNotice(TLockWaitNotice notice)
{
    QMutexLocker lock(&g_noticeMutex);
    TLockWaitNotice old = std::move(g_notice);
    g_notice = std::move(notice);
    return old;
}

RegularFileStatus CFileReplaceLock::Acquire(const QByteArray &path) { return Acquire(path, std::nullopt); }

RegularFileStatus CFileReplaceLock::Acquire(const QByteArray &path, std::chrono::milliseconds bound)
{
    return Acquire(path, std::optional(std::chrono::steady_clock::now() + bound));
}

RegularFileStatus CFileReplaceLock::Acquire(const QByteArray &path,
                                            std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
    TLockWait wait;
    for (;;) {
        RegularFileStatus status;
        const int fd = OpenForLock(path, status);
        if (fd < 0)
            return status;
        const int err = LockWithin(fd, deadline, wait);
        struct stat held {};
        if (err != 0 || ::fstat(fd, &held) != 0) {
            ::close(fd);
            errno = err;
            return IsLockHeldError(err) ? RegularFileStatus::Busy : RegularFileStatus::Failed;
        }
        // The other program may have renamed its file over the path while we waited: lock that one.
        if (StillNamed(AT_FDCWD, path.constData(), fd, true)) {
            Fd = fd;
            return RegularFileStatus::Opened;
        }
        ::close(fd);
    }
}

bool ReadWholeFile(int fd, QByteArray &out, long long limit)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > limit)
        return false;
    out.resize(qsizetype(st.st_size));
    return ReadFileAt(fd, 0, out.data(), st.st_size) == st.st_size;
}

TFileStamp FileStampOf(const QByteArray &path)
{
    TFileStamp stamp;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return stamp;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

long long ReadFileAt(int fd, long long offset, void *to, long long size)
{
    long long done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char *>(to) + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}
