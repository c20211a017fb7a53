// Saving the examination protocol when another program may have saved the same file since the window
// read it (two workstations on one archive).
#include "reports/protocolfile.h"
#include "reports/protocolsave.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"
#include "tests/common/lockholder.h"
#include "tests/common/otheraccount.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"
#include "tests/common/failingdisk.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

TEST(ProtocolSave, WritesAtOnceUnlessAnotherProgramSavedTheFileSinceItWasRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("9013.xml");
    const QString elsewhere = dir.filePath("other.xml");
    ASSERT_TRUE(WriteAll(path, "read"));
    ASSERT_TRUE(WriteAll(elsewhere, "read"));
    struct Case {
        const char *what;
        TProtocolFileState state;     // what the window read
        const char *onDisk;           // what the file holds at the save (null: no file)
        bool saves;
    } const cases[] = {
        {"the file as it was read", ProtocolFileStateOf(path, "read"), "read", true},
        {"saved by another program since", ProtocolFileStateOf(path, "read"), "theirs", false},
        {"no file read, none there", {}, nullptr, true},
        {"no file read, one made since", {}, "theirs", false},
        {"another file read", ProtocolFileStateOf(elsewhere, "read"), "read", false},
        {"read and removed since", ProtocolFileStateOf(path, "read"), nullptr, false},
    };
    for (const Case &c : cases) {
        QFile::remove(path);
        if (c.onDisk) {
            ASSERT_TRUE(WriteAll(path, c.onDisk));
        }
        TProtocolFileState state = c.state;
        EXPECT_EQ(SaveProtocolFileChecked(path, "mine", state, false), c.saves) << c.what;
        EXPECT_EQ(ReadAll(path), c.saves ? QByteArray("mine") : QByteArray(c.onDisk)) << c.what;
        if (!c.saves) {
            EXPECT_EQ(state.Path, c.state.Path) << c.what << ": the state stays that of the reading";
            EXPECT_TRUE(SaveProtocolFileChecked(path, "mine", state, true)) << c.what << ": saving over";
            EXPECT_EQ(ReadAll(path), "mine") << c.what;
        }
        // The window's next save finds its own file.
        EXPECT_TRUE(SaveProtocolFileChecked(path, "again", state, false)) << c.what;
        EXPECT_EQ(ReadAll(path), "again") << c.what;
    }
}

TEST(ProtocolSave, AFailedWriteLeavesTheFileAndTheStateAsTheyWere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/9013.xml"); // no such folder: the temporary file cannot be made
    TProtocolFileState state;
    EXPECT_THROW(SaveProtocolFileChecked(path, "mine", state, false), EOSError);
    EXPECT_TRUE(state.Path.isEmpty());
}

// Another program holds the protocol's lock for longer than a save waits: nothing is written, whatever the
// answer would have been, and the state stays that of the reading.
TEST(ProtocolSave, AFileAnotherProgramKeepsLockedIsLeftAsItIsAfterTheBound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("9013.xml");
    ASSERT_TRUE(WriteAll(path, "read"));
    TProtocolFileState state = ProtocolFileStateOf(path, "read");
    TSaveLockWait shortWait(std::chrono::milliseconds(100));
    // Another program of this machine, or a file server for its network client.
    for (const THeldLock kind : {THeldLock::OpenFile, THeldLock::Record})
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(HeldLockName(kind));
        TLockHolder other(QFile::encodeName(path), kind);
        ASSERT_TRUE(other.Holding());
        try {
            SaveProtocolFileChecked(path, "mine", state, overwrite);
            ADD_FAILURE() << "the save reported success";
        } catch (const EOSError &e) {
            EXPECT_EQ(e.Text, FormatNumberedText(LoadText(30292), {path}));
        }
        EXPECT_EQ(ReadAll(path), "read");
        EXPECT_EQ(state.Digest, ProtocolFileStateOf(path, "read").Digest);
    }
    EXPECT_TRUE(SaveProtocolFileChecked(path, "mine", state, false));
}

// Another program's EDITING moved the patient from 9003 to 9013: the protocol the window read is now
// 9013.xml with the new code inside. That file is still the window's; any other one is not.
TEST(ProtocolSave, TheFileEditingMovedIsStillTheOneRead)
{
    QTemporaryDir dir;
    const QString from = dir.filePath("9003.xml"), to = dir.filePath("9013.xml");
    TProtocolDocument doc;
    doc.Values[size_t(ProtocolFieldIndex("stCODE"))] = QStringLiteral("9003");
    doc.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("read");
    const QByteArray read = WriteProtocolXml(doc);
    const QByteArray moved = *ProtocolWithCode(read, QStringLiteral("9013"));
    TProtocolDocument changed = doc;
    changed.Values[size_t(ProtocolFieldIndex("stCODE"))] = QStringLiteral("9013");
    changed.Values[size_t(ProtocolFieldIndex("stZAKL"))] = QStringLiteral("theirs");
    struct Case {
        const char *what;
        TProtocolFileState state; // what the window read
        QByteArray atNew;         // the new code's file (empty: none)
        bool follows;
    } const cases[] = {
        {"moved as it was", ProtocolFileStateOf(from, read), moved, true},
        {"moved, then saved by the other program", ProtocolFileStateOf(from, read), WriteProtocolXml(changed), false},
        {"renamed without the new code", ProtocolFileStateOf(from, read), read, false},
        {"no file there", ProtocolFileStateOf(from, read), QByteArray(), false},
        {"no file read", {}, moved, false},
    };
    for (const Case &c : cases) {
        QFile::remove(to);
        if (!c.atNew.isEmpty()) {
            ASSERT_TRUE(WriteAll(to, c.atNew));
        }
        TProtocolFileState state = c.state;
        EXPECT_EQ(FollowMovedProtocol(state, to, QStringLiteral("9013")), c.follows) << c.what;
        EXPECT_EQ(state.Path, c.follows ? to : c.state.Path) << c.what;
        // A save writes at once over the window's own file or where there is none; any other file asks.
        EXPECT_EQ(SaveProtocolFileChecked(to, "mine", state, false), c.follows || c.atNew.isEmpty()) << c.what;
    }
}

// The child's part of the test below: one SAVE of the protocol named by ZIRA_PROTOCOL, over what it read
// (overwrite, as after the user's YES), told on its standard output: "saved", or the message.
TEST(ProtocolSave, DISABLED_SaveAsOtherAccount)
{
    const int index = OtherAccountIndex();
    if (index < 0)
        GTEST_SKIP() << "run by ProtocolSave.TwoSavesOfAFileNeitherMayWriteNeitherReportSaved";
    const QString path = QString::fromLocal8Bit(qgetenv("ZIRA_PROTOCOL"));
    TProtocolFileState state = ProtocolFileStateOf(path, "read");
    try {
        const bool saved = SaveProtocolFileChecked(path, "mine " + QByteArray::number(index), state, true);
        TellParent(saved ? "saved" : "not saved");
    } catch (const EOSError &e) {
        TellParent(e.Text.toUtf8());
    }
}

// Two accounts on one base: a protocol the saving account may not write, though it may write the folder
// (another account made it with umask 022, or it carries a read-only mark). Two such SAVEs at once: neither
// may replace it (the rename would need only the folder), neither reports saved, each says why, and the
// file is as it was with no temporary left.
TEST(ProtocolSave, TwoSavesOfAFileNeitherMayWriteNeitherReportSaved)
{
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another account's file" : "a read-only mark");
        if (another && !ChildrenChangeAccount())
            continue; // another account's file needs root to make
        QTemporaryDir dir(OtherAccountTemporaryTemplate());
        ASSERT_TRUE(OpenFolderToOtherAccount(dir.path()));
        const QString path = dir.filePath("9013.xml");
        ASSERT_TRUE(WriteAll(path, "read"));
        ASSERT_TRUE(MakeUnwritableForChild(path, another));
        const std::vector<QByteArray> told = RunAsOtherAccount(QStringLiteral("ProtocolSave.DISABLED_SaveAsOtherAccount"),
                                                               2, {QStringLiteral("ZIRA_PROTOCOL=") + path});
        const QString refused = FormatNumberedText(LoadText(157), {path}) + '\n' + SystemErrorReason(EACCES);
        for (const QByteArray &t : told)
            EXPECT_EQ(t.toStdString(), refused.toStdString());
        EXPECT_EQ(ReadAll(path), "read");
        EXPECT_EQ(FilesBelow(dir.path()), QStringList{QStringLiteral("9013.xml")});
    }
}

// A failing disk at SAVE: the flush of the file's bytes fails (the new version never gets its name) or the
// flush of its folder after the rename (the new version has its name, the disk did not confirm it). Each
// says the system's reason, and what is on disk: the old file as it was, or the new one that may not
// survive a power cut (the window's state then follows it, so the next SAVE asks nothing).
TEST(ProtocolSave, AFailedFlushSaysWhatIsOnDiskAndWhy)
{
    struct Case {
        const char *what;
        bool folder;      // the folder's flush fails, else the file's
        int text;         // the message's first line
        const char *onDisk;
    } const cases[] = {
        {"the file's flush", false, 157, "read"},
        {"the folder's flush", true, 30632, "mine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("9013.xml");
        ASSERT_TRUE(WriteAll(path, "read"));
        TProtocolFileState state = ProtocolFileStateOf(path, "read");
        {
            TFileCallHooks hooks;
            (c.folder ? hooks.FsyncFolder : hooks.Fsync) = FlushFailsWithEio;
            const TInstalledFileCallHooks failing(hooks);
            try {
                SaveProtocolFileChecked(path, "mine", state, false);
                ADD_FAILURE() << "the save reported success";
            } catch (const EOSError &e) {
                EXPECT_EQ(e.Text, FormatNumberedText(LoadText(c.text), {path}) + '\n' + SystemErrorReason(EIO));
            }
        }
        EXPECT_EQ(ReadAll(path), c.onDisk);
        EXPECT_EQ(FilesBelow(dir.path()), QStringList{QStringLiteral("9013.xml")});
        EXPECT_TRUE(SaveProtocolFileChecked(path, "again", state, false)) << "the window's own file";
        EXPECT_EQ(ReadAll(path), "again");
    }
}
