// The drives and the recorder that copies can go to, in the order the dialogs offer them.
#include "platform/cdburner.h"
#include "platform/removabledrives.h"
#include "settings/Ucommon.h"
#include "settings/copydestinations.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "tests/common/scriptedmessages.h"
#include "tests/platform/filecallhooks.h"
#include "tests/common/failingdisk.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Returns whatever List holds at the time of the call, so a test can change the drives between
// calls without installing the lister again.
class ListedDrives : public RemovableDriveLister {
public:
    QList<TRemovableDrive> Drives() const override { return List; }
    QList<TRemovableDrive> List;
};

// An empty Device stands for a computer without a recorder. The staging folder is built from the
// folder passed in, so "/prog" gives "/prog/staging", and Burn reports success without writing.
class ListedRecorder : public CdBurner {
public:
    QString Recorder() const override { return Device; }
    QString StagingFolder(const QString &programFolder) const override { return programFolder + "/staging"; }
    bool Burn(const QString &) const override { return true; }
    QString Device;
};

// Replaces the current drive lister and burner for the length of one test, so the results do not
// depend on the drives of the machine that runs it.
class CopyDestinations : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemovableDriveLister::SetCurrent(&drives);
        CdBurner::SetCurrent(&recorder);
    }
    void TearDown() override
    {
        // The installed pointers refer to members of this fixture, which is destroyed after
        // TearDown, so they must be taken back here or later tests would reach dead objects.
        RemovableDriveLister::SetCurrent(nullptr);
        CdBurner::SetCurrent(nullptr);
    }
    ListedDrives drives;
    ListedRecorder recorder;
};

const TRemovableDrive kStick{"STICK (/media/stick)", "/media/stick"};
const TRemovableDrive kCard{"card (/run/media/u/card)", "/run/media/u/card"};

TEST_F(CopyDestinations, DrivesComeFirstThenTheRecorder)
{
    struct Case {
        const char *name;
        QList<TRemovableDrive> drives;
        QString device;
        QStringList names;
        QStringList roots;
        QString recorderName;
        QString staging;
    };
    // With both kinds present, Names is longer than DriveRoots: the card is entry 0 in both lists,
    // while the recorder is entry 1 in Names and has no root.
    const Case cases[] = {
        {"nothing", {}, "", {}, {}, "", ""},
        {"drives only", {kStick, kCard}, "", {kStick.Name, kCard.Name}, {kStick.Root, kCard.Root}, "", ""},
        {"recorder only", {}, "/dev/sr0", {"CD recorder (/dev/sr0)"}, {}, "CD recorder (/dev/sr0)", "/prog/staging"},
        {"both",
         {kCard},
         "/dev/sr1",
         {kCard.Name, "CD recorder (/dev/sr1)"},
         {kCard.Root},
         "CD recorder (/dev/sr1)",
         "/prog/staging"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drives.List = c.drives;
        recorder.Device = c.device;
        const TCopyDestinations d = CurrentCopyDestinations("/prog");
        EXPECT_EQ(d.Names, c.names);
        EXPECT_EQ(d.DriveRoots, c.roots);
        EXPECT_EQ(d.RecorderName, c.recorderName);
        EXPECT_EQ(d.StagingFolder, c.staging);
        // The burner is handed over just when a device was reported. Otherwise it is null, and the
        // recorder's name and staging folder are empty as well.
        EXPECT_EQ(d.Burner, c.device.isEmpty() ? nullptr : &recorder);
    }
}

TEST_F(CopyDestinations, TheFirstEntryIsChosenAndItsControlEnabled)
{
    // No recorder is set in this test, so the box is filled by the drives alone and the false
    // round leaves it without entries.
    for (const bool any : {false, true}) {
        SCOPED_TRACE(any);
        drives.List = any ? QList<TRemovableDrive>{kStick, kCard} : QList<TRemovableDrive>{};
        QComboBox box;
        QPushButton choice;
        // Starts disabled, so an enabled button afterwards can come only from
        // ShowCopyDestinations.
        choice.setEnabled(false);
        ShowCopyDestinations(&box, CurrentCopyDestinations("/prog"), &choice);
        EXPECT_EQ(box.count(), any ? 2 : 0);
        // -1 is Qt's index for no current entry, as in an empty box.
        EXPECT_EQ(box.currentIndex(), any ? 0 : -1);
        EXPECT_EQ(choice.isEnabled(), any);
    }
}

// Where a copy lands: the recorder's staging folder is used only when it is a real folder that is empty
// once emptied; a missing folder elsewhere is made only after a yes.
TEST(CopyDestination, TheStagingFolderMustBeARealEmptiedFolderAndAMissingFolderIsAskedFor)
{
    const QString ask = LoadText(1506) + ' ' + LoadText(1510);
    auto cannot = [](const QString &folder) { return LoadText(1507).replace("%s", folder); };
    // Creates the parent folders first, so writing a file below staging also brings staging itself
    // into being. A failed open or a short write gives false, which stops the test at the ASSERT
    // around the call.
    auto write = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // What stands at the staging path before the call. Missing creates nothing there, while
    // NoFolder passes an empty path.
    enum Staging { Missing, Full, Link, PlainFile, NoFolder };
    struct Case {
        const char *name;
        bool toRecorder;
        Staging staging;
        bool destExists;
        // Replies for the message boxes in order, 1 for yes and 2 for no. The recorder rows have
        // none, as that way never asks.
        std::initializer_list<int> answers;
        TDestinationOutcome outcome;
        bool destIsDir;
        bool asked;
        const char *message; // "staging", "dest" or ""
    };
    const Case cases[] = {
        {"recorder, staging missing", true, Missing, false, {}, TDestinationOutcome::Made, true, false, ""},
        {"recorder, staging with old copies", true, Full, false, {}, TDestinationOutcome::Made, true, false, ""},
        {"recorder, staging a link", true, Link, false, {}, TDestinationOutcome::Failed, false, false, "staging"},
        {"recorder, staging a file", true, PlainFile, false, {}, TDestinationOutcome::Failed, false, false,
         "staging"},
        {"recorder, no staging folder", true, NoFolder, false, {}, TDestinationOutcome::Failed, false, false,
         "staging"},
        {"folder exists", false, Missing, true, {}, TDestinationOutcome::Existing, true, false, ""},
        {"folder missing, yes", false, Missing, false, {1}, TDestinationOutcome::Made, true, true, ""},
        {"folder missing, no", false, Missing, false, {2}, TDestinationOutcome::Failed, false, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are new for each case, so no leftovers reach the next one. outside is where
        // the links point, and its one file shows whether anything was removed through them.
        QTemporaryDir program, outside;
        ASSERT_TRUE(write(outside.filePath("keep.txt"), "keep"));
        const QString staging = c.staging == NoFolder ? QString() : program.filePath("cdburn");
        // Old copies in several forms: a nested folder, a hidden file and a link to a folder.
        // Emptying has to remove the link itself and leave the folder behind it alone.
        if (c.staging == Full) {
            ASSERT_TRUE(write(staging + "/old/sub/x.tdb", "x"));
            ASSERT_TRUE(write(staging + "/.hidden", "h"));
            ASSERT_TRUE(QFile::link(outside.path(), staging + "/link"));
        } else if (c.staging == Link) {
            ASSERT_TRUE(QFile::link(outside.path(), staging));
        } else if (c.staging == PlainFile) {
            ASSERT_TRUE(write(staging, "not a folder"));
        }
        // The empty staging path needs a branch of its own, since adding "/Li" to it would name a
        // folder at the root of the file system.
        const QString dest = !c.toRecorder       ? program.filePath("copies")
                             : staging.isEmpty() ? program.filePath("Li")
                                                 : staging + "/Li";
        if (c.destExists) {
            ASSERT_TRUE(QDir().mkpath(dest));
        }
        ScriptedMessages boxes;
        boxes.Answer(c.answers);
        int before = 0;
        // The callback counts its calls. It is expected once when the question is shown and not at
        // all otherwise, whether the answer is yes or no.
        EXPECT_EQ(MakeCopyDestination(dest, c.toRecorder, staging, [&] { ++before; }), c.outcome);
        EXPECT_EQ(QFileInfo(dest).isDir() && !QFileInfo(staging).isSymLink(), c.destIsDir);
        QStringList texts;
        if (c.asked)
            texts << ask;
        if (QByteArray(c.message) == "staging")
            texts << cannot(staging);
        EXPECT_EQ(boxes.Texts(), texts);
        EXPECT_EQ(before, c.asked ? 1 : 0);
        if (c.outcome == TDestinationOutcome::Made && c.toRecorder) {
            // Hidden entries are listed too, so a left-over ".hidden" would show up beside "Li".
            EXPECT_EQ(QDir(staging).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{"Li"});
        }
        // Nothing is ever removed or made through a link.
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"keep.txt"});
    }
    // A folder that cannot be made names itself.
    QTemporaryDir program;
    ScriptedMessages boxes;
    // The parent "a" does not exist and is not made along the way, so creating "b" fails with
    // ENOENT. The question still comes first, and the error follows in a second box.
    const QString deep = program.filePath("a/b");
    EXPECT_EQ(MakeCopyDestination(deep, false, {}), TDestinationOutcome::Failed);
    EXPECT_EQ(boxes.Texts(), (QStringList{ask, cannot(deep) + '\n' + SystemErrorReason(ENOENT)}));
    boxes.Clear();
    const QString staging = program.filePath("cdburn");
    // The missing staging folder is no obstacle in itself, but "x" below it is. The message
    // therefore names the full destination and not the staging folder, and no question comes
    // before it.
    EXPECT_EQ(MakeCopyDestination(staging + "/x/y", true, staging), TDestinationOutcome::Failed);
    EXPECT_EQ(boxes.Texts(), QStringList{cannot(staging + "/x/y") + '\n' + SystemErrorReason(ENOENT)});
}

// A new destination whose name the flush of its parent does not confirm (a failing disk): 1507 names it
// with the system's reason, the folder made is taken away again, and the next OK asks again and, with the
// disk answering, makes it. Where the disk fails for good, every OK says so, never taking the folder for
// one that was there. Alike for the recorder's staging folder.
TEST(CopyDestination, ANewFolderWhoseParentsFlushFailsIsNamedWithTheReasonAndNotTakenLater)
{
    const QString ask = LoadText(1506) + ' ' + LoadText(1510);
    for (const bool toRecorder : {false, true}) {
        SCOPED_TRACE(toRecorder ? "recorder" : "folder");
        QTemporaryDir program;
        const QString staging = program.filePath("cdburn");
        // Staging is there beforehand, so the one folder still to be made is dest, and the failing
        // flush concerns that one.
        ASSERT_TRUE(QDir().mkpath(staging));
        const QString dest = toRecorder ? staging + "/Li" : program.filePath("copies");
        const QString failed = LoadText(1507).replace("%s", dest) + '\n' + SystemErrorReason(EIO);
        ScriptedMessages boxes;
        // Three yes answers for the plain folder: one for each of the two failing rounds and one
        // for the round that succeeds. The recorder round asks nothing and uses none.
        boxes.Answer({1, 1, 1});
        {
            TFileCallHooks hooks;
            hooks.FsyncFolder = FlushFailsWithEio;
            // The hooks stay installed while this object lives. It needs a name to last until the
            // end of the block, after which the call below flushes normally again.
            const TInstalledFileCallHooks failing(hooks);
            // The second round matters: a folder left by the first would be found there and
            // reported as Existing instead of Failed.
            for (int ok = 0; ok < 2; ++ok) {
                EXPECT_EQ(MakeCopyDestination(dest, toRecorder, staging), TDestinationOutcome::Failed);
                EXPECT_FALSE(QFileInfo::exists(dest));
            }
        }
        const QStringList once = toRecorder ? QStringList{failed} : QStringList{ask, failed};
        // Both rounds must show the same boxes, so the expected list is one round's list twice:
        // two texts for the recorder, four for the folder.
        EXPECT_EQ(boxes.Texts(), once + once);
        boxes.Clear();
        EXPECT_EQ(MakeCopyDestination(dest, toRecorder, staging), TDestinationOutcome::Made);
        EXPECT_TRUE(QFileInfo(dest).isDir());
        // The successful round shows no error. The plain folder is asked for once more, which
        // shows that the earlier yes was not remembered.
        EXPECT_EQ(boxes.Texts(), toRecorder ? QStringList() : QStringList{ask});
    }
}

} // namespace
