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

// The name of a save's temporary file of target, with the six characters mkstemp would put in.
QByteArray Temp(const char *target, const char *six) { return QByteArray(".") + target + kSaveTempMark + six; }
} // namespace

TEST(StaleFiles, OnlyUnlockedOldSaveTempsAreRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    const long long old = kStaleFileAgeSeconds + 60;
    const QByteArray abandoned = Temp("9.tdb", "a1B2c3"), young = Temp("9.att", "Zz0099"),
                     held = Temp("9.crd", "qwerty"), link = Temp("link", "ABCDEF");
    MakeFile(base + abandoned, old);            // abandoned: removed
    MakeFile(base + young, 5);                  // young: a writer may not have locked it yet
    MakeFile(base + held, old);                 // old, but another process holds its lock
    MakeFile(base + ".9.xml.part", old);        // not a save's temporary name
    MakeFile(base + ".9.tdb.a1B2c3", old);      // a person's name of the old shape, without our mark
    MakeFile(base + "9.tdb", old);              // the archive's own file
    MakeFile(base + "target", old);
    ASSERT_EQ(::symlink("target", base + link), 0); // a link is never removed
    TLockHolder holder(base + held);
    ASSERT_TRUE(holder.Holding());

    EXPECT_TRUE(IsStaleFile(dir.path(), QString::fromLatin1(abandoned)));
    EXPECT_FALSE(IsStaleFile(dir.path(), QString::fromLatin1(young)));
    EXPECT_FALSE(IsStaleFile(dir.path(), QString::fromLatin1(held)));
    EXPECT_FALSE(IsStaleFile(dir.path(), QString::fromLatin1(link)));
    EXPECT_FALSE(IsStaleFile(dir.path(), "missing"));
    // A shorter age makes the young one stale too (the rule's age is a parameter).
    EXPECT_TRUE(IsStaleFile(dir.path(), QString::fromLatin1(young), 1));

    EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), Ours), 1);
    for (const QByteArray &kept : {young, held, QByteArray(".9.xml.part"), QByteArray(".9.tdb.a1B2c3"),
                                   QByteArray("9.tdb"), QByteArray("target"), link}) {
        struct stat st {};
        EXPECT_EQ(::lstat(base + kept, &st), 0) << kept.constData();
    }
    EXPECT_NE(::access(base + abandoned, F_OK), 0);

    // Once its holder is gone, the old file is a leftover like any other.
    holder.Release();
    EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), Ours), 1);
    EXPECT_NE(::access(base + held, F_OK), 0);
}

TEST(StaleFiles, AWriterKeepsItsFileLockedUntilItEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray pattern = SaveTempPattern(QFile::encodeName(dir.path()) + "/9.tdb");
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
    const QByteArray otherName = Temp("9.att", "ABCDEF"), other = QFile::encodeName(dir.path()) + '/' + otherName;
    MakeFile(other, kStaleFileAgeSeconds + 60);
    const int own = ::open(other.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(own, 0);
    {
        CWriterLock lock(own);
        EXPECT_TRUE(lock.Locked());
        EXPECT_FALSE(IsStaleFile(dir.path(), QString::fromLatin1(otherName)));
        lock.Release();
        EXPECT_FALSE(lock.Locked());
        EXPECT_TRUE(IsStaleFile(dir.path(), QString::fromLatin1(otherName)));
    }
    ::close(own);
}

TEST(StaleFiles, SaveTempNames)
{
    const struct {
        QByteArray name;
        const char *target;
    } cases[] = {
        {Temp("9.tdb", "a1B2c3"), "9.tdb"},
        {Temp("x", "ABCDEF"), "x"},
        {Temp("Cyst.xls", "000000"), "Cyst.xls"},
        {Temp("a.~zira-save~b", "zzzzzz"), "a.~zira-save~b"}, // the mark read from its fixed place
        {Temp("a b.crd", "Q1w2E3"), "a b.crd"},
        // Without the mark: the shape a person's hidden files share with the temporaries of earlier builds.
        {".9.tdb.a1B2c3", ""},
        {".notes.backup", ""},
        {".report.xml.backup", ""},
        {".photos.att.backup", ""},
        {".tax2025.tdb.backup", ""},
        {".dest.xls.backup", ""},
        // Spoilt forms of the mark and the six characters.
        {"9.tdb.~zira-save~a1B2c3", ""},  // no leading dot
        {QByteArray(".") + kSaveTempMark + "ABCDEF", ""}, // no target
        {Temp("9.tdb", "a1B2c"), ""},
        {Temp("9.tdb", "a1B2c!"), ""},
        {Temp("9.tdb", "a1B2c3") + "x", ""},
        {".9.tdb.~zira-save-a1B2c3", ""},
        {".9.tdb.~ZIRA-SAVE~a1B2c3", ""},
        {".9.tdb~zira-save~a1B2c3", ""},
        {".9.tdb", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SaveTempTarget(c.name), QByteArray(c.target)) << c.name.constData();
    // The mark alone is not enough for the rule: the folder's own target names decide.
    EXPECT_TRUE(IsSaveTempName(Temp("9.tdb", "a1B2c3"), Ours));
    for (const QByteArray &name : {Temp("9.tdbx", "a1B2c3"), Temp("9.tdb", "a1B2c"), QByteArray(".9.tdb.a1B2c3"),
                                   QByteArray(".9.tdb.backup"), QByteArray(".notes.backup")})
        EXPECT_FALSE(IsSaveTempName(name, Ours)) << name.constData();
    EXPECT_FALSE(IsSaveTempName(Temp("9.tdb", "a1B2c3"), {}));

    // The mark is a name FAT takes: none of the characters a long name on FAT or exFAT refuses.
    for (const char c : QByteArray(kSaveTempMark))
        EXPECT_EQ(QByteArray("\\/:*?\"<>|").indexOf(c), -1) << c;

    // The maker's names are the rule's: every save's pattern, made into a file, names its target back.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *target : {"9.tdb", "a b.crd", ".hidden", "x.y.z", "dest.xls.backup"}) {
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + target;
        QByteArray temp = SaveTempPattern(path);
        const int fd = CreateLockedFile(temp);
        ASSERT_GE(fd, 0) << target;
        ::close(fd);
        EXPECT_EQ(temp.left(temp.lastIndexOf('/')), QFile::encodeName(dir.path())) << "beside its target";
        EXPECT_EQ(SaveTempTarget(temp.mid(temp.lastIndexOf('/') + 1)), QByteArray(target));
    }
    EXPECT_EQ(SaveTempPattern("9.tdb"), QByteArray(".9.tdb.~zira-save~XXXXXX"));
    EXPECT_EQ(SaveTempPattern("/a/b/9.tdb"), QByteArray("/a/b/.9.tdb.~zira-save~XXXXXX"));
}
