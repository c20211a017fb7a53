// What a copy leaves and what it takes: a copy killed while it writes a file onto a FAT stick leaves a
// temporary file of ours there, which the next copy into that folder removes at once (no program holds it,
// and locks are seen there); a copy of a whole base judges the names of a change of patient data as
// recovery does, and never leaves a patient's measurement out because a change set it aside.
#include "tests/common/fusefatmount.h"
#include "tests/common/killedchild.h"
#include "tests/common/killedsave.h"
#include "tests/export/export_fixture.h"
#include "tests/platform/testfiles.h"
#include "tests/workstation/patient_fixtures.h"

#include "export/copying.h"
#include "measurement/measurementfile.h"
#include "platform/filecalls.h"
#include "platform/stalefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_stopPipe = -1;

// The copy's write of the measurement stops half-way: the parent kills the copying process there.
ssize_t StopHalfWay(int fd, const void *data, size_t size)
{
    if (size > 4096) {
        (void)!::write(fd, data, size / 2);
        (void)!::write(g_stopPipe, "s", 1);
        for (;;)
            ::pause();
    }
    return ::write(fd, data, size);
}

// Runs copy in a child process that is killed half-way through writing the measurement.
void KillCopyHalfWay(const std::function<void()> &copy)
{
    const bool reached = RunKilledWhenReached([&copy](int reachedFd) {
        g_stopPipe = reachedFd;
        TFileCallHooks hooks;
        hooks.Write = &StopHalfWay;
        SetFileCallHooks(hooks);
        copy();
        ::_exit(0);
    });
    ASSERT_TRUE(reached) << "the copy never wrote the measurement";
}

QStringList MarkedTemporaries(const QString &folder)
{
    QStringList marked;
    for (const QString &name : FilesBelow(folder))
        if (!SaveTempTarget(QFile::encodeName(QFileInfo(name).fileName())).isEmpty())
            marked << name;
    return marked;
}

} // namespace

// A copy killed half-way through a measurement onto a FAT image, by each copy command: the next copy into
// that folder, run at once, leaves no temporary of it (locks are seen on the stick: no program holds it); the
// copied files are whole. A person's file with our mark's shape for a name the copy does not write stays.
TEST_F(ExportTest, TheNextCopyIntoAFolderRemovesWhatAKilledCopyLeftThere)
{
    TFusefatImage fat;
    if (!fat.Mounted())
        GTEST_SKIP() << "no FAT image can be mounted here (mkfs.vfat, fusefat, /dev/fuse)";
    const QString a = AddPatient({"9001", "A", 1, 1, 1960, 1000});
    WriteBytes(base.filePath("9001.crd"), "[card]\r\n");
    const struct {
        const char *what;
        std::function<void(const QString &to)> copy;
        QString copied; // the measurement as the copy names it, below to
    } cases[] = {
        {"measurements to a folder",
         [&](const QString &to) { TMeasurementCopier(to, base.path(), false).Copy(a, "9001"); },
         QFileInfo(a).fileName()},
        {"the whole base", [&](const QString &to) { CopyPatientsBase(base.path(), to); }, QFileInfo(a).fileName()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString to = QDir(fat.Path()).filePath(QString::fromLatin1(c.what).replace(' ', '_'));
        ASSERT_TRUE(QDir().mkpath(to));
        const QString persons = QDir(to).filePath(".notes.txt.~zira-save~abcdef");
        WriteBytes(persons, "the user's");
        KillCopyHalfWay([&] { c.copy(to); });
        const QStringList left = MarkedTemporaries(to);
        ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();

        // At once: locks are seen on the stick, and no program holds the killed copy's temporary.
        c.copy(to);
        EXPECT_EQ(MarkedTemporaries(to), QStringList{QFileInfo(persons).fileName()});
        EXPECT_EQ(FileBytes(QDir(to).filePath(c.copied)), FileBytes(a));
        EXPECT_EQ(FileBytes(QDir(to).filePath("9001.crd")), "[card]\r\n");
    }
}

// A copy of a measurement over an older copy, killed at each step, under its own name and under names of 237
// and 255 bytes (a measurement a person named so): the older copy or the new one whole; the next copy into the
// folder removes what the killed one left, also where the name is too long to show its form in the
// temporary's name.
TEST_F(ExportTest, ACopyKilledAtEachStepLeavesTheOlderOrTheNewCopyWholeUnderAnyName)
{
    const QString a = AddPatient({"9001", "A", 1, 1, 1960, 1000});
    const auto copy = [&](const QString &to, const QByteArray &name) {
        TMeasurementCopier(to, base.path(), false).Copy(base.filePath(QString::fromLatin1(name)), "9001");
    };
    TKilledSave kind;
    kind.Names = {QFile::encodeName(QFileInfo(a).fileName()), NameOfBytes(237, ".tdb"), NameOfBytes(255, ".tdb")};
    kind.Prepare = [&](const QString &to, const QByteArray &name) {
        const QString source = base.filePath(QString::fromLatin1(name));
        if (!QFileInfo::exists(source))
            WriteBytes(source, FileBytes(a));
        const QString target = QDir(to).filePath(QString::fromLatin1(name));
        WriteBytes(target, "an older copy");
        return target;
    };
    kind.Save = copy;
    kind.Next = copy;
    ExpectAKillAtEachStepLeavesAWholeFile(kind);
}

// The whole base holds a person's file named like a change's own but of no name the change writes
// (".9001.crd.Xy12Zq.edit-old": a card is never set aside), and a measurement that exists only as the file
// a change set aside, its journal damaged so that no start can settle it: both reach the copy, the set-aside
// measurement whole under its own name; the change's journal does not.
TEST_F(ExportTest, TheCopyOfABaseTakesAPersonsFileOfAChangesShapeAndAMeasurementHeldOnlySetAside)
{
    const QString a = AddPatient({"9001", "A", 1, 1, 1960, 1000});
    const QString b = AddPatient({"9002", "B", 1, 1, 1960, 2000});
    const QByteArray measurement = FileBytes(b);
    const QString setAside = base.filePath(".2000.tdb.Ab12Cd.edit-old");
    ASSERT_TRUE(QFile::rename(b, setAside));
    WriteBytes(base.filePath(".edit-journal-Ab12Cd"), "damaged");
    WriteBytes(base.filePath(".9001.crd.Xy12Zq.edit-old"), "the user's");
    for (const QString &name : FilesBelow(base.path()))
        ASSERT_TRUE(SetFileAge(base.filePath(name), kStaleFileAgeSeconds + 60));

    const QString stick = dest.filePath("copy");
    const TTreeCopyResult r = CopyPatientsBase(base.path(), stick);
    EXPECT_TRUE(r.Failed.isEmpty());
    EXPECT_EQ(FilesBelow(stick),
              (QStringList{".2000.tdb.Ab12Cd.edit-old", ".9001.crd.Xy12Zq.edit-old", QFileInfo(a).fileName()}));
    EXPECT_EQ(FileBytes(QDir(stick).filePath(".2000.tdb.Ab12Cd.edit-old")), measurement);
    EXPECT_EQ(FileBytes(QDir(stick).filePath(".9001.crd.Xy12Zq.edit-old")), "the user's");
    EXPECT_EQ(FileBytes(setAside), measurement) << "the base keeps it as it was";
    boxes.Clear();
}
