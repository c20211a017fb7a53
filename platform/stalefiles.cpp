#include "platform/stalefiles.h"

#include "platform/filecalls.h"
#include "platform/filelock.h"
#include "platform/filenames.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <random>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

bool StillNamed(int dirFd, const char *name, int fd, bool followLinks)
{
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dirFd, name, &named, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

namespace {

// How many fresh names a new locked file tries when another program seized the one made.
constexpr int kNameTries = 16;
// How many names are tried when each one made is taken already (as mkstemp does).
constexpr int kTakenTries = 1000;

// Fills the last six characters of pattern ("XXXXXX") with letters and digits drawn at random.
void FillName(QByteArray &pattern)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // A child would go on from its parent's draw: each fork counts, and a draw made before it is left.
    static std::atomic<unsigned> forks{0};
    static const bool counted = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }) == 0;
    (void)counted;
    thread_local std::mt19937_64 random{std::random_device{}()};
    thread_local unsigned drawnAfter = forks.load();
    if (drawnAfter != forks.load()) {
        drawnAfter = forks.load();
        random.seed(std::random_device{}());
    }
    uint64_t bits = random();
    for (qsizetype i = pattern.size() - 6; i < pattern.size(); ++i, bits /= 62)
        pattern[i] = kLetters[bits % 62];
}

// A new file of a name made from pattern, opened read-write: the descriptor, or -1 with errno set.
int CreateNamed(QByteArray &pattern, mode_t mode)
{
    const QByteArray shape = pattern;
    for (int attempt = 0; attempt < kTakenTries; ++attempt) {
        pattern = shape;
        FillName(pattern);
        int fd;
        do
            fd = ::open(pattern.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The file open at fd, of status held, is still the one named name in the folder (no one removed it).
bool StillNamedAs(const char *name, const struct stat &held)
{
    struct stat named {};
    return ::fstatat(AT_FDCWD, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

} // namespace

int CreateLockedFile(QByteArray &pattern, LockRefused refused, mode_t mode, struct stat *made)
{
    const QByteArray shape = pattern;
    if (!shape.endsWith("XXXXXX")) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        pattern = shape;
        const int fd = CreateNamed(pattern, mode);
        if (fd < 0)
            return -1;
        // Between the file's creation and its lock another program's scan may open it: it then holds the
        // lock, or it has removed the file as an empty leftover. The file is nobody else's: it goes, and
        // a new name is made. Only a file locked under its own name is handed out.
        const int err = LockWholeFile(fd, false);
        struct stat held {};
        const bool stat = ::fstat(fd, &held) == 0;
        if (made)
            *made = held;
        if (err == 0 && stat && StillNamedAs(pattern.constData(), held))
            return fd;
        if (err != 0 && !IsLockHeldError(err) && refused == LockRefused::Unlocked)
            return fd; // a file system without locks: the age rule alone keeps the file safe
        if (stat && StillNamedAs(pattern.constData(), held))
            ::unlink(pattern.constData());
        ::close(fd);
        if (err != 0 && !IsLockHeldError(err)) {
            errno = err;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

CWriterLock::CWriterLock(int fd)
{
    if (fd >= 0 && LockWholeFile(fd, false) == 0)
        Fd = fd;
}

CWriterLock::~CWriterLock()
{
    Release();
}

void CWriterLock::Release()
{
    if (Fd >= 0)
        UnlockWholeFile(Fd);
    Fd = -1;
}

namespace {

// The regular file name in the folder dirFd, opened and locked without waiting, with no lock of another
// program on it: the descriptor, or -1.
int OpenAndLock(int dirFd, const char *name)
{
    // Open for writing where the file allows it, for the write lock; else for reading, whose read lock
    // still excludes every writer. Never following a link, never waiting for a FIFO.
    int fd;
    do
        fd = ::openat(dirFd, name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EISDIR))
        do
            fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || LockWholeFile(fd, false) != 0) {
        ::close(fd);
        return -1;
    }
    // A read lock is shared: no other program may hold a lock of any kind on the file, a reader's neither.
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || ((mode & O_ACCMODE) == O_RDONLY && LockedElsewhere(fd) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

long long LeftoverAgeIn(int dirFd, long long ageSeconds)
{
    if (ageSeconds != kAgeUnlessLocksSeen)
        return ageSeconds;
    return LocksSeenByEveryWriter(dirFd) ? -1 : kStaleFileAgeSeconds;
}

int LockStaleFile(int dirFd, const char *name, long long ageSeconds)
{
    ageSeconds = LeftoverAgeIn(dirFd, ageSeconds);
    const int fd = OpenAndLock(dirFd, name);
    if (fd < 0)
        return -1;
    // Still the file of that name: one renamed or removed by its writer before it let go of the lock is
    // no leftover.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !StillNamed(dirFd, name, fd)) {
        ::close(fd);
        return -1;
    }
    // Age by the last write (a clock of another workstation ahead of ours makes the file younger). A
    // negative age takes the file at any age: its lock alone tells, and a file written a moment ago may
    // carry a time a tick ahead of time().
    const time_t changed = st.st_mtime;
    const time_t now = ::time(nullptr);
    if (ageSeconds >= 0 && (now < changed || (long long)(now - changed) <= ageSeconds)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsStaleFile(int dirFd, const char *name, long long ageSeconds)
{
    const int fd = LockStaleFile(dirFd, name, ageSeconds);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool IsStaleFile(const QString &folder, const QString &name, long long ageSeconds)
{
    const int dirFd = ::open(FileNameBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    const bool stale = IsStaleFile(dirFd, FileNameBytes(name).constData(), ageSeconds);
    ::close(dirFd);
    return stale;
}

bool RemoveStaleFile(int dirFd, const char *name, long long ageSeconds)
{
    const int fd = LockStaleFile(dirFd, name, ageSeconds);
    if (fd < 0)
        return false;
    // Remove only the file that was checked: a new file put at the name meanwhile stays.
    const bool removed = StillNamed(dirFd, name, fd) && ::unlinkat(dirFd, name, 0) == 0;
    ::close(fd);
    return removed;
}

bool RemoveStaleFile(const QString &folder, const QString &name, long long ageSeconds)
{
    const int dirFd = ::open(FileNameBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    const bool removed = RemoveStaleFile(dirFd, FileNameBytes(name).constData(), ageSeconds);
    ::close(dirFd);
    return removed;
}

QByteArray SaveTempCarried(const QByteArray &target)
{
    // The room a temporary's name leaves its target: all but the leading '.', the mark and six characters.
    constexpr qsizetype room = kLongestFileName - 1 - qsizetype(sizeof kSaveTempMark - 1) - 6;
    if (target.size() <= room)
        return target;
    constexpr qsizetype digits = 16;
    qsizetype keep = room - 1 - digits;
    // Cut before a character's first byte: a UTF-8 continuation byte (10xxxxxx) is never the first kept
    // away. A file system that checks names (vfat with utf8) would refuse half a character.
    while (keep > 0 && (static_cast<unsigned char>(target.at(keep)) & 0xC0) == 0x80)
        --keep;
    return target.left(keep) + '~' + QCryptographicHash::hash(target, QCryptographicHash::Sha256).toHex().left(digits);
}

QByteArray SaveTempPattern(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return (slash < 0 ? QByteArray() : path.left(slash + 1)) + '.' + SaveTempCarried(path.mid(slash + 1)) +
           kSaveTempMark + "XXXXXX";
}

bool SaveTempCarries(const QByteArray &carried, const QByteArray &target)
{
    return !carried.isEmpty() && carried == SaveTempCarried(target);
}

SaveTargetNames SaveTempsOf(const QByteArray &target)
{
    return [carried = SaveTempCarried(target)](const QByteArray &name) { return name == carried; };
}

QByteArray SaveTempTarget(const QByteArray &name)
{
    // "." + at least one character of the target's name + the mark + six letters or digits.
    static const QByteArray mark(kSaveTempMark);
    const qsizetype markAt = name.size() - 6 - mark.size();
    if (markAt < 2 || name.at(0) != '.' || name.mid(markAt, mark.size()) != mark)
        return {};
    for (qsizetype i = name.size() - 6; i < name.size(); ++i) {
        const char c = name.at(i);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return {};
    }
    return name.mid(1, markAt - 1);
}

bool IsSaveTempName(const QByteArray &name, const SaveTargetNames &ours)
{
    const QByteArray target = SaveTempTarget(name);
    return !target.isEmpty() && ours && ours(target);
}

namespace {
// The names of folder's entries that IsSaveTempName takes with ours (regular files or of unknown type).
bool ListSaveTemps(int dirFd, const SaveTargetNames &ours, QList<QByteArray> &found)
{
    return ForEachFolderEntry(dirFd, [&](const char *entry, unsigned char type) {
        const QByteArray name(entry);
        if (IsSaveTempName(name, ours) && (type == DT_REG || type == DT_LNK || type == DT_UNKNOWN))
            found.append(name);
    });
}
} // namespace

int RemoveStaleClaims(const QString &folder, const SaveTargetNames &ours, long long ageSeconds)
{
    const int dirFd = ::open(FileNameBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    QList<QByteArray> temps;
    ListSaveTemps(dirFd, ours, temps);
    ageSeconds = temps.isEmpty() ? ageSeconds : LeftoverAgeIn(dirFd, ageSeconds);
    int removed = 0;
    for (const QByteArray &temp : temps) {
        const QByteArray claim = SaveTempTarget(temp);
        // The temporary: abandoned and whole (not empty); held under its lock while the claim is judged.
        const int tempFd = LockStaleFile(dirFd, temp.constData(), ageSeconds);
        if (tempFd < 0)
            continue;
        struct stat t {};
        const int claimFd = ::fstat(tempFd, &t) == 0 && t.st_size > 0
                                ? LockStaleFile(dirFd, claim.constData(), ageSeconds)
                                : -1;
        struct stat held {};
        // The claim is made after its temporary is written: never older than it.
        if (claimFd >= 0 && ::fstat(claimFd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size == 0 &&
            held.st_mtime >= t.st_mtime && StillNamed(dirFd, claim.constData(), claimFd) &&
            ::unlinkat(dirFd, claim.constData(), 0) == 0)
            ++removed;
        if (claimFd >= 0)
            ::close(claimFd);
        ::close(tempFd);
    }
    ::close(dirFd);
    return removed;
}

namespace {
// An empty regular file of temp's target name lies beside it, made no earlier than it, and temp is not
// empty: what a save killed between the claim of its name and the rename over it leaves (RemoveStaleClaims'
// rule, but for the age and the locks).
bool TellsAClaim(int dirFd, const QByteArray &temp)
{
    const QByteArray claim = SaveTempTarget(temp);
    struct stat t {}, c {};
    return ::fstatat(dirFd, temp.constData(), &t, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dirFd, claim.constData(), &c, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(c.st_mode) &&
           t.st_size > 0 && c.st_size == 0 && c.st_mtime >= t.st_mtime;
}

// Removes name when it is a symbolic link whose own last change is more than ageSeconds ago (a negative age:
// any): the link itself, never what it leads to. False for anything else.
bool RemoveStaleLink(int dirFd, const char *name, long long ageSeconds)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return false;
    const time_t now = ::time(nullptr);
    if (ageSeconds >= 0 && (now < st.st_mtime || (long long)(now - st.st_mtime) <= ageSeconds))
        return false;
    // unlinkat never follows a link: the name goes, its target stays.
    return ::unlinkat(dirFd, name, 0) == 0;
}
} // namespace

int RemoveStaleSaveTemps(const QString &folder, const SaveTargetNames &ours, long long ageSeconds,
                         const SaveTargetNames &claims)
{
    const int dirFd = ::open(FileNameBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    QList<QByteArray> candidates;
    if (!ListSaveTemps(dirFd, ours, candidates)) {
        ::close(dirFd);
        return 0;
    }
    ageSeconds = candidates.isEmpty() ? ageSeconds : LeftoverAgeIn(dirFd, ageSeconds);
    int removed = 0;
    for (const QByteArray &name : candidates) {
        if (claims && claims(SaveTempTarget(name)) && TellsAClaim(dirFd, name))
            continue; // the claim stays yet (young, or held): its temporary goes with it, later
        const bool gone =
            RemoveStaleFile(dirFd, name.constData(), ageSeconds) || RemoveStaleLink(dirFd, name.constData(), ageSeconds);
        removed += gone ? 1 : 0;
    }
    ::close(dirFd);
    return removed;
}

int RemoveStaleSaveTempsOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return RemoveStaleSaveTemps(FileNameFromBytes(FolderOf(path)), SaveTempsOf(path.mid(slash + 1)),
                                kAgeUnlessLocksSeen);
}

namespace {

// The file system type of the mount that holds the device dev, as /proc/self/mountinfo names it (the
// last mount of it wins); empty when it cannot be told.
QByteArray MountType(dev_t dev)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wanted = QByteArray::number(major(dev)) + ':' + QByteArray::number(minor(dev));
    QByteArray type;
    for (const QByteArray &line : info.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() > 2 && fields.at(2) == wanted && dash > 0 && dash + 1 < fields.size())
            type = fields.at(dash + 1);
    }
    return type;
}

} // namespace

bool LocksSeenByEveryWriter(int dirFd)
{
    struct statfs fs {};
    struct stat st {};
    if (::fstatfs(dirFd, &fs) != 0 || ::fstat(dirFd, &st) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x564CUL:     // NCP
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x73757245UL: // Coda
    case 0x01161970UL: // GFS2
    case 0x7461636FUL: // OCFS2
        return false;
    case 0x65735546UL: { // FUSE: local only over a block device or an image file of this machine
        const QByteArray type = MountType(st.st_dev);
        return type == "fuseblk" || type == "fuse.fusefat";
    }
    default:
        return true;
    }
}
