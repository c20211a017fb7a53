// The program's one lock: a whole-file record lock of the open file. Another program's lock of either kind a
// program meets (an open file's lock of this machine, a process's record lock as a file server holds it for
// its client) is seen and excludes every writer, on the local disk, on tmpfs and on a FAT stick alike; a
// file open only for reading gets the read lock, which still excludes a writer; a new locked file is never
// handed out unlocked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/filelock.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "tests/common/fusefatmount.h"
#include "tests/common/lockholder.h"
#include "tests/common/testscratch.h"

namespace {

void MakeOldFile(const QByteArray &path)
{
    QFile f(QString::fromUtf8(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a file of the base\n");
    f.close();
    const time_t when = ::time(nullptr) - time_t(kStaleFileAgeSeconds) - 60;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

// Whether another process could take a record lock (F_SETLK, without waiting) on the file for writing.
bool ARecordWriterGetsIn(const QByteArray &path)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folders a doctor's office keeps files in: the local disk, tmpfs, a FAT stick (where the tools are).
struct Place {
    const char *What;
    QString Folder;
};

} // namespace

TEST(FileLock, AnotherProgramsLockOfEitherKindIsSeenAndWaitedForOnEveryFileSystem)
{
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    std::vector<Place> places{{"local disk", local.path()}};
    struct statfs fs {};
    std::unique_ptr<TTestScratch> shm;
    if (::statfs(kMemoryFolder, &fs) == 0 && fs.f_type == 0x01021994 /* tmpfs */) {
        shm = std::make_unique<TTestScratch>(QString::fromLatin1(kMemoryFolder), kMemoryScratchPrefix, 0700);
        if (!shm->Path.isEmpty())
            places.push_back({"tmpfs", shm->Path});
    }
    TFusefatImage stick;
    if (stick.Mounted())
        places.push_back({"FAT stick", stick.Path()});
    const TSaveLockWait bound(std::chrono::milliseconds(150));
    for (const Place &place : places)
        for (const THeldLock kind : {THeldLock::OpenFile, THeldLock::Record}) {
            SCOPED_TRACE(std::string(place.What) + ", " + HeldLockName(kind));
            const QByteArray name = "12.crd", path = QFile::encodeName(place.Folder) + "/" + name;
            MakeOldFile(path);
            {
                TLockHolder other(path, kind);
                ASSERT_TRUE(other.Holding());
                for (const int mode : {O_RDWR, O_RDONLY}) {
                    const int fd = ::open(path.constData(), mode | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    EXPECT_TRUE(IsLockHeldError(LockWholeFile(fd, false))) << "open for " << (mode == O_RDWR ? "writing" : "reading");
                    EXPECT_EQ(LockedElsewhere(fd), 1);
                    ::close(fd);
                }
                CFileReplaceLock save;
                EXPECT_EQ(save.AcquireForSave(path), RegularFileStatus::Busy) << "a save waits its bound and gives up";
                EXPECT_FALSE(IsStaleFile(place.Folder, QString::fromLatin1(name), -1)) << "a held file is no leftover";
                EXPECT_FALSE(RemoveStaleFile(place.Folder, QString::fromLatin1(name), -1));
                EXPECT_TRUE(QFile::exists(QString::fromUtf8(path)));
            }
            // Let go: every one of them gets in.
            {
                CFileReplaceLock save;
                EXPECT_EQ(save.AcquireForSave(path), RegularFileStatus::Opened);
            }
            // Our read lock (a file open only for reading) keeps every writer out, of either kind.
            const int reader = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(LockWholeFile(reader, false), 0);
            EXPECT_FALSE(ARecordWriterGetsIn(path));
            const int writer = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            EXPECT_TRUE(IsLockHeldError(LockWholeFile(writer, false)));
            EXPECT_EQ(LockedElsewhere(writer), 1);
            EXPECT_FALSE(IsStaleFile(place.Folder, QString::fromLatin1(name), -1)) << "a reader's lock is a lock too";
            ::close(reader);
            EXPECT_EQ(LockWholeFile(writer, false), 0);
            EXPECT_EQ(LockedElsewhere(writer), 0) << "its own lock is not another's";
            ::close(writer);
            EXPECT_TRUE(ARecordWriterGetsIn(path));
            EXPECT_TRUE(IsStaleFile(place.Folder, QString::fromLatin1(name), -1));
        }
}

namespace {

// What another program's scan does in the instant between a new file's creation and its lock.
enum class Seizes { Locks, Removes };
Seizes g_seize = Seizes::Locks;
std::unique_ptr<TLockHolder> g_holder;
QByteArray g_seized;

QByteArray PathOf(int fd)
{
    char link[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link);
    return n > 0 ? QByteArray(link, n) : QByteArray();
}

void SeizeOnce(int fd)
{
    if (!g_seized.isEmpty())
        return;
    g_seized = PathOf(fd);
    if (g_seize == Seizes::Locks)
        g_holder = std::make_unique<TLockHolder>(g_seized);
    else
        ::unlink(g_seized.constData());
}

} // namespace

TEST(FileLock, ANewLockedFileSeizedBeforeItsLockIsLeftForANewName)
{
    for (const Seizes seize : {Seizes::Locks, Seizes::Removes}) {
        SCOPED_TRACE(seize == Seizes::Locks ? "another program locks it" : "another program removes it");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        g_seize = seize;
        g_seized.clear();
        const TBeforeLockHook previous = SetBeforeLockHook(SeizeOnce);
        QByteArray pattern = QFile::encodeName(dir.path()) + "/.edit-journal-XXXXXX";
        const int fd = CreateLockedFile(pattern, LockRefused::NotMade);
        SetBeforeLockHook(previous);
        ASSERT_GE(fd, 0);
        ASSERT_FALSE(g_seized.isEmpty()) << "the hook ran";
        if (seize == Seizes::Locks) {
            EXPECT_TRUE(g_holder && g_holder->Holding());
        }
        EXPECT_NE(pattern, g_seized) << "a new name";
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(g_seized))) << "the seized file went";
        EXPECT_EQ(PathOf(fd), pattern) << "the file handed out bears its name";
        const int other = ::open(pattern.constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_TRUE(IsLockHeldError(LockWholeFile(other, false))) << "and is locked";
        ::close(other);
        ::close(fd);
        g_holder.reset();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}
