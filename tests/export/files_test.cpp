// The file operations of copying, the norm base and mailing, without windows.
#include "tests/export/export_fixture.h"

#include "export/copying.h"
#include "export/mailing.h"
#include "export/normbase.h"
#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "platform/stalefiles.h"
#include "tests/common/failingdisk.h"
#include "tests/common/fulldisk.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace {
bool ReadOnly(const QString &path) { return !(QFileInfo(path).permissions() & QFile::WriteOwner); }
void MakeReadOnly(const QString &path) { QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser); }

QStringList ZipNames(const QString &path)
{
    QStringList names;
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return {QStringLiteral("<unreadable>")};
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names << QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), 0));
    zip_close(z);
    return names;
}

QByteArray CodeField(const QString &path) { return FileBytes(path).mid(117, 12); }
QByteArray NormCode(const char *code) { return QByteArray(code).leftJustified(12, '\0'); }
} // namespace

TEST(CopyNames, DriveFolderOfAPatientNameIsAlwaysOneSafeName)
{
    const struct {
        const char *name, *code, *folder;
    } cases[] = {
        {"Wang Li", "12", "Wang Li"}, {"a/b", "12", "a_b"},       {"..", "12.3", "12"},    {".", "7", "7"},
        {"", "4a", "4a"},             {"x\ty\x7f", "1", "x_y_"},  {"..\\..", "1", ".._.."}, {"...", "5", "..."},
        {"", "../x", ""},             {"", "a/b.2", "a_b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafeFolderName(QString::fromUtf8(c.name), QString::fromUtf8(c.code)), QString::fromUtf8(c.folder))
            << c.name;
    EXPECT_EQ(DriveDestination("/media/u/STICK", "12_2014"), QStringLiteral("/media/u/STICK/12_2014"));
    EXPECT_EQ(DriveDestination("/media/u/STICK/", "Li"), QStringLiteral("/media/u/STICK/Li"));
}

TEST_F(ExportTest, CopierCopiesEachPatientsCardOnceAndAsksBeforeReplacingAMeasurement)
{
    const QString a1 = AddPatient({"12", "A", 1, 1, 1960, 1000}), a2 = AddPatient({"12", "A", 1, 1, 1960, 2000}),
                  a3 = AddPatient({"12", "A", 1, 1, 1960, 3000}), b1 = AddPatient({"7.1", "B", 1, 1, 1970, 4000});
    WriteBytes(base.filePath("12.crd"), "[card]\r\n");
    WriteBytes(base.filePath("12.prt"), "[Attachment]\r\n");
    WriteBytes(base.filePath("7.CRD"), "[card b]\r\n"); // found whatever its letter case
    const QString to = dest.filePath("copy");

    TMeasurementCopier folder(to, base.path(), false);
    for (const QString &m : {a1, a2, a3})
        EXPECT_TRUE(folder.Copy(m, "12"));
    EXPECT_TRUE(folder.Copy(b1, "7.1"));
    folder.Finish(false); // the copies get their names together
    EXPECT_EQ(QDir(to).entryList(QDir::Files, QDir::Name),
              (QStringList{"1000.tdb", "12.crd", "2000.tdb", "3000.tdb", "4000.tdb", "7.CRD"}));
    EXPECT_EQ(FileBytes(QDir(to).filePath("2000.tdb")), FileBytes(a2));
    EXPECT_TRUE(boxes.Texts().isEmpty());

    // A second command: the measurement there is asked for, "no" skips it (card too), the next one is copied;
    // a read-only card there is replaced; the attachment list goes along to a drive.
    WriteBytes(QDir(to).filePath("12.crd"), "old");
    MakeReadOnly(QDir(to).filePath("12.crd"));
    QFile::remove(QDir(to).filePath("3000.tdb"));
    TMeasurementCopier drive(to, base.path(), true);
    boxes.Answer({2});
    EXPECT_FALSE(drive.Copy(a1, "12"));
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(154)});
    EXPECT_EQ(FileBytes(QDir(to).filePath("12.crd")), QByteArray("old"));
    EXPECT_TRUE(drive.Copy(a3, "12"));
    drive.Finish(false);
    EXPECT_EQ(FileBytes(QDir(to).filePath("12.crd")), QByteArray("[card]\r\n"));
    EXPECT_EQ(FileBytes(QDir(to).filePath("12.prt")), QByteArray("[Attachment]\r\n"));
    EXPECT_EQ(boxes.Texts().size(), 1);
}

TEST_F(ExportTest, CopierReportsAFolderItCannotMakeAndASourceThatIsNoFile)
{
    const QString m = AddPatient({"12", "A", 1, 1, 1960, 1000});
    TMeasurementCopier deep(dest.filePath("no/such/folder"), base.path(), false);
    EXPECT_FALSE(deep.Copy(m, "12"));
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(1507).replace("%s", dest.filePath("no/such/folder"))});
    boxes.Clear();
    ASSERT_EQ(mkfifo(QFile::encodeName(base.filePath("5000.tdb")).constData(), 0600), 0);
    TMeasurementCopier folder(dest.path(), base.path(), false);
    EXPECT_FALSE(folder.Copy(base.filePath("5000.tdb"), "12")) << "a FIFO is never read";
    // Told with the copy's other failures at its end, naming the source, which is at fault.
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    folder.Finish(false);
    EXPECT_EQ(boxes.Texts(), QStringList{"1 file could not be copied:\n" + base.filePath("5000.tdb") + ": " +
                                         SystemErrorReason(EINVAL)});
    EXPECT_FALSE(QFileInfo::exists(dest.filePath("5000.tdb")));
}

TEST_F(ExportTest, FailedCopiesAreNamedWithTheirReasons)
{
    // A file the system refuses to put in place (a folder of its name there): its reason is the system's,
    // and the file named is the destination's, where the failure is.
    WriteBytes(base.filePath("1000.tdb"), "m");
    ASSERT_TRUE(QDir().mkpath(dest.filePath("copy/1000.tdb/inside")));
    const TTreeCopyResult r = CopyFolderTree(base.path(), dest.filePath("copy"), true, false);
    ASSERT_EQ(r.Failed.size(), 1);
    EXPECT_EQ(r.Failed[0].Path, dest.filePath("copy/1000.tdb"));
    EXPECT_EQ(r.Failed[0].Reason, QString::fromLocal8Bit(std::strerror(EISDIR)));

    // The message names a few, then says how many more.
    EXPECT_TRUE(CopyFailuresText({}).isEmpty());
    QList<TCopyFailure> failures;
    for (int i = 0; i < kCopyFailuresNamed + 3; ++i)
        failures.append({QStringLiteral("/base/%1.tdb").arg(i), QStringLiteral("reason %1").arg(i)});
    QStringList lines = CopyFailuresText(failures).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), kCopyFailuresNamed + 2);
    EXPECT_EQ(lines[0], FormatNumberedText(LoadText(30101), {kCopyFailuresNamed + 3}));
    for (int i = 0; i < kCopyFailuresNamed; ++i)
        EXPECT_EQ(lines[i + 1], QStringLiteral("/base/%1.tdb: reason %1").arg(i));
    EXPECT_EQ(lines.last(), FormatNumberedText(LoadText(30220), {3}));
    failures.resize(kCopyFailuresNamed);
    lines = CopyFailuresText(failures).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), kCopyFailuresNamed + 1) << "no count of more when all are named";
    EXPECT_EQ(lines.last(), QStringLiteral("/base/4.tdb: reason 4"));
}

TEST_F(ExportTest, FolderTreeCopiesSubFoldersAndHiddenFilesAndCountsFailures)
{
    ASSERT_TRUE(QDir().mkpath(base.filePath("Attachment/deep")) && QDir().mkpath(base.filePath("3DView")));
    WriteBytes(base.filePath("1000.tdb"), "m");
    WriteBytes(base.filePath(".hidden"), "h");
    WriteBytes(base.filePath("Attachment/deep/x.jpg"), "x");
    QFile::setPermissions(base.filePath("Attachment"), QFile::ReadOwner | QFile::ExeOwner); // read-only folder
    const QString to = dest.filePath("12_2014");
    ASSERT_TRUE(QDir().mkpath(to));
    WriteBytes(QDir(to).filePath("1000.tdb"), "older copy");
    TTreeCopyResult r = CopyFolderTree(base.path(), to, true, false);
    EXPECT_TRUE(r.Result);
    EXPECT_TRUE(r.Failed.isEmpty());
    EXPECT_EQ(FileBytes(QDir(to).filePath("1000.tdb")), QByteArray("m"));
    EXPECT_EQ(FileBytes(QDir(to).filePath(".hidden")), QByteArray("h"));
    EXPECT_EQ(FileBytes(QDir(to).filePath("Attachment/deep/x.jpg")), QByteArray("x"));
    EXPECT_TRUE(QFileInfo(QDir(to).filePath("3DView")).isDir());

    // A FIFO, a link to a folder and a read-only copy there fail and are counted; the rest is copied.
    QFile::setPermissions(base.filePath("Attachment"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(mkfifo(QFile::encodeName(base.filePath("pipe")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(base.filePath("Attachment"), base.filePath("loop")));
    WriteBytes(base.filePath(".hidden"), "h2");
    MakeReadOnly(QDir(to).filePath(".hidden"));
    WriteBytes(base.filePath("2000.tdb"), "n");
    r = CopyFolderTree(base.path(), to, true, false);
    // Each named with its reason, in the order met: the read-only copy by the destination's file, the
    // sources that are no files by the source's.
    const QList<std::pair<QString, QString>> failed = {{QDir(to).filePath(".hidden"), LoadText(30222)},
                                                       {base.filePath("loop"), LoadText(30221)},
                                                       {base.filePath("pipe"), LoadText(30221)}};
    ASSERT_EQ(r.Failed.size(), failed.size());
    for (qsizetype i = 0; i < failed.size(); ++i) {
        EXPECT_EQ(r.Failed[i].Path, failed[i].first);
        EXPECT_EQ(r.Failed[i].Reason, failed[i].second);
    }
    EXPECT_EQ(FileBytes(QDir(to).filePath(".hidden")), QByteArray("h")) << "a read-only copy stays as it was";
    EXPECT_EQ(FileBytes(QDir(to).filePath("2000.tdb")), QByteArray("n"));
    EXPECT_FALSE(QFileInfo::exists(QDir(to).filePath("loop")));
    // Stopping at the first failure, overwrite off, and a destination inside the source.
    EXPECT_FALSE(CopyFolderTree(base.path(), dest.filePath("other"), true, true).Result);
    WriteBytes(QDir(to).filePath("2000.tdb"), "kept");
    CopyFolderTree(base.path(), to, false, false);
    EXPECT_EQ(FileBytes(QDir(to).filePath("2000.tdb")), QByteArray("kept"));
    QFile::remove(base.filePath("pipe"));
    QFile::remove(base.filePath("loop"));
    r = CopyFolderTree(base.path(), base.filePath("inner"), true, false);
    EXPECT_TRUE(QFileInfo::exists(base.filePath("inner/1000.tdb")));
    EXPECT_FALSE(QFileInfo::exists(base.filePath("inner/inner"))) << "the copy does not copy itself";
    EXPECT_FALSE(CopyFolderTree(base.filePath("missing"), to, true, false).Result);
}

TEST(CopyStaging, EmptyingRemovesSubFoldersAndLinksButNeverFollowsThem)
{
    QTemporaryDir dir, outside;
    const QString staging = dir.filePath("cdburn");
    ASSERT_TRUE(QDir().mkpath(staging + "/Li/sub"));
    WriteBytes(staging + "/Li/sub/a.tdb", "a");
    WriteBytes(staging + "/.x", "x");
    WriteBytes(outside.filePath("keep.tdb"), "k");
    ASSERT_TRUE(QFile::link(outside.path(), staging + "/out"));
    EmptyFolder(staging);
    EXPECT_TRUE(QDir(staging).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.tdb")));
    // A link as the staging folder itself and an empty path: nothing is removed.
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath("linked")));
    EmptyFolder(dir.filePath("linked"));
    EmptyFolder(QString());
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.tdb")));
}

TEST_F(ExportTest, NormNumbersAndTheAnonymisedCopy)
{
    EXPECT_EQ(MaxNormCodeNumber(norm.path()), 0);
    const QString src = AddPatient({"12", "Wang", 3, 4, 1960, 1000, "comment"});
    EXPECT_TRUE(AddToNormBase(src, norm.path()));
    EXPECT_EQ(CodeField(norm.filePath("1000.tdb")), NormCode("N1")) << "an empty base starts at N1";

    // N7, N12 (any letter case of the extension) and ABC: the next is N13.
    for (const auto &[stamp, code] : {std::pair{7u, "N7"}, {12u, "N12"}, {13u, "ABC"}}) {
        auto d = TestRecord({code, "x", 1, 1, 1960, stamp});
        WriteMeasurementFile(norm.filePath(QString::number(stamp) + (stamp == 12 ? ".TDB" : ".tdb")), *d, nullptr,
                             nullptr);
    }
    EXPECT_EQ(MaxNormCodeNumber(norm.path()), 13 - 1);
    const QString src2 = AddPatient({"77", "Li", 3, 4, 1961, 2000, "c2"});
    EXPECT_TRUE(AddToNormBase(src2, norm.path()));
    const QByteArray in = FileBytes(src2), out = FileBytes(norm.filePath("2000.tdb"));
    ASSERT_EQ(out.size(), 456909);
    EXPECT_EQ(out.mid(117, 12), NormCode("N13"));
    EXPECT_EQ(out.mid(12, 98), QByteArray(98, '\0'));
    // Every other byte is the source's.
    EXPECT_EQ(out.left(12), in.left(12));
    EXPECT_EQ(out.mid(110, 7), in.mid(110, 7));
    EXPECT_EQ(out.mid(129), in.mid(129));

    // Replacing asks 154 and still takes a new number; "no" leaves it.
    boxes.Answer({2, 1});
    EXPECT_FALSE(AddToNormBase(src2, norm.path()));
    EXPECT_EQ(CodeField(norm.filePath("2000.tdb")), NormCode("N13"));
    MakeReadOnly(norm.filePath("2000.tdb"));
    EXPECT_TRUE(AddToNormBase(src2, norm.path()));
    EXPECT_EQ(CodeField(norm.filePath("2000.tdb")), NormCode("N14"));
    EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(154), LoadText(154)}));
    EXPECT_FALSE(ReadOnly(norm.filePath("2000.tdb")));
}

TEST_F(ExportTest, NormFailuresLeaveTheBaseAsItWas)
{
    // A source one byte short: 156, nothing written.
    const QString shortSrc = base.filePath("3000.tdb");
    WriteBytes(shortSrc, QByteArray(456908, 'a'));
    EXPECT_FALSE(AddToNormBase(shortSrc, norm.path()));
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(156).replace("%s", shortSrc)});
    EXPECT_FALSE(QFileInfo::exists(norm.filePath("3000.tdb")));
    // An unwritable target (a folder where the file should go): 157, the old entry intact.
    boxes.Clear();
    const QString src = AddPatient({"12", "A", 1, 1, 1960, 4000});
    ASSERT_TRUE(QDir().mkpath(norm.filePath("4000.tdb/x")));
    boxes.Answer({1});
    EXPECT_FALSE(AddToNormBase(src, norm.path()));
    ASSERT_EQ(boxes.Texts().size(), 2);
    EXPECT_EQ(boxes.Texts()[1], LoadText(157).replace("%s", norm.filePath("4000.tdb")));
    EXPECT_TRUE(QFileInfo(norm.filePath("4000.tdb/x")).isDir());
    // An unreadable or short norm file: 158 or 160 once each, counted 0.
    boxes.Clear();
    ASSERT_TRUE(QDir(norm.filePath("4000.tdb")).removeRecursively());
    ASSERT_EQ(mkfifo(QFile::encodeName(norm.filePath("5000.tdb")).constData(), 0600), 0);
    WriteBytes(norm.filePath("6000.tdb"), QByteArray(120, 'N'));
    EXPECT_EQ(MaxNormCodeNumber(norm.path()), 0);
    EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(158).replace("%s", norm.filePath("5000.tdb")),
                                          LoadText(160).replace("%s", norm.filePath("6000.tdb"))}));
    // The code field's number: sign and digits after N, within the field.
    const struct {
        QByteArray field;
        int number;
    } codes[] = {{"N5", 5}, {"N", 0}, {"Nx3", 0}, {"n4", 0}, {"N-2", -2}, {"N+8", 8}, {"N99999999999", INT_MAX},
                 {"N12345678901", INT_MAX}};
    for (const auto &c : codes) {
        QByteArray bytes(456909, '\0');
        bytes.replace(117, c.field.size(), c.field);
        WriteBytes(norm.filePath("7000.tdb"), bytes);
        EXPECT_EQ(ReadNormCodeNumber(norm.filePath("7000.tdb")), c.number) << c.field.constData();
    }
    // No norm folder.
    boxes.Clear();
    EXPECT_EQ(MaxNormCodeNumber(norm.filePath("missing")), 0);
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(133)});
}

TEST_F(ExportTest, EachMailingBuildsItsOwnArchive)
{
    const QString a = AddPatient({"1", "A", 1, 1, 1960, 1000}), b = AddPatient({"1", "A", 1, 1, 1960, 2000}),
                  c = AddPatient({"2", "C", 1, 1, 1960, 3000});
    const QString first = BuildMailArchive(program.path(), {a, b});
    EXPECT_EQ(first, program.filePath("mail/1/measurements.zip"));
    EXPECT_EQ(ZipNames(first), (QStringList{"1000.tdb", "2000.tdb"}));
    const QString second = BuildMailArchive(program.path(), {c});
    EXPECT_EQ(second, program.filePath("mail/2/measurements.zip"));
    EXPECT_EQ(ZipNames(second), QStringList{"3000.tdb"}) << "a later patient's archive holds only its files";
    EXPECT_EQ(ZipNames(first), (QStringList{"1000.tdb", "2000.tdb"}));
    // A file that cannot be read: the mail was not made, the file and the system's reason; no archive.
    EXPECT_EQ(BuildMailArchive(program.path(), {a, base.filePath("gone.tdb")}), QString());
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(30832) + '\n' + base.filePath("gone.tdb") + ": " +
                                         SystemErrorReason(ENOENT)});
    EXPECT_FALSE(QFileInfo::exists(program.filePath("mail/3")));
    RemoveMailArchives(program.path());
    EXPECT_FALSE(QFileInfo::exists(program.filePath("mail")));
}

// A mail the medium keeps from being made: one box says that the mail was not made (so nothing was sent),
// then the folder or the archive that failed with the system's reason; nothing is left behind and the mail
// client is never started. The program folder on a small tmpfs, with and without its mail folder.
TEST_F(ExportTest, AMailTheMediumKeepsFromBeingMadeIsToldWithTheReason)
{
    enum class Medium { FolderFlushFails, Full, ReadOnly };
    const struct Case {
        const char *What;
        Medium Failing;
        bool MailFolderThere;
        const char *Failed; // below the program folder: the folder not made, or the archive not saved
        int Reason;
    } cases[] = {
        {"a failing folder flush", Medium::FolderFlushFails, false, "mail", EIO},
        {"a failing folder flush, the mail folder there", Medium::FolderFlushFails, true, "mail/1", EIO},
        {"a full disk", Medium::Full, true, "mail/1/measurements.zip", ENOSPC},
        {"a read-only medium", Medium::ReadOnly, false, "mail", EROFS},
        {"a read-only medium, the mail folder there", Medium::ReadOnly, true, "mail/1", EROFS},
    };
    const QString a = AddPatient({"1", "A", 1, 1, 1960, 1000});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        boxes.Clear();
        TFullDisk disk;
        if (!disk.Mounted)
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        const QDir at(disk.Path);
        if (c.MailFolderThere) {
            ASSERT_TRUE(at.mkdir(QStringLiteral("mail")));
        }
        QString archive = QStringLiteral("none");
        {
            TFileCallHooks hooks;
            if (c.Failing == Medium::FolderFlushFails)
                hooks.FsyncFolder = FlushFailsWithEio;
            const TInstalledFileCallHooks failing(hooks);
            if (c.Failing == Medium::Full) {
                ASSERT_TRUE(disk.Fill());
            }
            if (c.Failing == Medium::ReadOnly) {
                ASSERT_EQ(::mount("tmpfs", QFile::encodeName(disk.Path).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
            }
            archive = BuildMailArchive(disk.Path, {a});
        }
        EXPECT_EQ(archive, QString());
        const QString failed = at.filePath(QString::fromLatin1(c.Failed));
        const int text = QByteArray(c.Failed).endsWith(".zip") ? 157 : 1507;
        EXPECT_EQ(boxes.Texts(), QStringList{LoadText(30832) + '\n' + FormatNumberedText(LoadText(text), {failed}) + '\n' +
                                             SystemErrorReason(c.Reason)});
        EXPECT_FALSE(QFileInfo::exists(at.filePath(QStringLiteral("mail/1")))) << "nothing left behind";
    }
}

TEST_F(ExportTest, MailHandsTheArchiveToXdgEmailByItsArgumentList)
{
    QTemporaryDir tools;
    const QByteArray oldPath = qgetenv("PATH");
    auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
    qputenv("PATH", QFile::encodeName(tools.path()) + ":/usr/bin:/bin");
    const QString log = tools.filePath("args");
    auto stub = [&](int exitCode) {
        WriteBytes(tools.filePath("xdg-email"),
                   QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\nexit %2\n")
                       .arg(log)
                       .arg(exitCode)
                       .toUtf8());
        QFile::setPermissions(tools.filePath("xdg-email"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    auto run = [&](const QString &archive) {
        QPointer<QProcess> p = SendMeasurementsByMail(archive);
        if (p)
            p->waitForFinished(10000);
        Settle();
    };
    // A name with a blank and a quote stays one argument.
    ASSERT_TRUE(QDir().mkpath(program.filePath("mail/1 'x'")));
    const QString archive = program.filePath("mail/1 'x'/measurements.zip");
    WriteBytes(archive, "zip");
    stub(0);
    run(archive);
    EXPECT_EQ(FileBytes(log), QStringLiteral("--attach\n%1\n").arg(archive).toUtf8());
    EXPECT_TRUE(boxes.Texts().isEmpty());
    stub(3);
    run(archive);
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(10200)});
    boxes.Clear();
    QFile::remove(tools.filePath("xdg-email"));
    qputenv("PATH", QFile::encodeName(tools.path()));
    run(archive);
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(10200)});
}

namespace {
void Age(const QString &path)
{
    const long long age = std::max(PatientChangeJournalAge(), kStaleFileAgeSeconds) + 60;
    ASSERT_TRUE(SetFileAge(path, age)) << path.toStdString();
}
} // namespace

// The screening copy of a whole base while the base holds a change of patient data cut off half-way (its
// journal abandoned), a change another program is still making, a save being written and an abandoned
// save temporary: the cut-off change is settled first, and the stick gets the settled files, the person's
// own hidden files (also those named like the program's), and none of the program's temporary files.
TEST_F(ExportTest, TheScreeningCopyOfABaseSettlesChangesAndLeavesTemporariesBehind)
{
    const QString a = AddPatient({"12", "A", 1, 1, 1960, 1000}), b = AddPatient({"12", "A", 1, 1, 1960, 2000}),
                  c = AddPatient({"7", "C", 1, 1, 1970, 3000});
    WriteBytes(base.filePath("12.crd"), "[card]\r\n");
    WriteBytes(base.filePath(".notes.backup"), "the user's");
    // A person's files whose names only begin like those of a change of patient data.
    WriteBytes(base.filePath(".edit-done-list.txt"), "the user's list");
    WriteBytes(base.filePath(".edit-journal-2024.odt"), "the user's journal");
    ASSERT_TRUE(QDir().mkpath(base.filePath("3DView")));
    WriteBytes(base.filePath("3DView/1000.jpg"), "picture");
    const QByteArray before = FileBytes(a) + FileBytes(b);

    // Patient 12 becomes 13, cut off after the first file was put in place and the second set aside.
    int puts = 0;
    SetPatientChangeSeam([&](int, const char *what) {
        return std::strcmp(what, "put in place") == 0 && ++puts == 2 ? PatientChangeStep::Stop : PatientChangeStep::Go;
    });
    const PatientChangeRequest cut{{a, b}, {"13", "A", 1, 1, 1960}, base.path(), "12", "13", {}, {}};
    EXPECT_FALSE(ChangePatientFiles(cut).Done);
    SetPatientChangeSeam({});
    ASSERT_FALSE(QFileInfo::exists(b)) << "the second file lies set aside";
    for (const QString &name : QDir(base.path()).entryList(QDir::Files | QDir::Hidden))
        Age(base.filePath(name));

    // Patient 7's change runs in another process, which waits with its journal held before any rename.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        SetPatientChangeSeam([&](int, const char *what) {
            if (std::strcmp(what, "set aside") == 0) {
                (void)!::write(ready[1], "w", 1);
                for (;;)
                    ::pause();
            }
            return PatientChangeStep::Go;
        });
        ChangePatientFiles({{c}, {"8", "C", 1, 1, 1970}, base.path(), "7", "8", {}, {}});
        ::_exit(1);
    }
    ::close(ready[1]);
    char w = 0;
    const bool waiting = ::read(ready[0], &w, 1) == 1;
    ::close(ready[0]);
    const auto stop = qScopeGuard([other] {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    });
    ASSERT_TRUE(waiting);

    // A save being written, an abandoned one, and a 3D picture's save being written.
    QByteArray writing = SaveTempPattern(QFile::encodeName(a));
    const int writer = CreateLockedFile(writing);
    ASSERT_GE(writer, 0);
    QByteArray abandoned = SaveTempPattern(QFile::encodeName(base.filePath("12.crd")));
    ::close(CreateLockedFile(abandoned));
    Age(QFile::decodeName(abandoned));
    QByteArray picture = SaveTempPattern(QFile::encodeName(base.filePath("3DView/1000.jpg")));
    const int painter = CreateLockedFile(picture);
    ASSERT_GE(painter, 0);

    const QString stick = dest.filePath("12_2014");
    const TTreeCopyResult r = CopyPatientsBase(base.path(), stick);
    ::close(writer);
    ::close(painter);
    EXPECT_TRUE(r.Failed.isEmpty());
    QStringList expected{".notes.backup", ".edit-done-list.txt", ".edit-journal-2024.odt", QFileInfo(a).fileName(),
                         QFileInfo(b).fileName(), QFileInfo(c).fileName(), "12.crd", "3DView/1000.jpg"};
    expected.sort();
    EXPECT_EQ(FilesBelow(stick), expected);
    // Undone: both files of patient 12 as before the change, in the base and on the stick.
    EXPECT_EQ(FileBytes(QDir(stick).filePath(QFileInfo(a).fileName())) +
                  FileBytes(QDir(stick).filePath(QFileInfo(b).fileName())),
              before);
    EXPECT_EQ(FileBytes(a) + FileBytes(b), before);
    EXPECT_EQ(CodeField(QDir(stick).filePath(QFileInfo(c).fileName())), NormCode("7"));
}
