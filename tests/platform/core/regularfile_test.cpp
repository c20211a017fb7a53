// Outside files: names kept as their bytes, only regular files opened, links followed on save.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini.h"
#include "platform/filelock.h"
#include "platform/regularfile.h"
#include "tests/common/lockholder.h"
#include "tests/common/otheraccount.h"
#include "tests/platform/testfiles.h"

#include <sys/file.h>
#include <cerrno>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

TEST(FileNames, EveryByteSequenceComesBackAsItWas)
{
    struct Case {
        QByteArray bytes;
        QString text; // what the name reads as
    };
    const Case cases[] = {
        {"9.tdb", "9.tdb"},
        {"\xE7\x8E\x8B.tdb", QString::fromUtf8("王.tdb")},
        {"\xF0\x9F\x98\x80", QString::fromUtf8("\U0001F600")},
        // Code page 936 bytes, a lone continuation byte, a cut sequence, an overlong '/', an encoded
        // surrogate and a value beyond Unicode: each invalid byte stands for itself.
        {"\xCD\xF5\xB7\xBC.tdb", QString(QChar(0xDCCD)) + QChar(0xDCF5) + QChar(0xDCB7) + QChar(0xDCBC) + ".tdb"},
        {"a\x80", QString("a") + QChar(0xDC80)},
        {"\xE7\x8E", QString(QChar(0xDCE7)) + QChar(0xDC8E)},
        {"\xC0\xAF", QString(QChar(0xDCC0)) + QChar(0xDCAF)},
        {"\xED\xA0\x80", QString(QChar(0xDCED)) + QChar(0xDCA0) + QChar(0xDC80)},
        {"\xF4\x90\x80\x80", QString(QChar(0xDCF4)) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileNameFromBytes(c.bytes), c.text) << c.bytes.toHex().toStdString();
        EXPECT_EQ(FileNameBytes(FileNameFromBytes(c.bytes)), c.bytes) << c.bytes.toHex().toStdString();
    }
    // Valid names read as Qt reads them.
    EXPECT_EQ(FileNameBytes(QString::fromUtf8("/tmp/王芳.tdb")), QFile::encodeName(QString::fromUtf8("/tmp/王芳.tdb")));
}

TEST(RegularFiles, OnlyRegularFilesOpenAndNothingBlocks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    ASSERT_TRUE(ReplaceFileBytes(base + "file", "abc"));
    ASSERT_EQ(::mkfifo(base + "fifo", 0600), 0);
    ASSERT_EQ(::mkdir(base + "folder", 0700), 0);
    ASSERT_EQ(::symlink("file", base + "link"), 0);
    ASSERT_EQ(::symlink("nowhere", base + "broken"), 0);
    ASSERT_TRUE(ReplaceFileBytes(base + "\xCD\xF5", "gbk"));
    struct Case {
        QByteArray name;
        RegularFileStatus status;
        QByteArray contents;
    };
    const Case cases[] = {
        {"file", RegularFileStatus::Opened, "abc"},
        {"link", RegularFileStatus::Opened, "abc"},
        {"\xCD\xF5", RegularFileStatus::Opened, "gbk"},
        {"fifo", RegularFileStatus::NotRegular, ""},
        {"folder", RegularFileStatus::NotRegular, ""},
        {"missing", RegularFileStatus::Missing, ""},
        {"broken", RegularFileStatus::Missing, ""},
    };
    for (const Case &c : cases) {
        QFile f;
        EXPECT_EQ(OpenRegularFile(f, FileNameFromBytes(base + c.name)), c.status) << c.name.toStdString();
        EXPECT_EQ(f.isOpen() ? f.readAll() : QByteArray(), c.contents) << c.name.toStdString();
    }
    QFile device;
    EXPECT_EQ(OpenRegularFile(device, "/dev/zero"), RegularFileStatus::NotRegular);
}

TEST(RegularFiles, SavingThroughLinksReplacesTheFinalTarget)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray base = QFile::encodeName(dir.path()) + '/';
    ASSERT_EQ(::mkdir(base + "sub", 0700), 0);
    ASSERT_TRUE(ReplaceFileBytes(base + "sub/real.ini", "old"));
    ASSERT_EQ(::symlink("real.ini", base + "sub/second"), 0);     // relative to its own folder
    ASSERT_EQ(::symlink(base + "sub/second", base + "first"), 0); // absolute
    EXPECT_EQ(ReplacementTarget(base + "first"), base + "sub/real.ini");
    EXPECT_EQ(ReplacementTarget(base + "sub/real.ini"), base + "sub/real.ini");
    EXPECT_EQ(ReplacementTarget(base + "missing"), base + "missing");
    ASSERT_EQ(::symlink("loop", base + "loop"), 0);
    EXPECT_EQ(ReplacementTarget(base + "loop"), base + "loop");

    ASSERT_TRUE(ReplaceFileContents(QFile::decodeName(base + "first"), "new"));
    EXPECT_TRUE(QFileInfo(QFile::decodeName(base + "first")).isSymLink());
    EXPECT_TRUE(QFileInfo(QFile::decodeName(base + "sub/second")).isSymLink());
    QFile f(QFile::decodeName(base + "sub/real.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "new");
}

// A save waits for another program's lock only so long: then Busy, nothing locked, and the wait was told
// (the program's wait cursor). A free file is locked at once without a word; EDITING's wait has no bound.
TEST(FileReplaceLock, ABoundedWaitGivesUpOnAFileAnotherProcessHolds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath("9.crd"));
    QFile f(QString::fromUtf8(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[card]\r\n");
    f.close();
    std::vector<bool> told;
    const TLockWaitNotice previous = SetLockWaitNotice([&told](bool waiting) { told.push_back(waiting); });

    {
        CFileReplaceLock lock;
        EXPECT_EQ(lock.Acquire(path, std::chrono::milliseconds(100)), RegularFileStatus::Opened);
        EXPECT_GE(lock.Handle(), 0);
        EXPECT_TRUE(told.empty()) << "no wait, nothing told";
    }
    {
        TLockHolder other(path);
        ASSERT_TRUE(other.Holding());
        CFileReplaceLock lock;
        EXPECT_EQ(lock.Acquire(path, std::chrono::milliseconds(150)), RegularFileStatus::Busy);
        EXPECT_EQ(lock.Handle(), -1);
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
        told.clear();
        // A save's own bound, shortened here; the program's is five seconds.
        EXPECT_EQ(CFileReplaceLock::SaveLockWait(), std::chrono::seconds(5));
        TSaveLockWait shortWait(std::chrono::milliseconds(100));
        EXPECT_EQ(lock.AcquireForSave(path), RegularFileStatus::Busy);
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
        told.clear();
        other.Release();
        EXPECT_EQ(lock.AcquireForSave(path), RegularFileStatus::Opened) << "the holder is gone";
        EXPECT_TRUE(told.empty());
    }
    {
        // A holder that lets go while the save waits (once the wait is told begun, on another thread): the
        // save gets the lock.
        int held = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(LockWholeFile(held, false), 0);
        std::promise<void> waiting;
        std::thread release([&held, begun = waiting.get_future()] {
            begun.wait();
            ::close(std::exchange(held, -1));
        });
        SetLockWaitNotice([&told, &waiting](bool w) {
            told.push_back(w);
            if (w)
                waiting.set_value();
        });
        CFileReplaceLock lock;
        EXPECT_EQ(lock.Acquire(path, std::chrono::seconds(60)), RegularFileStatus::Opened);
        if (told.empty())
            waiting.set_value(); // the thread ends in any case
        release.join();
        EXPECT_EQ(held, -1);
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
        told.clear();
        SetLockWaitNotice([&told](bool w) { told.push_back(w); });
    }
    {
        CFileReplaceLock lock;
        EXPECT_EQ(lock.Acquire(QFile::encodeName(dir.filePath("none.crd")), std::chrono::milliseconds(100)),
                  RegularFileStatus::Missing);
    }
    SetLockWaitNotice(previous);
}

// The child's part of the test below: the save's lock and the save itself on the file ZIRA_SAVED, each told
// on its standard output: "lock <status> <errno>; save <result> <errno>".
TEST(FileReplaceLock, DISABLED_LockAndSaveAsOtherAccount)
{
    if (OtherAccountIndex() < 0)
        GTEST_SKIP() << "run by FileReplaceLock.AFileThisUserMayNotWriteIsNeitherLockedNorReplaced";
    const QByteArray path = qgetenv("ZIRA_SAVED");
    CFileReplaceLock lock;
    errno = 0;
    const RegularFileStatus status = lock.AcquireForSave(path);
    const int lockError = errno;
    errno = 0;
    bool created = true;
    const bool saved = ReplaceFileBytes(path, "mine", &created);
    const int saveError = errno;
    TellParent(QStringLiteral("lock %1 %2; save %3 %4 %5")
                   .arg(int(status))
                   .arg(lockError)
                   .arg(int(saved))
                   .arg(saveError)
                   .arg(int(created))
                   .toUtf8());
}

// A file this user may not write, in a folder the user may write: the save's lock would be only a read
// lock, which keeps no second saver out, and the rename needs only the folder. Neither is taken: the lock
// fails with the system's reason, and a save never replaces the file (nor leaves a temporary file).
TEST(FileReplaceLock, AFileThisUserMayNotWriteIsNeitherLockedNorReplaced)
{
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another account's file" : "a read-only mark");
        if (another && !ChildrenChangeAccount())
            continue;
        QTemporaryDir dir(OtherAccountTemporaryTemplate());
        ASSERT_TRUE(OpenFolderToOtherAccount(dir.path()));
        const QString path = dir.filePath("9013.crd");
        ASSERT_TRUE(WriteAll(path, "theirs"));
        ASSERT_TRUE(MakeUnwritableForChild(path, another));
        const std::vector<QByteArray> told = RunAsOtherAccount(
            QStringLiteral("FileReplaceLock.DISABLED_LockAndSaveAsOtherAccount"), 1, {QStringLiteral("ZIRA_SAVED=") + path});
        EXPECT_EQ(told.at(0).toStdString(), QStringLiteral("lock %1 %2; save 0 %2 0")
                                                .arg(int(RegularFileStatus::Failed))
                                                .arg(EACCES)
                                                .toStdString());
        EXPECT_EQ(ReadAll(path), "theirs");
        EXPECT_EQ(FilesBelow(dir.path()), QStringList{QStringLiteral("9013.crd")});
    }
}
