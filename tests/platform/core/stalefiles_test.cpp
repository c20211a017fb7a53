// Leftovers of killed writers: removed only when unlocked and old; a held or young file is kept.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/stalefiles.h"
#include "tests/common/lockholder.h"

namespace {
void MakeFile(const QByteArray &path, long long ageSeconds)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "partial", 7), 7);
    ::close(fd);
    const time_t when = ::time(nullptr) - time_t(ageSeconds);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The files a folder of these tests is written with.
bool Ours(const QByteArray &target) { return target == "9.tdb" || target == "9.att" || target == "9.crd"; }
} // namespace

TEST(StaleFiles, OnlyUnlockedOldSaveTempsAreRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    const long long old = kStaleFileAgeSeconds + 60;
    MakeFile(base + ".9.tdb.a1B2c3", old);      // abandoned: removed
    MakeFile(base + ".9.att.Zz0099", 5);        // young: a writer may not have locked it yet
    MakeFile(base + ".9.crd.qwerty", old);      // old, but another process holds its lock
    MakeFile(base + ".9.xml.part", old);        // not a save's temporary name
    MakeFile(base + "9.tdb", old);              // the archive's own file
    MakeFile(base + "target", old);
    ASSERT_EQ(::symlink("target", base + ".link.ABCDEF"), 0); // a link is never removed
    TLockHolder holder(base + ".9.crd.qwerty");
    ASSERT_TRUE(holder.Holding());

    EXPECT_TRUE(IsStaleFile(dir.path(), ".9.tdb.a1B2c3"));
    EXPECT_FALSE(IsStaleFile(dir.path(), ".9.att.Zz0099"));
    EXPECT_FALSE(IsStaleFile(dir.path(), ".9.crd.qwerty"));
    EXPECT_FALSE(IsStaleFile(dir.path(), ".link.ABCDEF"));
    EXPECT_FALSE(IsStaleFile(dir.path(), "missing"));
    // A shorter age makes the young one stale too (the rule's age is a parameter).
    EXPECT_TRUE(IsStaleFile(dir.path(), ".9.att.Zz0099", 1));

    EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), Ours), 1);
    for (const char *kept : {".9.att.Zz0099", ".9.crd.qwerty", ".9.xml.part", "9.tdb", "target", ".link.ABCDEF"}) {
        struct stat st {};
        EXPECT_EQ(::lstat(base + kept, &st), 0) << kept;
    }
    EXPECT_NE(::access(base + ".9.tdb.a1B2c3", F_OK), 0);

    // Once its holder is gone, the old file is a leftover like any other.
    holder.Release();
    EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), Ours), 1);
    EXPECT_NE(::access(base + ".9.crd.qwerty", F_OK), 0);
}

TEST(StaleFiles, AWriterKeepsItsFileLockedUntilItEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray pattern = QFile::encodeName(dir.path()) + "/.9.tdb.XXXXXX";
    const int fd = CreateLockedFile(pattern);
    ASSERT_GE(fd, 0);
    const QByteArray name = pattern.mid(pattern.lastIndexOf('/') + 1);
    EXPECT_TRUE(IsSaveTempName(name, Ours));
    const time_t when = ::time(nullptr) - time_t(kStaleFileAgeSeconds) - 60;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);
    // A writer that is slow beyond the age, still holding its lock, keeps its file.
    EXPECT_FALSE(IsStaleFile(dir.path(), QString::fromUtf8(name)));
    EXPECT_FALSE(RemoveStaleFile(dir.path(), QString::fromUtf8(name)));
    ::close(fd);
    EXPECT_TRUE(RemoveStaleFile(dir.path(), QString::fromUtf8(name)));

    // The writer's lock on a descriptor opened its own way, released on demand.
    const QByteArray other = QFile::encodeName(dir.path()) + "/.9.att.ABCDEF";
    MakeFile(other, kStaleFileAgeSeconds + 60);
    const int own = ::open(other.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(own, 0);
    {
        CWriterLock lock(own);
        EXPECT_TRUE(lock.Locked());
        EXPECT_FALSE(IsStaleFile(dir.path(), ".9.att.ABCDEF"));
        lock.Release();
        EXPECT_FALSE(lock.Locked());
        EXPECT_TRUE(IsStaleFile(dir.path(), ".9.att.ABCDEF"));
    }
    ::close(own);
}

TEST(StaleFiles, SaveTempNames)
{
    const struct {
        const char *name, *target;
    } cases[] = {
        {".9.tdb.a1B2c3", "9.tdb"}, {".x.ABCDEF", "x"},   {".Cyst.xls.000000", "Cyst.xls"},
        {".notes.backup", "notes"}, {"9.tdb.a1B2c3", ""}, {"..ABCDEF", ""},
        {".9.tdb.a1B2c", ""},       {".9.tdb.a1B2c!", ""}, {".9.tdb", ""},
        {".9.tdb.part", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SaveTempTarget(c.name), QByteArray(c.target)) << c.name;
    // The shape alone is not enough: the folder's own target names decide.
    EXPECT_TRUE(IsSaveTempName(".9.tdb.a1B2c3", Ours));
    for (const char *name : {".notes.backup", ".9.tdbx.a1B2c3", ".9.tdb.a1B2c", ".bashrc.backup"})
        EXPECT_FALSE(IsSaveTempName(name, Ours)) << name;
    EXPECT_FALSE(IsSaveTempName(".9.tdb.a1B2c3", {}));

    // The maker's names are the rule's: every save's pattern, made into a file, names its target back.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *target : {"9.tdb", "a b.crd", ".hidden", "x.y.z"}) {
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + target;
        QByteArray temp = SaveTempPattern(path);
        const int fd = CreateLockedFile(temp);
        ASSERT_GE(fd, 0) << target;
        ::close(fd);
        EXPECT_EQ(temp.left(temp.lastIndexOf('/')), QFile::encodeName(dir.path())) << "beside its target";
        EXPECT_EQ(SaveTempTarget(temp.mid(temp.lastIndexOf('/') + 1)), QByteArray(target));
    }
    EXPECT_EQ(SaveTempPattern("9.tdb"), QByteArray(".9.tdb.XXXXXX"));
}
