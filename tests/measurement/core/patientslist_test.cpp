/*
 * Builds real folders of small measurement files and checks how scanning such a folder turns them
 * into a list of patients. A file's header gives its key, files are taken in byte order of their
 * names, and those whose codes differ only in letter case share one entry, which keeps the key of
 * its first file. A scan also removes old abandoned temporary files of saves, and the list can
 * tell whether its folder has changed since. Texts shown to the user are caught by a
 * MessageRecorder. Some tests change process-wide state (default locale, descriptor limit, start
 * flags reader) and put it back themselves; others use forked children to play another program.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "measurement/measurementfile.h"
#include "measurement/measurementfolder.h"
#include "measurement/patientlogic.h"
#include "measurement/patientslist.h"
#include "platform/filecalls.h"
#include "platform/stalefiles.h"
#include "tests/measurement/mfile_fixtures.h"

namespace {

// What goes into one measurement file's header. The tests fill it by position, so the order of the
// fields matters to each braced list below.
struct Patient {
    const char *code;
    const char *name;
    int day, month, year;
    uint32_t stamp;
};

// Fills the header of a cleared record and saves it through WriteMeasurementFile, the call whose
// interrupted save is tested further down; writing to an existing path replaces that file.
void WritePatientFile(const QString &path, const Patient &p)
{
    auto data = std::make_unique<IZMER_DATA>();
    data->Clear();
    SetIzmerMagic(data->Header);
    SetFieldText(data->Header.PatientCode, QByteArray(p.code));
    SetFieldText(data->Header.PatientName, QByteArray(p.name));
    // Derived from the code so that a test can tell whose header it got: code "B7" gives "comment
    // of B7".
    SetFieldText(data->Header.Comment, QByteArray("comment of ") + p.code);
    data->Header.BirthDay = uint16_t(p.day);
    data->Header.BirthMonth = uint8_t(p.month);
    data->Header.BirthYear = p.year;
    data->Header.MeasurementStamp = p.stamp;
    WriteMeasurementFile(path, *data, nullptr, nullptr);
}

// gtest makes a new fixture object for each test, so each starts with its own empty folder, which
// QTemporaryDir deletes with its contents at the end.
class PatientsListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    QString Path(const QString &name) const { return Dir.filePath(name); }
    // Codes "A1" (two files), "a1" (another name), an unreadable file, "X.TDB", a folder and another extension.
    void MakeArchive()
    {
        // Written first although its name sorts third: the entry must still take its code and key
        // from 100.tdb, so creation order must not count.
        WritePatientFile(Path("300.tdb"), {"a1", "Petrova", 2, 3, 1960, 300});
        WritePatientFile(Path("100.tdb"), {"A1", "Ivanova", 1, 2, 1950, 100});
        WritePatientFile(Path("200.tdb"), {"A1", "Ivanova", 1, 2, 1950, 200});
        WritePatientFile(Path("X.TDB"), {"B7", "Sidorova", 5, 6, 1970, 500});
        // A link to nothing cannot be opened whoever runs the tests.
        ASSERT_EQ(symlink(QFile::encodeName(Path("gone")).constData(), QFile::encodeName(Path("400.tdb")).constData()), 0);
        // Has the right extension but is a folder, so it must not be counted as a file.
        ASSERT_TRUE(QDir().mkdir(Path("folder.tdb")));
        // Ends in ".bak", so its code C9 must not turn up in the list.
        WritePatientFile(Path("600.tdb.bak"), {"C9", "Other", 1, 1, 1980, 600});
    }
    QTemporaryDir Dir;
};

} // namespace

TEST_F(PatientsListTest, FilesAreGroupedByCodeIgnoringCase)
{
    MakeArchive();
    MessageRecorder messages;
    TPatientsList list;
    list.ScanFolder(Dir.path(), 0);

    EXPECT_EQ(list.Folder, Dir.path());
    // 100, 200, 300 and 400.tdb and X.TDB: the dangling link counts as a file though it gives no
    // entry.
    EXPECT_EQ(list.FileCount, 5); // four measurement files and the unreadable one
    ASSERT_EQ(list.Count(), 2);
    // The entry is spelled "A1" as in 100.tdb, not "a1" as in 300.tdb, which joins it later.
    EXPECT_EQ(list.Strings(), (QStringList{"A1", "B7"}));
    EXPECT_EQ(list.Files(0), (QStringList{Path("100.tdb"), Path("200.tdb"), Path("300.tdb")}));
    EXPECT_EQ(list.Files(1), QStringList{Path("X.TDB")});
    // The entry keeps the key of its first file.
    EXPECT_EQ(FieldText(list.PatientKeys(0).PatientName), QByteArray("Ivanova"));
    // The stamps 200 and 300 of the later files do not replace that of 100.tdb.
    EXPECT_EQ(list.PatientKeys(0).MeasurementStamp.Get(), 100u);
    EXPECT_EQ(list.PatientKeys(0).BirthYear.Get(), 1950);
    EXPECT_EQ(FieldText(list.PatientKeys(1).Comment), QByteArray("comment of B7"));
    EXPECT_EQ(list.IndexOf("a1"), 0);
    EXPECT_EQ(list.IndexOf("b7"), 1);
    EXPECT_EQ(list.IndexOf("C9"), -1);
    // Messages come in file order: 300.tdb joins A1 with another name and birth date and is
    // reported under its own spelling "a1", then 400.tdb fails to open.
    EXPECT_EQ(messages.Texts, (QStringList{TextWith(2638, "a1"), TextWith(158, Path("400.tdb"))}));
}

TEST_F(PatientsListTest, AnyDifferenceOfNameCodeOrBirthDateIsReported)
{
    // Goes into 1.tdb, which sorts before 2.tdb, so it sets the entry's key and the other patient
    // is compared with it. The stamps differ in each case, 1 against 2, and that alone is not
    // reported.
    const Patient first{"77", "Ivanova", 1, 2, 1950, 1};
    const struct {
        // Unlike the code, the name is compared with its letter case: "IVANOVA" against "Ivanova"
        // is a difference.
        Patient other;
        bool reported;
    } cases[] = {
        {{"77", "Ivanova", 1, 2, 1950, 2}, false}, {{"77", "IVANOVA", 1, 2, 1950, 2}, true},
        {{"77", "Ivanova", 9, 2, 1950, 2}, true},  {{"77", "Ivanova", 1, 9, 1950, 2}, true},
        {{"77", "Ivanova", 1, 2, 1951, 2}, true},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        WritePatientFile(dir.filePath("1.tdb"), first);
        WritePatientFile(dir.filePath("2.tdb"), c.other);
        MessageRecorder messages;
        TPatientsList list;
        list.ScanFolder(dir.path(), 0);
        ASSERT_EQ(list.Count(), 1);
        // A reported file still joins the entry; the message does not leave it out.
        EXPECT_EQ(list.Files(0).size(), 2);
        EXPECT_EQ(messages.Texts.size(), c.reported ? 1 : 0) << c.other.name << c.other.day << c.other.month;
    }
}

TEST_F(PatientsListTest, MissingFolderKeepsTheEntriesAndIsReportedOnce)
{
    MakeArchive();
    MessageRecorder messages;
    TPatientsList list;
    list.ScanFolder(Dir.path(), 0);
    list.SelectedIndex = 1;
    // Drops the two messages about the archive itself, so that what follows counts just those of
    // the missing folder.
    messages.Texts.clear();

    const QString missing = Path("nowhere");
    list.ScanFolder(missing, 0);
    EXPECT_EQ(messages.Texts, QStringList{LoadText(134)});
    // Folder already names the missing path while the entries and the selection are still those of
    // the folder scanned before.
    EXPECT_EQ(list.Folder, missing);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.FileCount, 5);
    EXPECT_EQ(list.SelectedIndex, 1);

    // Already reported at start: no second message.
    messages.Texts.clear();
    list.ScanFolder(missing, kStartFlagPatientsBaseMissing);
    // The call without flags takes them from this reader, which here says that the missing base
    // was already reported.
    SetStartFlagsReader([] { return kStartFlagPatientsBaseMissing; });
    list.ScanFolder(missing);
    list.ScanFolder(Path("300.tdb")); // a file is no folder
    // The reader outlives the list, so it is taken away again; without it the last scan reports
    // the missing folder once more.
    SetStartFlagsReader(nullptr);
    EXPECT_TRUE(messages.Texts.isEmpty());
    EXPECT_EQ(list.Count(), 2);
    list.ScanFolder(missing);
    EXPECT_EQ(messages.Texts.size(), 1);
}

TEST_F(PatientsListTest, AFolderThatExistsButCannotBeOpenedListsNothingWithoutAMessage)
{
    MakeArchive();
    MessageRecorder messages;
    TPatientsList list;
    list.ScanFolder(Dir.path(), 0);
    ASSERT_EQ(list.Count(), 2);
    list.SelectedIndex = 1;
    messages.Texts.clear();
    // The folder cannot be opened: no descriptor is left (this fails opening for root as well).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // open returns the lowest free descriptor number. If 0 to 6 are in use it gives 7, and a limit
    // of 7 then allows just 0 to 6, so nothing more can be opened.
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it back without
    // privileges.
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    list.ScanFolder(Dir.path(), 0);
    // Restored before the first check, so that a failed check cannot leave the process without
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join('|').toStdString();
    EXPECT_EQ(list.Folder, Dir.path());
    // Here the old entries go, unlike for a missing folder, where they stay.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FileCount, 0);
    EXPECT_EQ(list.SelectedIndex, -1);
}

TEST_F(PatientsListTest, EmptyFoldersShortFilesAndEmptyCodes)
{
    MessageRecorder messages;
    TPatientsList list;
    // The slash at the end must not get into the paths twice: Files is compared below with paths
    // that have a single one.
    list.ScanFolder(Dir.path() + "/", 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FileCount, 0);
    EXPECT_EQ(list.SelectedIndex, -1);

    // A short file is read as far as it goes: its key is zero beyond, here an empty code.
    WritePatientFile(Path("1.tdb"), {"", "NoCode", 1, 1, 1990, 1});
    const QByteArray whole = ReadAll(Path("1.tdb"));
    // Cutting the copy here keeps the name, the birth month and the day, and loses the year and
    // the stamp.
    WriteAll(Path("2.tdb"), whole.left(112)); // up to the birth day, without the year
    list.ScanFolder(Dir.path() + "/", 0);
    ASSERT_EQ(list.Count(), 1);
    // An empty code is a code like another: both files share one entry whose text is empty.
    EXPECT_EQ(list.Strings(0), QString());
    EXPECT_EQ(list.Files(0), (QStringList{Path("1.tdb"), Path("2.tdb")}));
    EXPECT_EQ(messages.Texts, QStringList{TextWith(2638, "")}); // its birth year is missing

    PATIENT_KEY key;
    // Filled with a value other than zero, so that the zeros found below must have been put there
    // by ReadPatientKey and are not left from before.
    std::memset(static_cast<void *>(&key), 0x7E, sizeof key);
    ASSERT_TRUE(ReadPatientKey(Path("2.tdb"), key));
    EXPECT_EQ(FieldText(key.PatientName), QByteArray("NoCode"));
    EXPECT_EQ(key.BirthMonth, 1);
    EXPECT_EQ(key.BirthDay.Get(), 1);
    EXPECT_EQ(key.BirthYear.Get(), 0);
    EXPECT_EQ(key.MeasurementStamp.Get(), 0u);
    EXPECT_FALSE(ReadPatientKey(Path("none.tdb"), key));
    // ReadPatientKey reports the unreadable file itself, besides returning false.
    EXPECT_EQ(messages.Texts.last(), TextWith(158, Path("none.tdb")));

    list.SelectedIndex = 0;
    list.ClearAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.SelectedIndex, -1);
    // The empty code was entry 0 before ClearAll; now it must not be found either.
    EXPECT_EQ(list.IndexOf(""), -1);
}

// The cases fit a reading where a character other than a digit or the point stands for 0: "A7" is
// 07, "-3" is 03, and "1,4" is 104. A code that still gives no number, such as "" or "1.2.3",
// compares equal to the 5 beside it.
TEST(PatientCodes, CompareAsNumbersWithADecimalPoint)
{
    const struct {
        const char *a, *b;
        int result;
    } cases[] = {
        {"12", "9", 1},   {"9", "12", -1},   {"A7", "7", 0},  {"1.5", "1.4", 1}, {"1.4", "1.5", -1},
        {"1", "1.4", -1}, {"1,4", "104", 0}, {"1.", "1", 0},  {".5", "0.5", 0},  {"1.2.3", "5", 0},
        {"", "5", 0},     {"5", "", 0},      {"-3", "3", 0},  {"007", "7", 0},   {"1e5", "2", 1},
    };
    const QLocale saved;
    // German and Russian write the decimal sign as a comma; the results must stay the same, with
    // the point as the sign.
    for (const QLocale &locale : {QLocale(QLocale::C), QLocale(QLocale::German), QLocale(QLocale::Russian)}) {
        QLocale::setDefault(locale);
        for (const auto &c : cases)
            EXPECT_EQ(ComparePatientCodes(QString(c.a), QString(c.b)), c.result) << c.a << " vs " << c.b;
    }
    // The default locale belongs to the whole process, so later tests would otherwise run with the
    // Russian one.
    QLocale::setDefault(saved);

    QStringList codes{"10", "2.5", "A3", "2.25"};
    // Each code here reads as a number, which gives std::sort a consistent order; "A3" counts as 3
    // and lands between 2.5 and 10.
    std::sort(codes.begin(), codes.end(), [&](const QString &x, const QString &y) { return ComparePatientCodes(x, y) < 0; });
    EXPECT_EQ(codes, (QStringList{"2.25", "2.5", "A3", "10"}));
    // The form with a list compares two of its entries by index: entry 3 is "10" and entry 0 is
    // "2.25", so the result is 1.
    EXPECT_EQ(ComparePatientCodes(codes, 3, 0), 1);
}

TEST_F(PatientsListTest, FilesAreTakenInByteOrderOfTheirNames)
{
    // The point sorts before the digits, the digits before capitals, and capitals before small
    // letters. So 1234.tdb precedes 1234567.tdb, 123456789.tdb precedes 12345678a.tdb, and B.tdb
    // precedes a.TDB, which an alphabetical order would turn round.
    const QStringList names{"12345678b.tdb", "1234.tdb", "12345678a.tdb", "123456789.tdb", "12345678.tdb",
                            "B.tdb", "a.TDB", "1234567.tdb"};
    // One and the same patient throughout, so the files form a single entry and its file list
    // shows the order of the scan.
    for (const QString &n : names)
        WritePatientFile(Path(n), {"S1", "Same", 1, 1, 1990, 1});
    MessageRecorder messages;
    TPatientsList list;
    list.ScanFolder(Dir.path(), 0);
    ASSERT_EQ(list.Count(), 1);
    QStringList expected;
    for (const char *n : {"1234.tdb", "1234567.tdb", "12345678.tdb", "123456789.tdb", "12345678a.tdb",
                          "12345678b.tdb", "B.tdb", "a.TDB"})
        expected << Path(n);
    EXPECT_EQ(list.Files(0), expected);
    EXPECT_TRUE(messages.Texts.isEmpty());
}

namespace {
// Write end of the pipe to the parent. It is global because the hook gets no more than the
// arguments of write; the child sets it before it saves.
int SaveStopped = -1;
// Stands in for write during the child's save: it stores half of the data, tells the parent with
// one byte, and then waits to be killed, so the save never gets past this call.
ssize_t StopSaveHalfWay(int fd, const void *data, size_t size)
{
    const ssize_t n = ::write(fd, data, size / 2);
    (void)!::write(SaveStopped, "s", 1);
    // pause returns after a handled signal, hence the loop.
    for (;;)
        ::pause();
    return n;
}

void MakeOld(const QString &path)
{
    // One minute past the age limit, so that the file counts as old with some margin for the
    // clock.
    const time_t when = ::time(nullptr) - time_t(kStaleFileAgeSeconds) - 60;
    const struct timespec old[2] = {{when, 0}, {when, 0}};
    // The flag changes the times of a link itself, not those of its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
}

// Names without their folder, sorted, of the files that start with a dot; the temporary files of
// saves are among them.
QStringList Hidden(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}
} // namespace

// A measurement save killed half-way (SIGKILL of a child process) leaves its temporary file; the next
// scan of the patients base removes it once it is old, and keeps one that is young or that another
// process holds (a save still going on, maybe on another workstation).
TEST_F(PatientsListTest, AKilledSavesTemporaryFileIsGoneAfterTheNextScan)
{
    WritePatientFile(Path("100.tdb"), {"A1", "Ivanova", 1, 2, 1950, 100});
    QFile original(Path("100.tdb"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The bytes before the broken save, compared at the end to show that the save never touched
    // the file itself.
    const QByteArray whole = original.readAll();
    original.close();
    int stopped[2];
    ASSERT_EQ(::pipe(stopped), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        SaveStopped = stopped[1];
        // Set after the fork, so the hook exists in the child alone and the parent's own saves
        // work as usual.
        TFileCallHooks hooks;
        hooks.Write = StopSaveHalfWay;
        SetFileCallHooks(hooks);
        WritePatientFile(Path("100.tdb"), {"A1", "Ivanova", 1, 2, 1950, 101});
        ::_exit(1);
    }
    ::close(stopped[1]);
    char s = 0;
    // If the child ends without stopping in the hook, read returns 0 instead of waiting for ever,
    // because the parent has closed its own copy of the write end. The check waits until the child
    // is killed and collected, so a failure leaves no process behind.
    const bool reached = ::read(stopped[0], &s, 1) == 1;
    ::close(stopped[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(reached);
    const QStringList left = Hidden(Dir.path());
    ASSERT_EQ(left.size(), 1);
    const QString killed = Path(left.first());
    // The temporary name tells which file it was meant for, and this is how a scan can know it
    // from a person's hidden file.
    EXPECT_EQ(SaveTempTarget(QFile::encodeName(left.first())), QByteArray("100.tdb")) << "our mark";

    // Two more: a young leftover, and an old one another process holds locked.
    QByteArray young = SaveTempPattern(QFile::encodeName(Path("200.tdb")));
    ::close(CreateLockedFile(young));
    // CreateLockedFile turns this pattern into the name of the file it made, so the same variable
    // serves as the path afterwards.
    QByteArray held = SaveTempPattern(QFile::encodeName(Path("300.tdb")));
    const int heldFd = CreateLockedFile(held);
    ASSERT_GE(heldFd, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The lock goes with the open file: the child keeps it while the parent lets its copy go.
        (void)!::write(ready[1], "h", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    ASSERT_EQ(::read(ready[0], &s, 1), 1);
    ::close(ready[0]);
    ::close(heldFd);
    // Made old so that nothing but the lock can keep the scan from removing it.
    MakeOld(QFile::decodeName(held));

    TPatientsList list;
    list.ScanFolder(Dir.path(), 0);
    EXPECT_TRUE(QFileInfo::exists(killed)) << "young: the scan keeps it";
    // The same file, now old and held by no process since its writer was killed, must go at the
    // next scan.
    MakeOld(killed);
    list.ScanFolder(Dir.path(), 0);
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(young)));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(held)));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The holder's end closed its descriptor and so released the lock; the old file is now removed
    // and the young one alone remains.
    list.ScanFolder(Dir.path(), 0);
    EXPECT_EQ(Hidden(Dir.path()), QStringList{QFileInfo(QFile::decodeName(young)).fileName()});
    ASSERT_EQ(list.Count(), 1);
    QFile now(Path("100.tdb"));
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), whole);
}

// The files the program saves in an archive folder, and names beside them that a person may give a file.
TEST(ArchiveFileNames, OnlyTheFormsTheProgramSaves)
{
    // The extensions .tdb and .crd are taken in other letter cases too. An .xls name needs "_N"
    // and a digit from 1 to 7 before its extension.
    for (const char *name : {"100.tdb", "X.TDB", "a.b.Tdb", "A1.crd", "12.CRD", "A1.prt", "A1.xml", "3000123.xml",
                             "100.att", "x.y.att", "100_N1.xls", "100_N7.xls", "a.b_N3.xls"})
        EXPECT_TRUE(IsArchiveFileName(name)) << name;
    // Near misses: a dot inside the code of a .crd, nothing before the extension, more text after
    // it, the digits 0 and 8, and other letter cases of .att, "_N" and .xls.
    for (const char *name : {"notes", "bashrc", "project", "Workbook.xls", "notes.txt", "A1.B.crd", ".crd", "A1.crdx",
                             "100.tdb.old", "100.ATT", "100_N0.xls", "100_N8.xls", "100_n3.xls", "100_N3.XLS",
                             "100.att.bak", "photo.jpg", ""})
        EXPECT_FALSE(IsArchiveFileName(name)) << name;
    for (const char *name : {"100.jpg", "a.b.JPEG", "x.bmp", "film.AVI", "3DView.avi"})
        EXPECT_TRUE(Is3DViewFileName(name)) << name;
    for (const char *name : {".jpg", "100.jpg.backup", "100.tdb", "100.att", "film.avix", "jpg", ""})
        EXPECT_FALSE(Is3DViewFileName(name)) << name;
}

// Aged hidden files of a person and aged abandoned temporaries of the program's saves lie side by side in a
// patients base and its 3D-view folder: the scan removes the program's leftovers only. A person's
// ".<name>.backup" of a file the program saves there (a protocol, a 3D-view list, a measurement) has the
// shape of a temporary name but not our mark.
TEST_F(PatientsListTest, TheScanRemovesTheProgramsLeftoversOnly)
{
    WritePatientFile(Path("100.tdb"), {"A1", "Ivanova", 1, 2, 1950, 100});
    ASSERT_TRUE(QDir(Dir.path()).mkdir("3DView"));
    // Several have a target the program does save and even six characters at the end, as in
    // ".100.tdb.a1B2c3", so neither the target nor the shape may be enough for removal.
    const char *users[] = {".notes.backup",      ".bashrc.backup",     ".project.config",      ".notes.old123",
                           ".Workbook.xls.backup", ".A1.B.crd.backup", ".100.tdb.old.backup",  ".100_N8.xls.backup",
                           ".photo.jpg.Ab12Cd",  ".100.tdb.partial",   ".report.xml.backup",   ".photos.att.backup",
                           ".tax2025.tdb.backup", ".A1.crd.backup",    ".100.tdb.a1B2c3",      "3DView/.100.jpg.backup",
                           "3DView/.film.avi.Ab12Cd"};
    for (const char *name : users) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name;
        f.write("a person's own");
        f.close();
        // Aged like the program's leftovers, so that their youth is not what saves them.
        MakeOld(Path(name));
    }
    // Made the way every save makes its temporary file, then abandoned.
    QStringList ours;
    for (const char *target : {"100.tdb", "X.TDB", "A1.crd", "A1.prt", "A1.xml", "3000123.xml", "100.att", "100_N3.xls",
                               "report.xml", "photos.att", "tax2025.tdb", "3DView/100.jpg", "3DView/100.avi"}) {
        // The pattern is built from the full path, so the temporary file lies beside its target,
        // also inside 3DView.
        QByteArray temp = SaveTempPattern(QFile::encodeName(Path(target)));
        const int fd = CreateLockedFile(temp);
        ASSERT_GE(fd, 0) << target;
        ASSERT_EQ(::write(fd, "half", 4), 4);
        ::close(fd);
        MakeOld(QFile::decodeName(temp));
        ours << QFileInfo(QFile::decodeName(temp)).fileName();
    }
    QStringList expected, expectedView;
    for (const char *name : users) {
        const QString n = QString::fromLatin1(name);
        // Hidden returns bare names, so the seven characters of "3DView/" are cut off and each
        // folder is compared with its own list.
        if (n.startsWith("3DView/"))
            expectedView << n.mid(7);
        else
            expected << n;
    }
    expected.sort();
    expectedView.sort();
    // Checks before the scan that nothing is missing yet; otherwise a file that was never made
    // would pass for one removed.
    ASSERT_EQ(Hidden(Dir.path()).size() + Hidden(Path("3DView")).size(),
              expected.size() + expectedView.size() + ours.size());

    TPatientsList list;
    // One scan of the base cleans its 3DView folder too.
    list.ScanFolder(Dir.path(), 0);
    QStringList left = Hidden(Dir.path()), leftView = Hidden(Path("3DView"));
    left.sort();
    leftView.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(leftView, expectedView);
    EXPECT_EQ(list.Count(), 1);
}

// The list stays up to date with its folder until another program changes a measurement file: adds,
// removes, renames or replaces one (as every save does), or makes a link's target appear; also when
// the number of files stays the same and all happens within one second. What is no measurement file
// changes nothing. RescanWhenFilesChanged scans exactly then, and the list shows the folder as it is.
TEST_F(PatientsListTest, UpToDateUntilAnotherProgramChangesAMeasurementFile)
{
    // One case: what the other program does, whether that must count as a change, and the codes in
    // the list afterwards.
    struct Change {
        const char *name;
        std::function<void(const QDir &)> run; // in the other program
        bool changes;
        QStringList codesAfter;
    };
    const auto path = [](const QDir &d, const char *n) { return d.filePath(QLatin1String(n)); };
    // Codes come in the order of their files, not of their numbers: X.TDB sorts last, so its new
    // code 9601 follows A1, while E5, read through 400.tdb, comes before B7. The renamed file
    // leaves the codes as they were and still counts as a change.
    const Change changes[] = {
        {"nothing", [](const QDir &) {}, false, {"A1", "B7"}},
        {"another extension", [&](const QDir &d) { WritePatientFile(path(d, "600.tdb.bak"), {"Z1", "Z", 1, 1, 1980, 1}); },
         false, {"A1", "B7"}},
        {"renamed", [&](const QDir &d) { QFile::rename(path(d, "X.TDB"), path(d, "900.tdb")); }, true,
         {"A1", "B7"}},
        {"replaced by a save", [&](const QDir &d) { WritePatientFile(path(d, "X.TDB"), {"9601", "Sidorova", 5, 6, 1970, 500}); },
         true, {"A1", "9601"}},
        {"one removed, one added",
         [&](const QDir &d) {
             // Removing one file and adding another keeps the number of files, so a mere count
             // would miss it.
             QFile::remove(path(d, "X.TDB"));
             WritePatientFile(path(d, "700.tdb"), {"D4", "Dora", 1, 1, 1990, 700});
         },
         true, {"A1", "D4"}},
        {"a link's target appears", [&](const QDir &d) { WritePatientFile(path(d, "gone"), {"E5", "E", 1, 1, 1990, 7}); },
         true, {"A1", "E5", "B7"}},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh archive at the same path, untouched by the case before.
        QDir(Dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Dir.path()));
        MakeArchive();
        MessageRecorder messages;
        TPatientsList list;
        list.ScanFolder(Dir.path(), 0);
        EXPECT_TRUE(list.UpToDate(Dir.path())) << "the unreadable link and the folder count alike every time";
        EXPECT_FALSE(list.UpToDate(Dir.path() + "/folder.tdb")) << "another folder";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which runs no destructors; that of the temporary folder
        // would delete it under the parent.
        if (child == 0) {
            c.run(QDir(Dir.path()));
            ::_exit(0);
        }
        int status = 0;
        // Waits until the change is complete, so that the check below cannot come too early.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(list.UpToDate(Dir.path()), !c.changes);
        // Returns whether it scanned. Since UpToDate before it only asks, the change is still
        // there to be found.
        EXPECT_EQ(RescanWhenFilesChanged(list, Dir.path()), c.changes);
        EXPECT_EQ(list.Strings(), c.codesAfter);
        EXPECT_TRUE(list.UpToDate(Dir.path()));
        // The scan has taken in the new state, so a second call finds nothing to do.
        EXPECT_FALSE(RescanWhenFilesChanged(list, Dir.path()));
    }
}
