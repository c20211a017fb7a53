// The drives and the recorder that copies can go to, in the order the dialogs offer them.
#include "platform/cdburner.h"
#include "platform/removabledrives.h"
#include "settings/copydestinations.h"

#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

class ListedDrives : public RemovableDriveLister {
public:
    QList<TRemovableDrive> Drives() const override { return List; }
    QList<TRemovableDrive> List;
};

class ListedRecorder : public CdBurner {
public:
    QString Recorder() const override { return Device; }
    QString StagingFolder(const QString &programFolder) const override { return programFolder + "/staging"; }
    bool Burn(const QString &) const override { return true; }
    QString Device;
};

class CopyDestinations : public ::testing::Test {
protected:
    void SetUp() override
    {
        RemovableDriveLister::SetCurrent(&drives);
        CdBurner::SetCurrent(&recorder);
    }
    void TearDown() override
    {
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
        EXPECT_EQ(d.Burner, c.device.isEmpty() ? nullptr : &recorder);
    }
}

TEST_F(CopyDestinations, TheFirstEntryIsChosenAndItsControlEnabled)
{
    for (const bool any : {false, true}) {
        SCOPED_TRACE(any);
        drives.List = any ? QList<TRemovableDrive>{kStick, kCard} : QList<TRemovableDrive>{};
        QComboBox box;
        QPushButton choice;
        choice.setEnabled(false);
        ShowCopyDestinations(&box, CurrentCopyDestinations("/prog"), &choice);
        EXPECT_EQ(box.count(), any ? 2 : 0);
        EXPECT_EQ(box.currentIndex(), any ? 0 : -1);
        EXPECT_EQ(choice.isEnabled(), any);
    }
}

} // namespace
