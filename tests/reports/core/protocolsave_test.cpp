// Saving the examination protocol when another program may have saved the same file since the window
// read it (two workstations on one archive).
#include "reports/protocolsave.h"
#include "settings/oserror.h"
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
        if (c.onDisk)
            ASSERT_TRUE(WriteAll(path, c.onDisk));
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
