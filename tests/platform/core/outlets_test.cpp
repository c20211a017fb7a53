// Removable drives from the mount table, the CD recorder from the kernel's CD-ROM table, its hand-off to the
// burning program, and ZIP archives on libzip.
#include "platform/cdburner.h"
#include "platform/filecalls.h"
#include "platform/removabledrives.h"
#include "platform/stalefiles.h"
#include "platform/zipwriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <cstdio>
#include <sys/stat.h>
#include <zip.h>

namespace {
// The assertion returns from this helper alone, so a test that calls it goes on after a failed
// open. With executable set, the owner's execute bit is added after the close, which lets a stub
// script pass as a program in a PATH search.
void Write(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
} // namespace

TEST(RemovableDrives, MountTableGivesLabelledDrivesOfRemovableDisks)
{
    // The doubled backslash puts the four characters \040 into the text, the mount table's octal
    // escape for a space.
    const QByteArray mountinfo =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "40 22 0:38 / /proc rw shared:12 - proc proc rw\n"
        "61 22 8:17 / /media/u/STICK rw,nosuid shared:30 - vfat /dev/sdb1 rw\n"
        "62 22 8:33 / /mnt/my\\040disk rw shared:31 - exfat /dev/sdc1 rw\n"
        "63 22 8:49 / /run/media/u/CARD rw shared:32 - vfat /dev/sdd1 rw\n"
        "64 22 0:50 / /media/u/net rw shared:33 - nfs server:/x rw\n"
        "65 22 8:33 / /mnt/my\\040disk rw shared:31 - exfat /dev/sdc1 rw\n"
        "broken line\n";
    const QList<TMountEntry> mounts = ParseMountInfo(mountinfo);
    // Eight lines go in and only "broken line" is dropped. The proc, network and repeated mounts
    // are still here, so leaving them out falls to RemovableDrivesOf.
    ASSERT_EQ(mounts.size(), 7);
    EXPECT_EQ(mounts[3].MountPoint, QStringLiteral("/mnt/my disk"));
    EXPECT_EQ(mounts[3].Source, QStringLiteral("/dev/sdc1"));
    EXPECT_EQ(mounts[3].DeviceNumber, QStringLiteral("8:33"));
    // sdc is removable by its disk flag, the others by their place; sda is neither.
    auto removable = [](const TMountEntry &m) {
        // The nfs mount under /media/ passes this test too, so its absence from the result below
        // must come from RemovableDrivesOf and not from this callback.
        return m.DeviceNumber == QLatin1String("8:33") || m.MountPoint.startsWith(QLatin1String("/media/")) ||
               m.MountPoint.startsWith(QLatin1String("/run/media/"));
    };
    // An empty label makes the drive's text fall back to the last part of the mount point, as with
    // "my disk" and "CARD" below.
    auto label = [](const TMountEntry &m) { return m.Source == QLatin1String("/dev/sdb1") ? QStringLiteral("STICK") : QString(); };
    const QList<TRemovableDrive> drives = RemovableDrivesOf(mounts, removable, label);
    const QList<TRemovableDrive> expected{{QStringLiteral("STICK (/media/u/STICK)"), QStringLiteral("/media/u/STICK")},
                                          {QStringLiteral("my disk (/mnt/my disk)"), QStringLiteral("/mnt/my disk")},
                                          {QStringLiteral("CARD (/run/media/u/CARD)"), QStringLiteral("/run/media/u/CARD")}};
    EXPECT_EQ(drives, expected) << "the network mount and the repeated mount are left out";
    // The system's own lister never throws and lists no pseudo file system.
    for (const TRemovableDrive &d : RemovableDriveLister().Drives())
        EXPECT_NE(d.Root, QStringLiteral("/proc"));
}

TEST(CdRecorder, FirstDriveThatWritesCdR)
{
    // Each drive is a column: sr1 comes first but has 0 in the CD-R row, while sr0 in the second
    // column has 1, so the answer is /dev/sr0.
    const QByteArray two = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"
                           "drive name:\t\tsr1\tsr0\n"
                           "drive speed:\t\t24\t24\n"
                           "Can write CD-R:\t\t0\t1\n"
                           "Can write CD-RW:\t\t0\t1\n";
    EXPECT_EQ(RecorderFromCdromInfo(two), QStringLiteral("/dev/sr0"));
    EXPECT_EQ(RecorderFromCdromInfo("drive name:\tsr0\nCan write CD-R:\t0\n"), QString());
    EXPECT_EQ(RecorderFromCdromInfo(""), QString());
    // The flag says this drive can write, yet a name that would lead out of /dev gives no
    // recorder.
    EXPECT_EQ(RecorderFromCdromInfo("drive name:\t../x\nCan write CD-R:\t1\n"), QString());
}

TEST(CdRecorder, BurnHandsTheStagedFolderToBraseroElseTheFileManager)
{
    QTemporaryDir tools, program;
    const QString staging = CdBurner().StagingFolder(program.path());
    EXPECT_EQ(staging, program.filePath("cdburn"));
    // The space in the name shows that a path is handed over as one argument and is not split.
    ASSERT_TRUE(QDir().mkpath(staging + "/Wang Li"));
    const QByteArray oldPath = qgetenv("PATH");
    QList<QStringList> started;
    // The starter and PATH belong to the whole process. Both are put back before the next ASSERT,
    // which could leave the test early, and the starter must not outlive the local list it
    // captures by reference.
    ProcessStarter saved = DetachedProcessStarter();
    // Nothing is really started: the call is recorded as the program followed by its arguments,
    // and reported as a success.
    DetachedProcessStarter() = [&](const QString &program, const QStringList &args) {
        started << (QStringList{program} + args);
        return true;
    };
    // With this folder as the whole PATH, programs installed on the machine can't be found and
    // only the stubs below count.
    qputenv("PATH", QFile::encodeName(tools.path()));
    Write(tools.filePath("xdg-open"), "#!/bin/sh\n", true);
    EXPECT_TRUE(CdBurner().Burn(staging));
    // Both stubs now exist, so this call shows that brasero is preferred to xdg-open.
    Write(tools.filePath("brasero"), "#!/bin/sh\n", true);
    EXPECT_TRUE(CdBurner().Burn(staging));
    QFile::remove(tools.filePath("brasero"));
    QFile::remove(tools.filePath("xdg-open"));
    EXPECT_FALSE(CdBurner().Burn(staging)) << "no program to hand the folder to";
    qputenv("PATH", oldPath);
    DetachedProcessStarter() = saved;
    // Three burns but two starts: the last one failed without calling the starter.
    ASSERT_EQ(started.size(), 2);
    EXPECT_EQ(started[0], (QStringList{tools.filePath("xdg-open"), staging}));
    // Brasero gets the entries inside the staging folder, whereas xdg-open gets the folder itself.
    EXPECT_EQ(started[1], (QStringList{tools.filePath("brasero"), "--data", staging + "/Wang Li"}));
}

namespace {
struct ZipEntry {
    QString Name;
    int Method;
    QByteArray Bytes;
};
// Entries come back in archive order. An archive that can't be opened gives an empty list, which
// the caller's size check turns into a failure.
std::vector<ZipEntry> ReadZip(const QString &path)
{
    std::vector<ZipEntry> out;
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        // The size is that of the uncompressed data, since zip_fread inflates while reading.
        QByteArray bytes(qsizetype(st.size), '\0');
        zip_file_t *f = zip_fopen_index(z, zip_uint64_t(i), 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        out.push_back({QString::fromUtf8(st.name), int(st.comp_method), bytes});
    }
    zip_close(z);
    return out;
}
} // namespace

namespace {
// The last file renamed into place, by the name it had before.
QByteArray RenamedFrom;
int RecordingRename(const char *from, const char *to)
{
    // The assignment copies the bytes, so the name stays valid after the caller's buffer is gone.
    RenamedFrom = from;
    // The real rename still runs, so the save under test completes as usual.
    return ::rename(from, to);
}
} // namespace

TEST(ZipWriter, DeflatedEntriesUnderBareNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a")) && QDir().mkpath(dir.filePath("b")));
    const QByteArray one(456909, 'x'), two = QByteArray("measurement two").repeated(1000);
    Write(dir.filePath("a/1000.tdb"), one);
    Write(dir.filePath("b/2000.tdb"), two);
    const QString zip = dir.filePath("m.zip");
    QString error;
    ASSERT_TRUE(WriteZipArchive(zip, {dir.filePath("a/1000.tdb"), dir.filePath("b/2000.tdb")}, &error))
        << error.toStdString();
    const auto entries = ReadZip(zip);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, QStringLiteral("1000.tdb"));
    EXPECT_EQ(entries[1].Name, QStringLiteral("2000.tdb"));
    // 8 is the ZIP format's number for deflate; 0 would mean stored.
    EXPECT_EQ(entries[0].Method, 8);
    EXPECT_EQ(entries[1].Method, 8);
    EXPECT_EQ(entries[0].Bytes, one);
    EXPECT_EQ(entries[1].Bytes, two);
    const QString mark = QString::fromLatin1(kSaveTempMark);
    // Names starting with a dot are listed only with QDir::Hidden, so a leftover temporary file of
    // that kind would be seen too.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(mark).isEmpty());

    // A name twice, a missing file and a FIFO: an error text and the archive as it was.
    const QByteArray before = [&] { QFile f(zip); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("fifo.tdb")).constData(), 0600), 0);
    // The second list starts with a good file, so the failure comes after an entry that could be
    // added. A plain blocking open of the FIFO would hang, as it has no writer.
    for (const QStringList &files : {QStringList{dir.filePath("a/1000.tdb"), dir.filePath("a/1000.tdb")},
                                     QStringList{dir.filePath("a/1000.tdb"), dir.filePath("gone.tdb")},
                                     QStringList{dir.filePath("fifo.tdb")}}) {
        // Cleared each round, so that an earlier round's text can't satisfy the check below.
        error.clear();
        EXPECT_FALSE(WriteZipArchive(zip, files, &error)) << files.join(' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
        QFile f(zip);
        f.open(QIODevice::ReadOnly);
        EXPECT_EQ(f.readAll(), before);
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(mark).isEmpty());
    }

    // No file at all: the empty archive, saved the same way, through a temporary file of ours.
    const QString empty = dir.filePath("empty.zip");
    TFileCallHooks recording;
    recording.Rename = RecordingRename;
    const TFileCallHooks saved = SetFileCallHooks(recording);
    const bool written = WriteZipArchive(empty, {}, &error);
    // Restored before the assertion, which would otherwise leave the recording hook in place for
    // later tests.
    SetFileCallHooks(saved);
    ASSERT_TRUE(written) << error.toStdString();
    // The folder part is cut off first; the temporary name alone must lead back to the file it was
    // made for.
    EXPECT_EQ(SaveTempTarget(RenamedFrom.mid(RenamedFrom.lastIndexOf('/') + 1)), QByteArray("empty.zip"))
        << RenamedFrom.constData();
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    // An archive without entries is just the 22-byte end record: a 4-byte signature, then 18 zero
    // bytes for the counts, sizes, offset and comment length.
    EXPECT_EQ(e.readAll(), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(mark).isEmpty());
}
