// Leftovers of killed writers: removed only when unlocked and old; a held or young file is kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ini.h"
#include "platform/regularfile.h"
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

namespace {
// A file name of exactly `bytes` bytes ending in ".pdf": ASCII letters, or Chinese characters of three bytes
// each as far as they go, the rest in letters.
QByteArray NameOf(qsizetype bytes, bool chinese)
{
    QByteArray name;
    const QByteArray character = chinese ? QByteArray("\xE6\x8A\xA5") : QByteArray("a"); // 报
    while (name.size() + character.size() + 4 <= bytes)
        name += character;
    while (name.size() + 4 < bytes)
        name += 'b';
    return (name + ".pdf").right(bytes);
}

bool IsUtf8(const QByteArray &bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

// Every name a folder takes (up to 255 bytes) is saved through a temporary whose name fits beside it and
// carries our mark: the save works, and a killed save's leftover is found by the clean-up of that file
// (and of no other file whose long name begins alike). Names of up to 236 bytes carry their target whole, as
// leftovers of earlier versions do.
TEST(StaleFiles, EveryNameAFolderTakesIsSavedThroughATemporaryThatFits)
{
    const struct {
        qsizetype bytes;
        bool chinese;
    } cases[] = {{1, false},   {5, false},   {235, false}, {236, false}, {237, false}, {238, false},
                 {254, false}, {255, false}, {236, true},  {237, true},  {238, true},  {249, true},
                 {250, true},  {251, true},  {255, true}};
    for (const auto &c : cases) {
        const QByteArray name = c.bytes == 1 ? QByteArray("a") : NameOf(c.bytes, c.chinese);
        SCOPED_TRACE((QByteArray::number(c.bytes) + (c.chinese ? " bytes, Chinese" : " bytes") + ": " + name).constData());
        ASSERT_EQ(name.size(), c.bytes);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path()), path = folder + '/' + name;

        const QByteArray carried = SaveTempCarried(name);
        if (c.bytes <= 236) {
            EXPECT_EQ(carried, name);
        } else {
            EXPECT_LE(carried.size(), 236);
            EXPECT_NE(carried, name);
        }
        EXPECT_TRUE(IsUtf8(carried)) << "cut between whole characters";
        const QByteArray pattern = SaveTempPattern(path);
        const QByteArray temp = pattern.mid(pattern.lastIndexOf('/') + 1);
        EXPECT_LE(temp.size(), kLongestFileName);
        EXPECT_TRUE(temp.contains(kSaveTempMark));

        // The save itself, new and over the old file.
        ASSERT_TRUE(ReplaceFileBytes(path, "first")) << std::strerror(errno);
        ASSERT_TRUE(ReplaceFileBytes(path, "second")) << std::strerror(errno);
        QFile saved(QFile::decodeName(path));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), "second");
        EXPECT_EQ(Entries(dir.path()), QStringList{QFile::decodeName(name)}) << "no temporary left";

        // A killed save's leftover, and that of another name that differs only at its end.
        QByteArray other = name;
        other[other.size() - 1] = other.at(other.size() - 1) == 'x' ? 'y' : 'x';
        QByteArray left = SaveTempPattern(path), otherLeft = SaveTempPattern(folder + '/' + other);
        for (QByteArray *made : {&left, &otherLeft}) {
            const int fd = CreateLockedFile(*made);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ::close(fd);
        }
        const QByteArray leftName = left.mid(left.lastIndexOf('/') + 1);
        const QByteArray otherName = otherLeft.mid(otherLeft.lastIndexOf('/') + 1);
        EXPECT_EQ(SaveTempTarget(leftName), carried);
        EXPECT_TRUE(SaveTempCarries(SaveTempTarget(leftName), name));
        EXPECT_TRUE(IsSaveTempName(leftName, SaveTempsOf(name)));
        EXPECT_FALSE(IsSaveTempName(otherName, SaveTempsOf(name)));
        EXPECT_TRUE(IsSaveTempName(otherName, SaveTempsOf(other)));
        EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), SaveTempsOf(name), -1), 1);
        EXPECT_EQ(Entries(dir.path()), (QStringList{QFile::decodeName(otherName), QFile::decodeName(name)}));
        EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), SaveTempsOf(other), -1), 1);
        EXPECT_EQ(Entries(dir.path()), QStringList{QFile::decodeName(name)});
    }
}

// Entries beside a saved file that look like its temporaries, as a person or another program may put them
// there. Every clean-up the saves use (the next save of the file, the scan of a folder by the form of names)
// removes only what is ours: a regular file with our mark for that file's name, abandoned; a link with that
// name goes as a link, and what it leads to stays as it was. Nothing is written through a link or into a FIFO
// or a folder, and the file's own save takes none of them for its own.
TEST(StaleFiles, CraftedLeftoversBesideASavedFileAreNeverRemovedOrWrittenThrough)
{
    enum class After { Kept, Gone };
    enum class Kind { File, LinkToFile, LinkToFolder, DanglingLink, Fifo, Folder };
    const QByteArray target = "zirastation.ini";
    const QByteArray mark = "." + target + kSaveTempMark;
    const struct {
        const char *What;
        QByteArray Name;
        Kind Is;
        After Then;
    } cases[] = {
        {"an abandoned temporary of ours", mark + "a1B2c3", Kind::File, After::Gone},
        {"a person's file of that beginning without the mark", "." + target + ".a1B2c3", Kind::File, After::Kept},
        {"a person's backup", "." + target + ".backup", Kind::File, After::Kept},
        {"the mark with five characters after it", mark + "a1B2c", Kind::File, After::Kept},
        {"the mark with seven characters after it", mark + "a1B2c3d", Kind::File, After::Kept},
        {"the mark with a character no temporary has", mark + "a1B2c-", Kind::File, After::Kept},
        {"the mark for another file's name", ".zirastation.ini.bak" + QByteArray(kSaveTempMark) + "a1B2c3", Kind::File,
         After::Kept},
        {"a link of our name to a person's file", mark + "L1nkFl", Kind::LinkToFile, After::Gone},
        {"a link of our name to a folder", mark + "L1nkDr", Kind::LinkToFolder, After::Gone},
        {"a link of our name that leads nowhere", mark + "L1nkNo", Kind::DanglingLink, After::Gone},
        {"a link without the mark to a person's file", "." + target + ".link01", Kind::LinkToFile, After::Kept},
        {"a FIFO of our name", mark + "F1f0ab", Kind::Fifo, After::Kept},
        {"a folder of our name", mark + "D1rabc", Kind::Folder, After::Kept},
    };
    const struct {
        const char *What;
        std::function<void(const QString &folder)> CleanUp;
    } cleanUps[] = {
        {"the next save of the file",
         [&](const QString &folder) {
             CIniFile ini(QDir(folder).filePath(QString::fromLatin1(target)));
             ini.WriteString(QStringLiteral("Base"), QStringLiteral("Norm base"), QStringLiteral("M"));
             ini.UpdateFile();
         }},
        {"the scan of the folder by the form of names, at the leftover age",
         [&](const QString &folder) { RemoveStaleSaveTemps(folder, SaveTempsOf(target)); }},
    };
    for (const auto &cleanUp : cleanUps)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(cleanUp.What) + ": " + c.What);
            QTemporaryDir dir, elsewhere;
            ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
            const QByteArray folder = QFile::encodeName(dir.path()), outside = QFile::encodeName(elsewhere.path());
            const QByteArray path = folder + '/' + c.Name;
            const QByteArray personsFile = outside + "/notes.txt", personsFolder = outside + "/notes";
            MakeFile(folder + '/' + target, 0);
            MakeFile(personsFile, 0);
            ASSERT_EQ(::mkdir(personsFolder.constData(), 0700), 0);
            MakeFile(personsFolder + "/inside.txt", 0);
            switch (c.Is) {
            case Kind::File:
                MakeFile(path, 0);
                break;
            case Kind::LinkToFile:
                ASSERT_EQ(::symlink(personsFile.constData(), path.constData()), 0);
                break;
            case Kind::LinkToFolder:
                ASSERT_EQ(::symlink(personsFolder.constData(), path.constData()), 0);
                break;
            case Kind::DanglingLink:
                ASSERT_EQ(::symlink((outside + "/missing").constData(), path.constData()), 0);
                break;
            case Kind::Fifo:
                ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
                break;
            case Kind::Folder:
                ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
                MakeFile(path + "/inside.txt", 0);
                break;
            }
            // As old as any leftover rule asks (the entry itself, never what a link leads to).
            const time_t when = ::time(nullptr) - time_t(kStaleFileAgeSeconds) - 60;
            const struct timespec times[2] = {{when, 0}, {when, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
            struct stat before {};
            ASSERT_EQ(::lstat(path.constData(), &before), 0);

            cleanUp.CleanUp(dir.path());

            struct stat after {};
            const bool there = ::lstat(path.constData(), &after) == 0;
            EXPECT_EQ(there, c.Then == After::Kept);
            if (there) {
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_size, before.st_size);
                EXPECT_EQ(after.st_mtime, before.st_mtime) << "written to";
            }
            // What a link leads to, and what lies in a folder, as it was.
            QFile file(QFile::decodeName(personsFile)), inside(QFile::decodeName(personsFolder + "/inside.txt"));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == "partial") << "a person's file touched";
            EXPECT_TRUE(inside.open(QIODevice::ReadOnly) && inside.readAll() == "partial") << "a person's folder touched";
            if (c.Is == Kind::Folder) {
                QFile mine(QFile::decodeName(path + "/inside.txt"));
                EXPECT_TRUE(mine.open(QIODevice::ReadOnly) && mine.readAll() == "partial") << "the folder emptied";
            }
            EXPECT_EQ(::access((outside + "/missing").constData(), F_OK), -1) << "made through a link";
        }
}
