// A save is told done only when the name it gave is on the disk: the folder that holds the name is flushed,
// and a folder a save makes is flushed in its parent. A flush that fails (an I/O error) fails the save with
// that reason; a file system that offers no flush at all (EINVAL, EROFS) fails nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/filecalls.h"
#include "platform/newfile.h"
#include "platform/regularfile.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"

namespace {

// What the folder flush answers, and the folders it was asked for (by their paths).
int g_flushErrno = 0;
std::vector<std::string> g_flushed;

int FlushAnswering(int fd)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    g_flushed.emplace_back(path, n > 0 ? size_t(n) : 0);
    if (g_flushErrno == 0)
        return ::fsync(fd);
    errno = g_flushErrno;
    return -1;
}

class FlushHook {
public:
    explicit FlushHook(int err) : Installed(Hooks())
    {
        g_flushErrno = err;
        g_flushed.clear();
    }

private:
    static TFileCallHooks Hooks()
    {
        TFileCallHooks h;
        h.FsyncFolder = FlushAnswering;
        return h;
    }
    TInstalledFileCallHooks Installed;
};

std::string Canonical(const QString &path) { return QFileInfo(path).canonicalFilePath().toStdString(); }

} // namespace

// Each new folder's name is flushed in its parent, from the top down; folders that are there are left as
// they are and flushed nowhere; a file on the way is no folder.
TEST(FolderFlush, MadeFoldersAreFlushedInTheirParents)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    {
        const FlushHook hook(0);
        ASSERT_TRUE(MakeFolders(QFile::encodeName(root + "/base/3DView/deep/")));
        EXPECT_TRUE(QFileInfo(root + "/base/3DView/deep").isDir());
        EXPECT_EQ(g_flushed, (std::vector<std::string>{root.toStdString(), Canonical(root + "/base"),
                                                       Canonical(root + "/base/3DView")}));
        g_flushed.clear();
        EXPECT_TRUE(MakeFolders(QFile::encodeName(root + "/base/3DView")));
        EXPECT_TRUE(g_flushed.empty()) << "a folder that is there needs no flush";
        ASSERT_TRUE(MakeFolder(QFile::encodeName(root + "/base/Images")));
        EXPECT_EQ(g_flushed, std::vector<std::string>{Canonical(root + "/base")});
        errno = 0;
        EXPECT_FALSE(MakeFolder(QFile::encodeName(root + "/base/Images")));
        EXPECT_EQ(errno, EEXIST);
    }
    ASSERT_TRUE(WriteAll(root + "/file", "a person's file"));
    errno = 0;
    EXPECT_FALSE(MakeFolders(QFile::encodeName(root + "/file/sub")));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(ReadAll(root + "/file"), "a person's file");
}

// The flush of a folder fails with an I/O error (a failing stick, a full journal): a folder made, a file
// replaced, a new file named, each says so with the reason (errno), though the name is given. A file
// system that offers no flush (EINVAL, EROFS, ENOSYS) fails none of them (a folder made leaves errno as it
// was).
TEST(FolderFlush, AFailedFlushFailsTheSaveAndAMissingOneDoesNot)
{
    struct Case {
        int Err;
        bool Fails;
    };
    for (const Case c : {Case{EIO, true}, Case{ENOSPC, true}, Case{EINVAL, false}, Case{EROFS, false},
                         Case{ENOSYS, false}}) {
        SCOPED_TRACE(c.Err);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString root = dir.path();
        const FlushHook hook(c.Err);

        errno = 12345;
        EXPECT_EQ(MakeFolder(QFile::encodeName(root + "/3DView")), !c.Fails);
        EXPECT_EQ(errno, c.Fails ? c.Err : 12345);
        EXPECT_TRUE(QFileInfo(root + "/3DView").isDir()) << "made, its flush told";
        EXPECT_EQ(MakeFolders(QFile::encodeName(root + "/a/b")), !c.Fails);
        EXPECT_TRUE(QFileInfo(root + "/a").isDir());
        EXPECT_EQ(QFileInfo(root + "/a/b").isDir(), !c.Fails) << "the next step waits for the flush";

        const QByteArray card = QFile::encodeName(root + "/9001.crd");
        bool named = false;
        EXPECT_EQ(ReplaceFileBytes(card, "card", nullptr, &named), !c.Fails);
        if (c.Fails) {
            EXPECT_EQ(errno, c.Err);
        }
        EXPECT_TRUE(named);
        EXPECT_EQ(ReadAll(root + "/9001.crd"), "card");

        const QByteArray target = QFile::encodeName(root + "/1765000000.tdb");
        CNewFile file;
        ASSERT_TRUE(file.Write(target, "measurement"));
        EXPECT_EQ(file.Publish(target), c.Fails ? CNewFile::Outcome::Unflushed : CNewFile::Outcome::Published);
        if (c.Fails) {
            EXPECT_EQ(errno, c.Err);
        }
        EXPECT_EQ(ReadAll(root + "/1765000000.tdb"), "measurement") << "named all the same";
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary is left";
    }
}
