#pragma once
// Folders a test program makes in a temporary folder it shares with others (/tmp): its own temporary
// folder (every test program's TMPDIR while it runs, tests/common/test_main.cpp) and the place of another
// account's children (tests/common/otheraccount.h). A test program killed mid-run leaves them behind, so
// each carries a mark: a file of a fixed name that its program holds a lock on (an open file description
// lock, which no other open of the file in the same program releases) for as long as it runs. A later run
// removes, before it makes its own, every folder of that name's beginning that is ours: a folder (never a
// link) of this account, whose mark is a regular file of this account that no one holds. A folder a running
// test program holds, a folder without our mark (a person's, another account's) and whatever a link leads to
// stay. The removal walks the tree through folder handles and never follows a link, also when a child of
// another account replaces a folder of its own by a link meanwhile.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include "platform/filecalls.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The mark's name, and the name it has while it is made (locked before it is named the mark).
inline constexpr char kScratchMark[] = ".zira-test-program";
inline constexpr char kScratchMarkMaking[] = ".zira-test-program.new";

// Takes the write lock on the whole file open at fd without waiting: 0, or the error (EAGAIN: held).
inline int LockScratchMark(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Removes everything below the folder open as dirFd (the folder itself stays), never following a link: a
// folder is opened below its parent's handle with O_NOFOLLOW, anything else is unlinked as it is. A file
// system a killed test left mounted there (a full disk's tmpfs, a FAT image through FUSE) is detached, never
// walked. True when the folder is empty afterwards.
inline bool RemoveTreeBelow(int dirFd)
{
    struct stat self {};
    if (::fstat(dirFd, &self) != 0)
        return false;
    std::vector<QByteArray> names;
    if (!ForEachFolderEntry(dirFd, [&](const char *name, unsigned char) { names.emplace_back(name); }))
        return false;
    bool empty = true;
    for (const QByteArray &name : names) {
        if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT)
            continue;
        struct stat below {};
        const int seen = ::fstatat(dirFd, name.constData(), &below, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        // ENOTCONN: a FUSE mount whose file system's process is gone.
        if (seen == ENOTCONN || (seen == 0 && S_ISDIR(below.st_mode) && below.st_dev != self.st_dev)) {
            // Through the handle's own link in /proc: the very folder open here, whatever its path became.
            const QByteArray at = "/proc/self/fd/" + QByteArray::number(dirFd) + '/' + name;
            if (::umount2(at.constData(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0 ||
                ::fstatat(dirFd, name.constData(), &below, AT_SYMLINK_NOFOLLOW) != 0 || below.st_dev != self.st_dev) {
                empty = false;
                continue;
            }
        }
        const int sub = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            empty = false;
            continue;
        }
        // A folder the test closed (0555) is opened again to its owner (root passes anyway).
        struct stat st {};
        if (::fstat(sub, &st) == 0 && st.st_uid == ::geteuid())
            ::fchmod(sub, 0700);
        RemoveTreeBelow(sub);
        ::close(sub);
        if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            empty = false;
    }
    return empty;
}

// Whether the folder `name` open as fd (in the folder open as parentFd) is an abandoned one of ours: of
// this account, with a mark of this account that no one holds. The mark is returned open and locked in
// *mark (close it once the folder is gone).
inline bool AbandonedScratch(int parentFd, const char *name, int fd, int *mark)
{
    *mark = -1;
    struct stat folder {}, named {};
    if (::fstat(fd, &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
        ::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != folder.st_ino ||
        named.st_dev != folder.st_dev)
        return false;
    for (const char *markName : {kScratchMark, kScratchMarkMaking}) {
        const int m = ::openat(fd, markName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (m < 0)
            continue;
        struct stat st {};
        if (::fstat(m, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && LockScratchMark(m) == 0) {
            *mark = m;
            return true;
        }
        ::close(m);
        return false; // held by a running program, or no mark of ours
    }
    return false;
}

// Removes in parent the abandoned folders of ours whose names begin with prefix; returns how many.
inline int RemoveAbandonedScratch(const QString &parent, const QByteArray &prefix)
{
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return 0;
    std::vector<QByteArray> candidates;
    ForEachFolderEntry(parentFd, [&](const char *name, unsigned char) {
        if (QByteArray(name).startsWith(prefix))
            candidates.emplace_back(name);
    });
    int removed = 0;
    for (const QByteArray &name : candidates) {
        const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        int mark = -1;
        if (AbandonedScratch(parentFd, name.constData(), fd, &mark)) {
            RemoveTreeBelow(fd);
            removed += ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0;
        }
        if (mark >= 0)
            ::close(mark);
        ::close(fd);
    }
    ::close(parentFd);
    return removed;
}

// A folder of this test program in parent, named prefix + six characters, with the permission bits mode,
// marked as held while the program runs; abandoned folders of that prefix go first. Removed when it ends
// (by the program that made it only: a forked child that ends through exit() leaves it).
class TTestScratch {
public:
    TTestScratch(const QString &parent, const QByteArray &prefix, mode_t mode)
    {
        RemoveAbandonedScratch(parent, prefix);
        QByteArray pattern = QFile::encodeName(parent) + '/' + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            Error = errno;
            return;
        }
        Made = pattern;
        Creator = ::getpid();
        const int fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The mark is locked before it gets its name: a scan never finds it named and free while we run.
        Mark = fd < 0 ? -1 : ::openat(fd, kScratchMarkMaking, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool marked = Mark >= 0 && LockScratchMark(Mark) == 0 &&
                            ::renameat(fd, kScratchMarkMaking, fd, kScratchMark) == 0 &&
                            ::chmod(pattern.constData(), mode) == 0;
        Error = marked ? 0 : errno;
        if (fd >= 0)
            ::close(fd);
        if (marked)
            Path = QFile::decodeName(pattern);
        else
            Remove();
    }
    ~TTestScratch() { Remove(); }
    TTestScratch(const TTestScratch &) = delete;
    TTestScratch &operator=(const TTestScratch &) = delete;

    QString Path; // empty when it could not be made
    int Error = 0; // why not

    // Removes the folder now (in the program that made it).
    void Remove()
    {
        if (Made.isEmpty() || ::getpid() != Creator)
            return;
        const int fd = ::open(Made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            RemoveTreeBelow(fd);
            ::close(fd);
        }
        ::rmdir(Made.constData());
        if (Mark >= 0)
            ::close(Mark);
        Mark = -1;
        Made.clear();
        Path.clear();
    }

private:
    QByteArray Made;
    pid_t Creator = -1;
    int Mark = -1;
};

// The beginning of the name of another account's place (tests/common/otheraccount.h), and the folders it
// may be made in: the temporary folder the program was given (given), or a shared one the other account
// can enter.
inline constexpr char kOtherAccountPlacePrefix[] = "zira-other-account-";
inline QStringList OtherAccountPlaceParents(const QString &given)
{
    return {given, QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/dev/shm")};
}

// The beginnings of the names of the programs' own temporary folders: the test programs' and the
// benchmarks'.
inline constexpr const char *kOwnTemporaryFolderPrefixes[] = {"zira-test-", "zira-bench-"};

// A test's folder in memory (/dev/shm, a tmpfs where the system has one), marked as the program's own
// temporary folder is: a later run removes one a killed run left.
inline constexpr char kMemoryFolder[] = "/dev/shm";
inline constexpr char kMemoryScratchPrefix[] = "zira-test-memory-";

// The program's own temporary folder for the time it runs (its TMPDIR, which its children inherit), made
// in the temporary folder it was given, its name beginning with prefix (one of kOwnTemporaryFolderPrefixes);
// that one stays when it cannot be made there. What killed programs left goes first: their own temporary
// folders, their folders in memory and the places of another account's children, wherever those are. Call
// it first in main, before anything asks for the temporary folder.
inline TTestScratch &UseOwnTemporaryFolder(const QByteArray &prefix = kOwnTemporaryFolderPrefixes[0])
{
    for (const char *own : kOwnTemporaryFolderPrefixes)
        RemoveAbandonedScratch(QDir::tempPath(), own);
    for (const QString &parent : OtherAccountPlaceParents(QDir::tempPath()))
        RemoveAbandonedScratch(parent, kOtherAccountPlacePrefix);
    RemoveAbandonedScratch(QString::fromLatin1(kMemoryFolder), kMemoryScratchPrefix);
    static TTestScratch scratch(QDir::tempPath(), prefix, 0755);
    if (!scratch.Path.isEmpty())
        ::setenv("TMPDIR", QFile::encodeName(scratch.Path).constData(), 1);
    return scratch;
}
