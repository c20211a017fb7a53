// Saving the examination protocol when another program may have saved the same file since the window
// read it (two workstations on one archive).
#include "reports/protocolfile.h"
#include "reports/protocolsave.h"
#include "settings/Ucommon.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"
#include "tests/common/lockholder.h"
#include "tests/platform/testfiles.h"

#include <QFile>
#include <QTemporaryDir>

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
