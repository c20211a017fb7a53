// Saves on file systems without permission bits, saves over links, and a save killed half-way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"

namespace {
int RefusedErrno = 0;
int RefuseFchmod(int, mode_t)
{
    errno = RefusedErrno;
    return -1;
}

mode_t ModeOf(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 ? st.st_mode : 0;
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

// FAT keeps no permission bits: fchmod fails there (EPERM from the kernel's vfat, ENOSYS from fusefat).
// Every save and copy goes on; a real failure of the call still fails the save and keeps the old file.
TEST(SaveCalls, RefusedPermissionBitsNeverFailASave)
{
    for (const int err : {EPERM, ENOTSUP, ENOSYS}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray file = QFile::encodeName(dir.filePath("9.tdb"));
        RefusedErrno = err;
        TFileCallHooks fat;
        fat.Fchmod = RefuseFchmod;
        const TInstalledFileCallHooks hooks(fat);
        EXPECT_TRUE(ReplaceFileBytes(file, "new")) << err;
        EXPECT_TRUE(ReplaceFileBytes(file, "again")) << err;
        EXPECT_EQ(ReadAll(dir.filePath("9.tdb")), "again");
        ASSERT_TRUE(WriteAll(dir.filePath("source.jpg"), "jpeg bytes"));
        EXPECT_NO_THROW(CopyFileReplacing(dir.filePath("source.jpg"), dir.filePath("copy.jpg"))) << err;
        EXPECT_NO_THROW(CopyFileReplacing(dir.filePath("source.jpg"), dir.filePath("copy.jpg"))) << err;
        EXPECT_EQ(ReadAll(dir.filePath("copy.jpg")), "jpeg bytes");
        EXPECT_EQ(Entries(dir.path()), (QStringList{"9.tdb", "copy.jpg", "source.jpg"}));
    }
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath("9.tdb"));
    ASSERT_TRUE(ReplaceFileBytes(file, "old"));
    RefusedErrno = EIO;
    TFileCallHooks broken;
    broken.Fchmod = RefuseFchmod;
    const TInstalledFileCallHooks hooks(broken);
    EXPECT_FALSE(ReplaceFileBytes(file, "new"));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ReadAll(dir.filePath("9.tdb")), "old");
    EXPECT_EQ(Entries(dir.path()), QStringList{"9.tdb"});
}

// A file written to take another's place gets that file's permission bits, a new one what the umask leaves
// of 0666 (the umask itself stays as it was); a file system keeping no bits is no failure, a real failure is.
TEST(SaveCalls, NewFilePermissionBitsComeFromTheReplacedFileOrTheUmask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath("9.tdb"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat replaced {};
    replaced.st_mode = S_IFREG | 0604;
    EXPECT_TRUE(SetNewFilePermissionBits(fd, &replaced));
    EXPECT_EQ(ModeOf(path) & 07777, 0604u);
    const mode_t mask = ::umask(027);
    EXPECT_TRUE(SetNewFilePermissionBits(fd));
    EXPECT_EQ(::umask(mask), mode_t(027));
    EXPECT_EQ(ModeOf(path) & 07777, 0640u);
    TFileCallHooks fat;
    fat.Fchmod = RefuseFchmod;
    const TInstalledFileCallHooks hooks(fat);
    RefusedErrno = EPERM;
    EXPECT_TRUE(SetNewFilePermissionBits(fd));
    EXPECT_TRUE(SetNewFilePermissionBits(fd, &replaced));
    RefusedErrno = EIO;
    EXPECT_FALSE(SetNewFilePermissionBits(fd));
    EXPECT_FALSE(SetNewFilePermissionBits(fd, &replaced));
    ::close(fd);
}

// Where the file system keeps them, a replaced file keeps its permission bits; a new one gets the umask's.
// A link at the path is replaced by a regular file: its target is not written, nor are its bits taken.
TEST(SaveCalls, PermissionBitsAndLinksAtThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    ASSERT_TRUE(ReplaceFileBytes(base + "kept", "a"));
    ASSERT_EQ(::chmod(base + "kept", 0604), 0);
    ASSERT_TRUE(ReplaceFileBytes(base + "kept", "b"));
    EXPECT_EQ(ModeOf(base + "kept") & 07777, 0604u);
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(ReplaceFileBytes(base + "new", "c"));
    ::umask(mask);
    EXPECT_EQ(ModeOf(base + "new") & 07777, 0644u);

    ASSERT_TRUE(WriteAll(dir.filePath("victim.txt"), "victim"));
    ASSERT_EQ(::chmod(base + "victim.txt", 0600), 0);
    ASSERT_EQ(::symlink(base + "victim.txt", base + "9.att"), 0);
    ASSERT_TRUE(ReplaceArchiveFileContents(dir.filePath("9.att"), "[Attachment]\r\n"));
    EXPECT_TRUE(S_ISREG(ModeOf(base + "9.att")));
    EXPECT_EQ(ReadAll(dir.filePath("9.att")), "[Attachment]\r\n");
    EXPECT_EQ(ReadAll(dir.filePath("victim.txt")), "victim");
    // The settings file still saves through its link.
    ASSERT_EQ(::symlink(base + "victim.txt", base + "zira.ini"), 0);
    ASSERT_TRUE(ReplaceFileContents(dir.filePath("zira.ini"), "[Main]\r\n"));
    EXPECT_TRUE(S_ISLNK(ModeOf(base + "zira.ini")));
    EXPECT_EQ(ReadAll(dir.filePath("victim.txt")), "[Main]\r\n");
}

namespace {
int PausePipe = -1;
// Writes half of what it is given, tells the parent, and waits to be killed.
ssize_t WriteHalfAndWait(int fd, const void *data, size_t size)
{
    const ssize_t n = ::write(fd, data, size / 2);
    (void)::write(PausePipe, "w", 1);
    for (;;)
        ::pause();
    return n;
}

bool IsNine(const QByteArray &target) { return target == "9.tdb"; }
} // namespace

// A save killed half-way leaves its temporary file. While the writer lives, its lock keeps the file even
// when it looks old; once the writer is gone, an old leftover is removed and a young one kept.
TEST(SaveCalls, KilledSaveLeavesAFileThatOnlyTheStaleRuleRemoves)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray file = QFile::encodeName(dir.filePath("9.tdb"));
    ASSERT_TRUE(ReplaceFileBytes(file, "whole"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        PausePipe = ready[1];
        TFileCallHooks stop;
        stop.Write = WriteHalfAndWait;
        SetFileCallHooks(stop);
        ReplaceFileBytes(file, QByteArray(4096, 'x'));
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    QStringList names = Entries(dir.path());
    ASSERT_EQ(names.size(), 2);
    const QString temp = names.first();
    EXPECT_EQ(SaveTempTarget(temp.toUtf8()), QByteArray("9.tdb")) << temp.toStdString();
    const QByteArray tempPath = QFile::encodeName(dir.filePath(temp));
    const time_t when = ::time(nullptr) - time_t(kStaleFileAgeSeconds) - 60;
    const struct timespec old[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tempPath.constData(), old, 0), 0);
    EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), IsNine), 0) << "the writer still holds it";

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(ReadAll(dir.filePath("9.tdb")), "whole");
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tempPath.constData(), now, 0), 0);
    EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), IsNine), 0) << "young: it may be a save that has not locked it yet";
    ASSERT_EQ(::utimensat(AT_FDCWD, tempPath.constData(), old, 0), 0);
    EXPECT_EQ(RemoveStaleSaveTemps(dir.path(), IsNine), 1);
    EXPECT_EQ(Entries(dir.path()), QStringList{"9.tdb"});
}
