#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QHash>
#include <QLocale>
#include <QCryptographicHash>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>
#include <iostream>
#include <memory>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measurement/changenames.h"
#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "measurement/patientslist.h"
#include "measurement/recorddates.h"
#include "platform/codepage.h"
#include "platform/filecopy.h"
#include "platform/filelock.h"
#include "reports/protocolfile.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"
#include "tests/common/fulldisk.h"
#include "tests/common/fusefatmount.h"
#include "tests/common/lockholder.h"
#include "tests/common/otheraccount.h"
#include "tests/measurement/mfile_fixtures.h"
#include "tests/platform/filecallhooks.h"
#include "tests/common/failingdisk.h"

namespace {

struct Identity {
    QByteArray Code, Name;
    int Day = 0, Month = 0, Year = 0;
    bool operator==(const Identity &) const = default;
};

const Identity kOld{"12", "Old name", 1, 2, 1960};
const Identity kNew{"13", "New name", 5, 6, 1970};

Identity FileIdentity(const QString &path)
{
    const QByteArray b = ReadAll(path);
    if (b.size() < kIzmerHeaderSize)
        return {};
    IZMER_HEADER h;
    std::memcpy(static_cast<void *>(&h), b.constData(), sizeof h);
    return {FieldText(h.PatientCode), FieldText(h.PatientName), h.BirthDay.Get(), h.BirthMonth, h.BirthYear.Get()};
}

// The file at path is a regular file (no link) with the new identity.
bool ExpectNewIdentityInRegularFile(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return FileIdentity(path) == kNew;
}

// Everything of a file but the patient's identity (header bytes 12 to 128).
QByteArray AllButIdentity(const QByteArray &bytes) { return bytes.left(12) + bytes.mid(129); }

PatientEntries Entries(const Identity &id)
{
    return {QString::fromLatin1(id.Code), QString::fromLatin1(id.Name), id.Day, id.Month, id.Year};
}

void SetAge(const QString &path, int seconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// The journals and temporary files of changes in a folder.
QStringList Leftovers(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith('.'))
            found << name;
    return found;
}

// The patient's examination protocol as the program writes it for the code.
QByteArray ProtocolOf(const char *code)
{
    TProtocolDocument doc;
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("edFIO")))] = QStringLiteral("\u5f20 Old name");
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stCODE")))] = QString::fromLatin1(code);
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("edZAKL_L")))] = QStringLiteral("a<b & c");
    return WriteProtocolXml(doc);
}

// Stops the next change before step `stop`; `stopped` tells whether the change got that far.
void StopBeforeStep(int stop, bool &stopped)
{
    stopped = false;
    SetPatientChangeSeam([stop, &stopped](int step, const char *) {
        if (step != stop)
            return PatientChangeStep::Go;
        stopped = true;
        return PatientChangeStep::Stop;
    });
}

// Makes every journal in the folder older than the age that lets another program take it over.
void AgeJournals(const QString &folder)
{
    for (const QString &name : Leftovers(folder))
        SetAge(QDir(folder).filePath(name), int(PatientChangeJournalAge()) + 60);
}

class PatientChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DirA.isValid() && DirB.isValid());
        SetPatientChangeSeam({});
    }
    void TearDown() override { SetPatientChangeSeam({}); }

    // Patient 12 in three files (two in folder a, the third in folder b), another patient beside them,
    // the card "12.CRD" in folder a; with PatientFiles also the protocol "12.xml" and the attachment list
    // "12.prt" in folder a.
    void MakeArchive(const QString &a, const QString &b)
    {
        FolderA = a;
        FolderB = b;
        Files = {QDir(a).filePath("1001.tdb"), QDir(a).filePath("1002.tdb"), QDir(b).filePath("1003.tdb")};
        uint32_t seed = 1;
        for (const QString &path : Files)
            WriteFile(path, kOld, seed++);
        Other = QDir(a).filePath("2001.tdb");
        WriteFile(Other, {"20", "Other", 3, 3, 1955}, 9);
        Card = QDir(a).filePath("12.CRD");
        ASSERT_TRUE(WriteAll(Card, "[card]\nText=of patient 12\n"));
        Protocol = QDir(a).filePath("12.xml");
        List = QDir(a).filePath("12.prt");
        QStringList kept{Other, Card};
        if (PatientFiles) {
            ASSERT_TRUE(WriteAll(Protocol, ProtocolOf("12")));
            ASSERT_TRUE(WriteAll(List, "[Attachment]\r\nUltrasound_Image_1=scan 12.jpg\r\n"));
            kept << Protocol << List;
        }
        Before.clear();
        for (const QString &path : Files + kept)
            Before[path] = ReadAll(path);
    }
    void MakeArchive() { MakeArchive(DirA.path(), DirA.path()); }
    void WriteFile(const QString &path, const Identity &id, uint32_t seed)
    {
        auto data = std::make_unique<IZMER_DATA>();
        FillPatternRecord(*data, seed);
        SetFieldText(data->Header.PatientCode, id.Code);
        SetFieldText(data->Header.PatientName, id.Name);
        data->Header.BirthDay = uint16_t(id.Day);
        data->Header.BirthMonth = uint8_t(id.Month);
        data->Header.BirthYear = id.Year;
        auto raw = std::make_unique<int16_t[]>(size_t(kFrames) * kSamplesPerFrame);
        for (int i = 0; i < kFrames * kSamplesPerFrame; ++i)
            raw[size_t(i)] = int16_t(seed * 1000 + i % 30011);
        const char version[16] = "lib 1.0";
        WriteMeasurementFile(path, *data, reinterpret_cast<const AcquisitionSlot *>(raw.get()), version);
    }
    PatientChangeRequest Request() const
    {
        PatientChangeRequest r;
        r.Files = Files;
        r.Entries = Entries(kNew);
        r.CardFolder = FolderA;
        r.OldCode = QString::fromLatin1(kOld.Code);
        r.NewCode = QString::fromLatin1(kNew.Code);
        r.ProtocolCode = ProtocolWithCode;
        return r;
    }
    // Runs the change stopped before step `stop`; false when it ran to its end (it has no such step).
    static bool ChangeStoppedBefore(int stop, const PatientChangeRequest &request)
    {
        bool stopped = false;
        StopBeforeStep(stop, stopped);
        ChangePatientFiles(request);
        SetPatientChangeSeam({});
        return stopped;
    }
    // Every file and the card carry all old or all new values, nothing else changed, nothing left over.
    // Returns true for the new values.
    bool ExpectWhole()
    {
        const Identity first = FileIdentity(Files.first());
        EXPECT_TRUE(first == kOld || first == kNew) << first.Code.constData();
        const bool changed = first == kNew;
        for (const QString &path : Files) {
            EXPECT_TRUE(FileIdentity(path) == first) << path.toStdString();
            const QByteArray now = ReadAll(path);
            EXPECT_EQ(now.size(), kMeasurementFileSize);
            EXPECT_TRUE(AllButIdentity(now) == AllButIdentity(Before[path])) << "raw block and body unchanged";
        }
        EXPECT_EQ(ReadAll(Other), Before[Other]);
        const QString movedCard = QDir(FolderA).filePath("13.CRD");
        EXPECT_EQ(QFile::exists(Card), !changed);
        EXPECT_EQ(QFile::exists(movedCard), changed);
        EXPECT_EQ(ReadAll(changed ? movedCard : Card), Before[Card]);
        if (PatientFiles) {
            // The protocol and the attachment list go with the card, and the protocol names the code its
            // file is named by, as the program writes it for that code.
            const QString movedProtocol = QDir(FolderA).filePath("13.xml"), movedList = QDir(FolderA).filePath("13.prt");
            EXPECT_EQ(QFile::exists(Protocol), !changed);
            EXPECT_EQ(QFile::exists(movedProtocol), changed);
            EXPECT_EQ(ReadAll(changed ? movedProtocol : Protocol), changed ? ProtocolOf("13") : Before[Protocol]);
            EXPECT_EQ(QFile::exists(List), !changed);
            EXPECT_EQ(QFile::exists(movedList), changed);
            EXPECT_EQ(ReadAll(changed ? movedList : List), Before[List]);
        }
        EXPECT_EQ(Leftovers(FolderA), QStringList());
        EXPECT_EQ(Leftovers(FolderB), QStringList());
        return changed;
    }
    // Opens the folders as the program does (the patients list) and checks that no file of a patient
    // disagrees with another.
    void OpenFolders(const QStringList &order)
    {
        MessageRecorder messages;
        for (const QString &folder : order) {
            TPatientsList list;
            list.ScanFolder(folder, 0);
        }
        EXPECT_EQ(messages.Texts, QStringList()) << "no text 2638";
    }

    // A child process runs the change and stays stopped for good where stopAt(step, name) says (the seam's
    // arguments); reached: it got there (false: it ended without). The child is the caller's to kill.
    void ChangeInAChildStoppedAt(const std::function<bool(int, const char *)> &stopAt, pid_t *child,
                                 bool *reached)
    {
        int pipeFd[2];
        ASSERT_EQ(::pipe(pipeFd), 0);
        *child = ::fork();
        ASSERT_GE(*child, 0);
        if (*child == 0) {
            ::close(pipeFd[0]);
            SetPatientChangeSeam([&](int step, const char *name) {
                if (stopAt(step, name)) {
                    const char c = 'x';
                    (void)!::write(pipeFd[1], &c, 1);
                    for (;;)
                        ::pause();
                }
                return PatientChangeStep::Go;
            });
            ChangePatientFiles(Request());
            ::_exit(0);
        }
        ::close(pipeFd[1]);
        char c = 0;
        *reached = ::read(pipeFd[0], &c, 1) == 1;
        ::close(pipeFd[0]);
    }

    QTemporaryDir DirA, DirB;
    bool PatientFiles = false;
    QString FolderA, FolderB, Other, Card, Protocol, List;
    QStringList Files;
    QHash<QString, QByteArray> Before;
};

} // namespace

TEST_F(PatientChangeTest, EveryFileAndTheCardCaseInsensitiveTakeTheNewIdentity)
{
    MakeArchive();
    MessageRecorder messages;
    const PatientChangeResult r = ChangePatientFiles(Request());
    EXPECT_TRUE(r.Done);
    EXPECT_TRUE(r.Message.isEmpty());
    EXPECT_TRUE(ExpectWhole());
    EXPECT_EQ(r.MovedCard, QDir(FolderA).filePath("13.CRD"));
    EXPECT_TRUE(messages.Texts.isEmpty());

    // Nothing to change: done at once, nothing written.
    const QByteArray now = ReadAll(Files.first());
    PatientChangeRequest again = Request();
    again.OldCode = again.NewCode;
    int steps = 0;
    SetPatientChangeSeam([&](int, const char *) {
        ++steps;
        return PatientChangeStep::Go;
    });
    EXPECT_TRUE(ChangePatientFiles(again).Done);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(ReadAll(Files.first()), now);
}

TEST_F(PatientChangeTest, AMeasurementThatIsALinkIsReplacedItsTargetLeftAlone)
{
    MakeArchive();
    // The second file of the patient is a link to a file outside the archive.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString target = outside.filePath("elsewhere.tdb");
    ASSERT_TRUE(QFile::rename(Files[1], target));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(Files[1]).constData()), 0);
    const QByteArray targetBefore = ReadAll(target);

    const PatientChangeResult r = ChangePatientFiles(Request());
    EXPECT_TRUE(r.Done) << r.Message.toStdString();
    EXPECT_TRUE(ExpectWhole());
    EXPECT_TRUE(ExpectNewIdentityInRegularFile(Files[1]));
    EXPECT_EQ(ReadAll(target), targetBefore) << "the link's target is never written";
}

TEST_F(PatientChangeTest, AFileAnotherProgramGaveAThirdCodeIsNotChangedOver)
{
    // Another workstation changed patient 12 to 14 while this one had it open as 12: changing 12 to 13
    // now would split the patient from the card the other change moved. Nothing is written.
    MakeArchive();
    WriteFile(Files[1], {"14", "Renamed elsewhere", 1, 2, 1960}, 2);
    const QByteArray changedElsewhere = ReadAll(Files[1]);
    MessageRecorder messages;
    const PatientChangeResult r = ChangePatientFiles(Request());
    EXPECT_FALSE(r.Done);
    EXPECT_EQ(r.Message, LoadText(30240) + '\n' + FormatNumberedText(LoadText(30291), {Files[1]}));
    EXPECT_EQ(ReadAll(Files[1]), changedElsewhere);
    for (const QString &path : {Files[0], Files[2], Card})
        EXPECT_EQ(ReadAll(path), Before[path]) << path.toStdString();
    EXPECT_FALSE(QFile::exists(QDir(FolderA).filePath("13.CRD")));
    EXPECT_EQ(Leftovers(FolderA), QStringList());
    EXPECT_TRUE(messages.Texts.isEmpty());
}

TEST_F(PatientChangeTest, TheCardOfAnotherPatientOrOfASharedCodeStaysWhereItIs)
{
    MakeArchive();
    // The new code already has a card (in another letter case): it is never replaced.
    ASSERT_TRUE(WriteAll(QDir(FolderA).filePath("13.crd"), "other card"));
    PatientChangeResult r = ChangePatientFiles(Request());
    EXPECT_TRUE(r.Done);
    EXPECT_EQ(FileIdentity(Files.last()), kNew);
    EXPECT_EQ(ReadAll(Card), Before[Card]);
    EXPECT_EQ(ReadAll(QDir(FolderA).filePath("13.crd")), QByteArray("other card"));
    EXPECT_TRUE(r.MovedCard.isEmpty());

    // A code with a '.' shares its card with the other codes of its stem.
    uint32_t seed = 1;
    for (const QString &path : Files)
        WriteFile(path, {"12.1", "Shared", 1, 2, 1960}, seed++);
    PatientChangeRequest shared = Request();
    shared.OldCode = "12.1";
    shared.NewCode = "14";
    shared.Entries.Code = "14";
    EXPECT_TRUE(ChangePatientFiles(shared).Done);
    EXPECT_TRUE(QFile::exists(Card));
    EXPECT_FALSE(QFile::exists(QDir(FolderA).filePath("14.CRD")));
}

// The protocol and the attachment list follow the card's rule: each moves only when the new code has none
// of its kind (else both stay, and the one notice of the change names what stayed); a code with a '.'
// shares them with its stem's other codes; a protocol the program cannot read moves as it is; a protocol
// that is a link is replaced, its target never written.
TEST_F(PatientChangeTest, ThePatientsFilesMoveByTheCardsRuleAndWhatStaysIsToldOnce)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString outsideProtocol = outside.filePath("elsewhere.xml");
    const struct {
        const char *what;
        std::function<void(const QString &folder)> prepare;
        const char *oldCode;
        bool cardMoves, protocolMoves, listMoves;
        QStringList kept; // the names the notice lists, in its order
    } cases[] = {
        {"the new code has a protocol (in another letter case)",
         [](const QString &f) { ASSERT_TRUE(WriteAll(QDir(f).filePath("13.XML"), "protocol of 13")); }, "12", true,
         false, true, {"12.xml"}},
        {"the new code has a card and an attachment list",
         [](const QString &f) {
             ASSERT_TRUE(WriteAll(QDir(f).filePath("13.crd"), "card of 13"));
             ASSERT_TRUE(WriteAll(QDir(f).filePath("13.prt"), "list of 13"));
         },
         "12", false, true, false, {"12.CRD", "12.prt"}},
        {"the new code's protocol is a dangling link",
         [](const QString &f) {
             ASSERT_EQ(::symlink("gone.xml", QFile::encodeName(QDir(f).filePath("13.xml")).constData()), 0);
         },
         "12", true, false, true, {"12.xml"}},
        {"a code with a '.'", [](const QString &) {}, "12.1", false, false, false, {}},
        {"a protocol the program cannot read", [](const QString &f) { ASSERT_TRUE(WriteAll(QDir(f).filePath("12.xml"), "<p><CODE>12</p>")); },
         "12", true, true, true, {}},
        {"a protocol that is a link",
         [&](const QString &f) {
             ASSERT_TRUE(QFile::rename(QDir(f).filePath("12.xml"), outsideProtocol));
             ASSERT_EQ(::symlink(QFile::encodeName(outsideProtocol).constData(),
                                 QFile::encodeName(QDir(f).filePath("12.xml")).constData()), 0);
         },
         "12", true, true, true, {}},
    };
    PatientFiles = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        MakeArchive(a.path(), a.path());
        c.prepare(FolderA);
        if (kOld.Code != c.oldCode) {
            uint32_t seed = 1;
            for (const QString &path : Files)
                WriteFile(path, {c.oldCode, "Shared", 1, 2, 1960}, seed++);
        }
        QHash<QString, QByteArray> before;
        for (const QString &name : QDir(FolderA).entryList(QDir::Files | QDir::System | QDir::Hidden))
            before[name] = ReadAll(QDir(FolderA).filePath(name));
        const QByteArray outsideBefore = ReadAll(outsideProtocol);
        MessageRecorder messages;
        PatientChangeRequest request = Request();
        request.OldCode = QString::fromLatin1(c.oldCode);
        const PatientChangeResult r = ChangePatientFiles(request);
        EXPECT_TRUE(r.Done) << r.Message.toStdString();
        EXPECT_TRUE(messages.Texts.isEmpty()) << "the caller shows the notice";
        QStringList kept;
        for (const QString &name : c.kept)
            kept << QDir(FolderA).filePath(name);
        EXPECT_EQ(r.Notice,
                  kept.isEmpty() ? QString() : FormatNumberedText(LoadText(30244), {QStringLiteral("13"), kept.join('\n')}));
        const auto expectMoved = [&](const QString &from, const QString &to, bool moves) {
            SCOPED_TRACE(from.toStdString());
            EXPECT_EQ(QFileInfo::exists(QDir(FolderA).filePath(from)), !moves);
            if (moves) {
                EXPECT_TRUE(QFile::exists(QDir(FolderA).filePath(to)));
            }
        };
        expectMoved("12.CRD", "13.CRD", c.cardMoves);
        expectMoved("12.xml", "13.xml", c.protocolMoves);
        expectMoved("12.prt", "13.prt", c.listMoves);
        if (c.listMoves) {
            EXPECT_EQ(ReadAll(QDir(FolderA).filePath("13.prt")), Before[List]);
        }
        const QString protocol = QDir(FolderA).filePath(c.protocolMoves ? "13.xml" : "12.xml");
        for (const auto &[name, bytes] : before.asKeyValueRange()) {
            if (name.startsWith("13.")) {
                EXPECT_EQ(ReadAll(QDir(FolderA).filePath(name)), bytes) << "the new code's own file";
            }
        }
        // A protocol the program can read names the new code; any other file moves as it is.
        const bool readable = before["12.xml"] == Before[Protocol];
        EXPECT_EQ(ReadAll(protocol), !c.protocolMoves ? Before[Protocol] : readable ? ProtocolOf("13") : before["12.xml"]);
        struct stat st {};
        EXPECT_TRUE(::lstat(QFile::encodeName(protocol).constData(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_EQ(ReadAll(outsideProtocol), outsideBefore) << "a link's target is never written";
        EXPECT_EQ(Leftovers(FolderA), QStringList());
    }
}

// Cut off while the protocol was set aside, and meanwhile another workstation saved a protocol for the new
// code: undoing the change puts the patient's protocol back and never takes the other one for its own.
TEST_F(PatientChangeTest, AnUndoNeverTakesAProtocolSavedMeanwhileUnderTheNewCode)
{
    PatientFiles = true;
    MakeArchive();
    SetPatientChangeSeam([&](int, const char *what) {
        return QByteArray(what) == "put in place" && !QFile::exists(Protocol) ? PatientChangeStep::Stop
                                                                              : PatientChangeStep::Go;
    });
    ChangePatientFiles(Request());
    SetPatientChangeSeam({});
    ASSERT_FALSE(QFile::exists(Protocol)) << "stopped with the protocol set aside";
    const QString other = QDir(FolderA).filePath("13.xml");
    ASSERT_TRUE(WriteAll(other, ProtocolOf("13")));
    AgeJournals(FolderA);
    OpenFolders({FolderA});
    EXPECT_EQ(ReadAll(other), ProtocolOf("13"));
    ASSERT_TRUE(QFile::remove(other));
    EXPECT_FALSE(ExpectWhole());
}

// The program stopped before each step in turn (as a kill would stop it), then the folder opened again
// by the patients list: the change is completed or undone as one unit, the journal gone, no 2638.
TEST_F(PatientChangeTest, AChangeCutOffAtAnyStepIsCompletedOrUndoneWhenTheFolderIsOpenedAgain)
{
    // linkedProtocol: the protocol is a link to a file outside; the link is what is set aside and put back.
    const struct {
        bool split, patientFiles, linkedProtocol;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
                 {false, true, true}};
    for (const auto [split, patientFiles, linkedProtocol] : cases) {
        PatientFiles = patientFiles;
        int steps = 0;
        bool sawOld = false, sawNew = false;
        for (int stop = 0;; ++stop) {
            SCOPED_TRACE(testing::Message() << "split " << split << ", patient files " << patientFiles
                                            << ", linked protocol " << linkedProtocol << ", stopped before step " << stop);
            QTemporaryDir a, b, outside;
            ASSERT_TRUE(a.isValid() && b.isValid() && outside.isValid());
            MakeArchive(a.path(), split ? b.path() : a.path());
            if (linkedProtocol) {
                const QString elsewhere = outside.filePath("elsewhere.xml");
                ASSERT_TRUE(QFile::rename(Protocol, elsewhere));
                ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(Protocol).constData()), 0);
            }
            bool stopped = false;
            SetPatientChangeSeam([&](int step, const char *) {
                steps = std::max(steps, step + 1);
                if (step != stop)
                    return PatientChangeStep::Go;
                stopped = true;
                return PatientChangeStep::Stop;
            });
            const PatientChangeResult r = ChangePatientFiles(Request());
            SetPatientChangeSeam({});
            if (!stopped) {
                EXPECT_TRUE(r.Done);
                EXPECT_TRUE(ExpectWhole());
                break;
            }
            EXPECT_TRUE(r.Message.isEmpty());
            // The program started again at once: the journals are seconds old, but no program holds them,
            // so the first list of the folder sets everything right, without a word.
            // The folder holding the second file is opened first: its own journal sets everything right.
            OpenFolders(split ? QStringList{FolderB, FolderA} : QStringList{FolderA});
            (ExpectWhole() ? sawNew : sawOld) = true;
            ASSERT_LT(stop, 100);
        }
        EXPECT_GE(steps, 10);
        EXPECT_TRUE(sawOld && sawNew) << "cut-off changes are undone before the done mark, completed after it";
    }
}

// A step that fails (a full disk, a refused rename) undoes the steps already done; one message names what
// failed.
TEST_F(PatientChangeTest, AFailingStepUndoesTheStepsDoneWithOneMessage)
{
    for (const bool patientFiles : {false, true}) {
        for (int fail = 0;; ++fail) {
            PatientFiles = patientFiles;
            SCOPED_TRACE(testing::Message() << "patient files " << patientFiles << ", step " << fail << " fails");
            QTemporaryDir a;
            MakeArchive(a.path(), a.path());
            bool failed = false;
            const char *what = "";
            SetPatientChangeSeam([&](int step, const char *name) {
                if (step != fail)
                    return PatientChangeStep::Go;
                failed = true;
                what = name;
                return PatientChangeStep::Fail;
            });
            MessageRecorder messages;
            const PatientChangeResult r = ChangePatientFiles(Request());
            SetPatientChangeSeam({});
            if (!failed) {
                EXPECT_TRUE(r.Done);
                break;
            }
            const bool tidying = QByteArray(what).startsWith("remove");
            if (tidying) {
                // The change stood already: what is left goes with the next opening.
                EXPECT_TRUE(r.Done);
                AgeJournals(FolderA);
                OpenFolders({FolderA});
                EXPECT_TRUE(ExpectWhole());
            } else {
                EXPECT_FALSE(r.Done);
                EXPECT_TRUE(r.Message.startsWith(LoadText(30240) + '\n')) << r.Message.toStdString();
                // One failure named, and on its own line the system's reason (the seam's: a full disk).
                EXPECT_EQ(r.Message.count('\n'), 2) << r.Message.toStdString();
                EXPECT_TRUE(r.Message.endsWith('\n' + SystemErrorReason(ENOSPC))) << r.Message.toStdString();
                EXPECT_FALSE(r.Message.contains(QStringLiteral(".edit-"))) << "never a hidden file of the change";
                EXPECT_TRUE(r.Retry);
                EXPECT_FALSE(ExpectWhole());
            }
            EXPECT_TRUE(messages.Texts.isEmpty()) << "the caller shows the one message";
            ASSERT_LT(fail, 100);
        }
    }
}

// A real full disk: a small tmpfs, filled up but for a little room.
TEST_F(PatientChangeTest, AFullDiskLeavesEveryFileAndTheCardAsTheyWere)
{
    for (const qint64 room : {qint64(0), qint64(8192), qint64(kMeasurementFileSize + 8192)}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        QTemporaryDir mountPoint;
        const QByteArray at = QFile::encodeName(mountPoint.path());
        if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        const auto unmount = qScopeGuard([&] { ::umount2(at.constData(), MNT_DETACH); });
        MakeArchive(mountPoint.path(), mountPoint.path());
        {
            // Fill the rest of the disk, then give back the room the case wants.
            const QString filler = QDir(FolderA).filePath("filler");
            QFile f(filler);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            for (;;) {
                if (f.write(block) != block.size() || !f.flush())
                    break;
            }
            f.close();
            if (room > 0) {
                ASSERT_TRUE(f.resize(std::max<qint64>(0, f.size() - room)));
            }
        }
        const QString filler = QDir(FolderA).filePath("filler");
        MessageRecorder messages;
        const PatientChangeResult r = ChangePatientFiles(Request());
        EXPECT_FALSE(r.Done);
        EXPECT_TRUE(r.Message.startsWith(LoadText(30240) + '\n')) << r.Message.toStdString();
        // The file that failed, and the system's reason as a save gives it.
        EXPECT_EQ(r.Message.count('\n'), 2) << r.Message.toStdString();
        EXPECT_TRUE(r.Message.endsWith(QStringLiteral("\nNo space left on device"))) << r.Message.toStdString();
        EXPECT_TRUE(r.Retry) << "the entries are worth another try";
        ASSERT_TRUE(QFile::remove(filler));
        EXPECT_FALSE(ExpectWhole());
        EXPECT_TRUE(messages.Texts.isEmpty());
    }
}

// A folder on a file system mounted read-only: the change names the first file and the system's reason,
// and changes nothing.
TEST_F(PatientChangeTest, AReadOnlyFolderIsNamedWithTheSystemsReason)
{
    PatientFiles = true;
    QTemporaryDir mountPoint;
    const QByteArray at = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const auto unmount = qScopeGuard([&] { ::umount2(at.constData(), MNT_DETACH); });
    MakeArchive(mountPoint.path(), mountPoint.path());
    ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    MessageRecorder messages;
    const PatientChangeResult r = ChangePatientFiles(Request());
    EXPECT_FALSE(r.Done);
    EXPECT_EQ(r.Message, LoadText(30240) + '\n' + FormatNumberedText(LoadText(158), {Files[0]}) +
                             QStringLiteral("\nRead-only file system"));
    EXPECT_TRUE(r.Retry);
    EXPECT_FALSE(ExpectWhole());
    EXPECT_TRUE(messages.Texts.isEmpty());
}

// A failing disk: the flushes of the folder fail while every rename works. The change stands (the
// journals keep it whole through a power cut), and the user is told as a new measurement's save tells it:
// what was written, that the disk did not confirm it, and the system's reason.
TEST_F(PatientChangeTest, AFailedFolderFlushIsToldWithWhatWasWrittenAndTheReason)
{
    PatientFiles = true;
    MakeArchive();
    PatientChangeResult r;
    {
        TFileCallHooks hooks;
        hooks.FsyncFolder = FlushFailsWithEio;
        const TInstalledFileCallHooks failing(hooks);
        r = ChangePatientFiles(Request());
    }
    EXPECT_TRUE(r.Done) << r.Message.toStdString();
    EXPECT_EQ(r.NotOnDisk, FormatNumberedText(LoadText(30631), {QFileInfo(FolderA).canonicalFilePath()}) + '\n' +
                               SystemErrorReason(EIO));
    EXPECT_TRUE(ExpectWhole());
    // With the disk answering, nothing more to tell.
    const PatientChangeResult again = ChangePatientFiles(Request());
    EXPECT_TRUE(again.Done);
    EXPECT_TRUE(again.NotOnDisk.isEmpty()) << again.NotOnDisk.toStdString();
}

// What EDITING tells on the media a doctor's office meets: the patient's folder or file and the system's
// reason, never the change's own hidden files (the journal, the new and set-aside versions), which the user
// never sees and which, on a folder that refuses new files, never existed. A folder this account may not
// write (the test's own account on a folder without write permission; as root, the other account's child
// of the test below), a full disk with no room for the journal or room for it alone, a failing file flush
// (the journal's comes first), a failing folder flush (the change stands: what is on disk).
TEST_F(PatientChangeTest, EditingNamesThePatientsFolderOrFileWithTheReasonNeverAHiddenOne)
{
    enum class Medium { FolderNotWritable, FullDisk, RoomForTheJournalOnly, FileFlushFails, FolderFlushFails };
    const struct Case {
        const char *What;
        Medium Failing;
        int Reason;
        bool FileNamed;   // the first measurement is named, else the patient's folder
        bool Done = false; // the change stands, and the disk did not confirm it
    } cases[] = {
        {"a folder this account may not write", Medium::FolderNotWritable, EACCES, false},
        {"a full disk", Medium::FullDisk, ENOSPC, false},
        {"a full disk with room for the journal alone", Medium::RoomForTheJournalOnly, ENOSPC, true},
        {"a failing file flush", Medium::FileFlushFails, EIO, false},
        {"a failing folder flush", Medium::FolderFlushFails, EIO, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        PatientFiles = true;
        // Where the other account's child reaches the files, wherever the test's own temporary folder is.
        QTemporaryDir over(OtherAccountTemporaryTemplate());
        ASSERT_TRUE(over.isValid());
        TFullDisk disk(over.path());
        if (!disk.Mounted)
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        MakeArchive(disk.Path, disk.Path);
        const QString folder = QFileInfo(FolderA).canonicalFilePath();
        QString told;
        PatientChangeResult r;
        {
            TFileCallHooks hooks;
            if (c.Failing == Medium::FileFlushFails)
                hooks.Fsync = FlushFailsWithEio;
            if (c.Failing == Medium::FolderFlushFails)
                hooks.FsyncFolder = FlushFailsWithEio;
            const TInstalledFileCallHooks failing(hooks);
            if (c.Failing == Medium::FullDisk) {
                ASSERT_TRUE(disk.Fill());
            }
            if (c.Failing == Medium::RoomForTheJournalOnly) {
                ASSERT_TRUE(disk.Fill(16384));
            }
            if (c.Failing == Medium::FolderNotWritable && ChildrenChangeAccount()) {
                // Root writes every folder: the other account, owner of the patient's files, meets it.
                for (const QString &path : Files + QStringList{Other, Card, Protocol, List})
                    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherAccount, kOtherAccount), 0);
                ASSERT_EQ(::chmod(QFile::encodeName(FolderA).constData(), 0555), 0);
                told = QString::fromUtf8(RunAsOtherAccount(QStringLiteral("PatientChangeTest.DISABLED_ChangeAsOtherAccount"), 1,
                                                           {QStringLiteral("ZIRA_FOLDER=") + FolderA})
                                             .at(0));
            } else {
                if (c.Failing == Medium::FolderNotWritable) {
                    ASSERT_EQ(::chmod(QFile::encodeName(FolderA).constData(), 0555), 0);
                }
                r = ChangePatientFiles(Request());
                told = r.Done ? r.NotOnDisk : r.Message;
            }
            ASSERT_EQ(::chmod(QFile::encodeName(FolderA).constData(), 0755), 0);
            if (c.Failing == Medium::FullDisk || c.Failing == Medium::RoomForTheJournalOnly) {
                ASSERT_TRUE(disk.Free());
            }
        }
        const QString named = c.FileNamed ? FormatNumberedText(LoadText(157), {Files[0]})
                                          : FormatNumberedText(LoadText(30830), {folder});
        const QString expected = c.Done ? FormatNumberedText(LoadText(30631), {folder}) + '\n' + SystemErrorReason(c.Reason)
                                        : LoadText(30240) + '\n' + named + '\n' + SystemErrorReason(c.Reason);
        EXPECT_EQ(told.toStdString(), expected.toStdString());
        EXPECT_FALSE(told.contains(QStringLiteral(".edit-"))) << told.toStdString();
        EXPECT_EQ(ExpectWhole(), c.Done);
    }
}

// The child's part of the test below: the change of patient 12 to 13 in ZIRA_FOLDER's files, its message
// told on the standard output ("done" when it was made).
TEST_F(PatientChangeTest, DISABLED_ChangeAsOtherAccount)
{
    if (OtherAccountIndex() < 0)
        GTEST_SKIP() << "run by PatientChangeTest.AFileOfThePatientThisUserMayNotWriteStopsTheChange";
    FolderA = FolderB = QString::fromLocal8Bit(qgetenv("ZIRA_FOLDER"));
    Files = {QDir(FolderA).filePath("1001.tdb"), QDir(FolderA).filePath("1002.tdb"), QDir(FolderB).filePath("1003.tdb")};
    const PatientChangeResult r = ChangePatientFiles(Request());
    TellParent(r.Done ? QByteArray("done") : r.Message.toUtf8());
}

// Two accounts on one base: the patient's card, protocol or attachment list is a file the account that runs
// EDITING may not write (another account made it, or it carries a read-only mark), though it may write the
// folder and the measurements. Its lock would be a read lock, which keeps no other saver out: the change
// stops before anything moves, and says which file and why.
TEST_F(PatientChangeTest, AFileOfThePatientThisUserMayNotWriteStopsTheChange)
{
    PatientFiles = true;
    for (const bool another : {true, false})
        for (const char *kind : {"card", "protocol", "list"}) {
            SCOPED_TRACE(testing::Message() << (another ? "another account's " : "read-only ") << kind);
            if (another && !ChildrenChangeAccount())
                continue;
            QTemporaryDir dir(OtherAccountTemporaryTemplate());
            ASSERT_TRUE(OpenFolderToOtherAccount(dir.path()));
            MakeArchive(dir.path(), dir.path());
            const QString &theirs = QString::fromLatin1(kind) == "card" ? Card : QString::fromLatin1(kind) == "protocol" ? Protocol : List;
            // The folder and every other file are the child's to write.
            if (ChildrenChangeAccount()) {
                for (const QString &path : Files + QStringList{Other, Card, Protocol, List}) {
                    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherAccount, kOtherAccount), 0);
                }
            }
            ASSERT_TRUE(MakeUnwritableForChild(theirs, another));
            if (another) {
                ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 0, 0), 0);
            }
            const std::vector<QByteArray> told = RunAsOtherAccount(
                QStringLiteral("PatientChangeTest.DISABLED_ChangeAsOtherAccount"), 1, {QStringLiteral("ZIRA_FOLDER=") + dir.path()});
            EXPECT_EQ(told.at(0).toStdString(), (LoadText(30240) + '\n' + FormatNumberedText(LoadText(158), {theirs}) +
                                                  '\n' + SystemErrorReason(EACCES))
                                                     .toStdString());
            EXPECT_FALSE(ExpectWhole());
        }
}

// A real program killed (SIGKILL) in the middle of the change, while the parent looks on: the journal of
// a living writer is left alone; once the writer is dead and the journal old, the folder is set right.
TEST_F(PatientChangeTest, AKilledProgramsChangeIsSetRightButNotWhileItRuns)
{
    const struct {
        int at;
        bool patientFiles;
    } cases[] = {{1, false}, {3, false}, {6, false}, {9, false}, {13, false},
                 // With the protocol and the attachment list: 0 journal, 1-4 writes (the protocol last),
                 // 5-12 set aside and put in place, 13-15 card, protocol, list renamed, 16 commit, 17-20
                 // old files removed.
                 {4, true}, {12, true}, {14, true}, {15, true}, {17, true}, {20, true}};
    for (const auto [at, patientFiles] : cases) {
        SCOPED_TRACE(testing::Message() << "killed before step " << at << ", patient files " << patientFiles);
        PatientFiles = patientFiles;
        QTemporaryDir a;
        MakeArchive(a.path(), a.path());
        pid_t child = -1;
        bool reached = false;
        ASSERT_NO_FATAL_FAILURE(
            ChangeInAChildStoppedAt([at = at](int step, const char *) { return step == at; }, &child, &reached));
        ASSERT_TRUE(reached);
        // The writer lives and holds its journal: even an old journal is not taken from it.
        AgeJournals(FolderA);
        EXPECT_EQ(RecoverPatientChanges(FolderA), 0);
        EXPECT_FALSE(Leftovers(FolderA).isEmpty());
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        // Started again at once: the journal seconds old, its writer's lock gone with it.
        for (const QString &name : Leftovers(FolderA))
            SetAge(QDir(FolderA).filePath(name), 0);
        OpenFolders({FolderA});
        ExpectWhole();
    }
}

// On a network folder a lock of another machine may not reach us: a young journal no program here holds
// may be a change another workstation is still making. It is left to the age rule; while the patient's
// files show part of it, the user hears so once (whose data, that nothing needs doing); a change that shows
// nothing yet is passed over silently. Once old, the change is set right without a word.
TEST_F(PatientChangeTest, OnANetworkFolderAYoungChangeWaitsForTheAgeRuleAndIsToldWhileShownInPart)
{
    SetPatientChangeLocksSeen([](int) { return false; });
    const auto restore = qScopeGuard([] { SetPatientChangeLocksSeen({}); });
    for (const char *stopAt : {"set aside", "put in place", "card"}) {
        for (const int nth : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "stopped before " << stopAt << " " << nth);
            QTemporaryDir a;
            ASSERT_TRUE(a.isValid());
            MakeArchive(a.path(), a.path());
            int seen = 0;
            SetPatientChangeSeam([&](int, const char *what) {
                return std::strcmp(what, stopAt) == 0 && ++seen == nth ? PatientChangeStep::Stop : PatientChangeStep::Go;
            });
            ChangePatientFiles(Request());
            SetPatientChangeSeam({});
            if (seen < nth)
                continue; // no such step
            const bool shownInPart = !(std::strcmp(stopAt, "set aside") == 0 && nth == 1);
            const QHash<QString, QByteArray> now = [&] {
                QHash<QString, QByteArray> all;
                for (const QString &name : QDir(FolderA).entryList(QDir::Files | QDir::Hidden | QDir::System))
                    all[name] = ReadAll(QDir(FolderA).filePath(name));
                return all;
            }();
            {
                MessageRecorder messages;
                for (int scan = 0; scan < 2; ++scan) {
                    TPatientsList list;
                    list.ScanFolder(FolderA, 0);
                }
                const QString told = FormatNumberedText(LoadText(30505), {FolderA}) + '\n' +
                                     FormatNumberedText(LoadText(30320), {QStringLiteral("12, 13")}) + '\n' +
                                     FormatNumberedText(LoadText(30506), {10});
                EXPECT_EQ(messages.Texts, shownInPart ? QStringList{told} : QStringList()) << "told once, while shown in part";
            }
            QHash<QString, QByteArray> after;
            for (const QString &name : QDir(FolderA).entryList(QDir::Files | QDir::Hidden | QDir::System))
                after[name] = ReadAll(QDir(FolderA).filePath(name));
            EXPECT_TRUE(after == now) << "left to the age rule";
            AgeJournals(FolderA);
            OpenFolders({FolderA});
            ExpectWhole();
        }
    }
    EXPECT_TRUE(FormatNumberedText(LoadText(30506), {10}).contains("read again 10 minutes after it stopped"));
}

// A file the program cannot set right yet (a folder stands where the change's waiting new version was)
// is named, and the advice fits the folder: the program's own patients base it reads again by itself at
// each list and start; another folder is to be opened again. The names service needs follow, one to a
// line.
TEST_F(PatientChangeTest, AFileNotSetRightYetIsTriedAgainWithAdviceThatFitsTheFolder)
{
    const QString savedBase = ProgramSettings->PatientsBase;
    const auto restore = qScopeGuard([&] { ProgramSettings->PatientsBase = savedBase; });
    for (const bool isBase : {false, true}) {
        SCOPED_TRACE(isBase ? "the patients base" : "another folder");
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        MakeArchive(a.path(), a.path());
        int puts = 0;
        SetPatientChangeSeam([&](int, const char *what) {
            return std::strcmp(what, "put in place") == 0 && ++puts == 2 ? PatientChangeStep::Stop : PatientChangeStep::Go;
        });
        ChangePatientFiles(Request());
        SetPatientChangeSeam({});
        ASSERT_EQ(Leftovers(FolderA).filter(".1002.tdb.").size(), 2) << "set aside, and its new version waiting";
        const QStringList waiting = Leftovers(FolderA).filter(".1002.tdb.").filter(".edit-new");
        ASSERT_EQ(waiting.size(), 1);
        const QString blocked = QDir(FolderA).filePath(waiting.first());
        ASSERT_TRUE(QFile::remove(blocked) && QDir().mkpath(blocked + "/inside"));
        ProgramSettings->PatientsBase = isBase ? FolderA : savedBase;
        MessageRecorder messages;
        {
            TPatientsList list;
            list.ScanFolder(FolderA, 0);
        }
        const QStringList journal = Leftovers(FolderA).filter(".edit-journal-");
        ASSERT_EQ(journal.size(), 1);
        const QString told = QStringList{FormatNumberedText(LoadText(30243), {FolderA}),
                                         FormatNumberedText(LoadText(30320), {QStringLiteral("12, 13")}),
                                         FormatNumberedText(LoadText(30325), {FolderA}),
                                         FormatNumberedText(LoadText(30327), {Files[1]}),
                                         SystemErrorReason(EISDIR),
                                         QString(),
                                         FormatNumberedText(LoadText(isBase ? 30501 : 30328), {FolderA}),
                                         waiting.first(),
                                         journal.first()}
                                 .join('\n');
        EXPECT_EQ(messages.Texts, QStringList{told});
        for (const QString &path : Files)
            EXPECT_EQ(ReadAll(path), Before[path]) << "put back";
    }
}

// A change cut off with its first measurement changed (it carries the new code), that measurement then
// moved out of the folder, and no card moving (a join keeps the card the code has already): no file left
// shows the new code, and the box names it all the same, from the change's own record, beside the
// measurement that is missing.
TEST_F(PatientChangeTest, TheBoxOfAMissingMeasurementNamesEveryCodeOfTheChange)
{
    MakeArchive();
    PatientChangeRequest request = Request();
    request.CardFolder.clear();
    int asides = 0;
    SetPatientChangeSeam([&](int, const char *what) {
        return std::strcmp(what, "set aside") == 0 && ++asides == 2 ? PatientChangeStep::Stop : PatientChangeStep::Go;
    });
    ChangePatientFiles(request);
    SetPatientChangeSeam({});
    ASSERT_EQ(Leftovers(FolderA).filter(".edit-journal-").size(), 1);
    ASSERT_EQ(FileIdentity(Files[0]).Code, QByteArray(kNew.Code)) << "the first measurement changed";
    QTemporaryDir away;
    ASSERT_TRUE(QFile::rename(Files[0], QDir(away.path()).filePath("moved.tdb")));
    AgeJournals(FolderA);
    MessageRecorder messages;
    {
        TPatientsList list;
        list.ScanFolder(FolderA, 0);
    }
    ASSERT_EQ(messages.Texts.size(), 1) << messages.Texts.join('|').toStdString();
    const QString told = messages.Texts.first();
    EXPECT_TRUE(told.contains(FormatNumberedText(LoadText(30320), {QStringLiteral("12, 13")}))) << told.toStdString();
    EXPECT_TRUE(told.contains(FormatNumberedText(LoadText(30508), {Files[0]}))) << told.toStdString();
}

// A killed change met at the restart by a folder that cannot be written (a write-protected stick, a share
// mounted read-only): the box claims nothing it could not do, says the patient shows under both codes until
// the program sets it right, and that the program tries again; once the folder is writable the next reading
// settles it without a word.
TEST_F(PatientChangeTest, AFolderThatCannotBeWrittenAtTheRestartIsTriedAgainThenSettledOnceWritable)
{
    QTemporaryDir mountPoint;
    const QByteArray at = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const auto unmount = qScopeGuard([&] { ::umount2(at.constData(), MNT_DETACH); });
    const QString savedBase = ProgramSettings->PatientsBase;
    const auto restore = qScopeGuard([&] { ProgramSettings->PatientsBase = savedBase; });
    MakeArchive(mountPoint.path(), mountPoint.path());
    ProgramSettings->PatientsBase = FolderA;
    // Killed with 1001 changed and set aside, the others not yet: the patient shows under 12 and 13.
    int asides = 0;
    SetPatientChangeSeam([&](int, const char *what) {
        return std::strcmp(what, "set aside") == 0 && ++asides == 2 ? PatientChangeStep::Stop : PatientChangeStep::Go;
    });
    ChangePatientFiles(Request());
    SetPatientChangeSeam({});
    QStringList left = Leftovers(FolderA);
    left.sort();
    ASSERT_EQ(left.filter(".edit-journal-").size(), 1);
    ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    {
        MessageRecorder messages;
        {
            TPatientsList list;
            list.ScanFolder(FolderA, 0);
        }
        std::vector<std::pair<uint32_t, QString>> shown;
        for (const QString &path : Files) {
            PATIENT_KEY key;
            ASSERT_TRUE(ReadPatientKey(path, key));
            shown.emplace_back(key.MeasurementStamp.Get(), PatientKeyCode(key));
        }
        std::sort(shown.begin(), shown.end());
        QStringList told{FormatNumberedText(LoadText(30243), {FolderA}),
                         FormatNumberedText(LoadText(30320), {QStringLiteral("12, 13")}),
                         FormatNumberedText(LoadText(30327), {Files[0]}),
                         SystemErrorReason(EROFS), // the system's reason, as the change itself gives it
                         FormatNumberedText(LoadText(30601), {QStringLiteral("12, 13")})};
        for (const auto &[stamp, code] : shown)
            told << FormatNumberedText(LoadText(30507), {MeasurementDateText(stamp), code});
        told << QString() << FormatNumberedText(LoadText(30501), {FolderA}) << left;
        EXPECT_EQ(messages.Texts.join("\n----\n").toStdString(), told.join('\n').toStdString());
    }
    ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT, nullptr), 0);
    MessageRecorder messages;
    {
        TPatientsList list;
        list.ScanFolder(FolderA, 0);
    }
    EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join('|').toStdString();
    EXPECT_FALSE(ExpectWhole()) << "undone";
}

// A real program killed (SIGKILL) inside the writing of a new version: after the file is made, before
// its first byte, and between its parts (each measurement's and the protocol's), as a power cut would
// leave it. Opened again, the change is undone: every file old, nothing of the change left, no message.
TEST_F(PatientChangeTest, AKillInsideTheWritingOfANewVersionIsUndoneWithoutAMessage)
{
    // The new versions are written in the files' order, the protocol last; a measurement in 7 parts.
    const struct {
        const char *what;
        int nth;
    } cases[] = {{"new file made", 1}, {"new file made", 2}, {"new file made", 3}, {"new file made", 4},
                 {"new file part written", 1}, {"new file part written", 6}, {"new file part written", 9},
                 {"new file part written", 18}};
    PatientFiles = true;
    for (const auto [what, nth] : cases) {
        SCOPED_TRACE(testing::Message() << "killed at " << what << " " << nth);
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        MakeArchive(a.path(), a.path());
        pid_t child = -1;
        bool reached = false;
        int seen = 0;
        ASSERT_NO_FATAL_FAILURE(ChangeInAChildStoppedAt(
            [&, what = what, nth = nth](int step, const char *name) {
                return step < 0 && std::strcmp(name, what) == 0 && ++seen == nth;
            },
            &child, &reached));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(reached) << "the change never got there";
        const QStringList waiting = Leftovers(FolderA).filter(".edit-new");
        ASSERT_FALSE(waiting.isEmpty());
        if (nth == 1 && QByteArray(what) == "new file made") {
            EXPECT_EQ(ReadAll(QDir(FolderA).filePath(waiting.first())).size(), 0) << "killed before its first byte";
        }
        AgeJournals(FolderA);
        OpenFolders({FolderA});
        EXPECT_FALSE(ExpectWhole()) << "all old";
    }
}

TEST_F(PatientChangeTest, AJournalCutOffWhileWrittenOrForeignIsHandledSafely)
{
    MakeArchive();
    // Killed while the journal itself was written (in its first line, or before its first byte): nothing
    // else had been touched; it goes.
    const QString cut = QDir(FolderA).filePath(".edit-journal-AbC123"), cutEarly = QDir(FolderA).filePath(".edit-journal-AbC124"),
                  empty = QDir(FolderA).filePath(".edit-journal-AbC125");
    ASSERT_TRUE(WriteAll(cut, "patient-change 2\njournal .edit-journal-AbC123\nfile 1001.tdb"));
    ASSERT_TRUE(WriteAll(cutEarly, "patient-cha"));
    ASSERT_TRUE(WriteAll(empty, ""));
    // A person's file named like a file a change sets aside, of a name no change writes: not the
    // program's, and no reason to keep a journal cut off.
    const QString persons = QDir(FolderA).filePath(".notes.txt.AbC123.edit-old");
    ASSERT_TRUE(WriteAll(persons, "the user's"));
    // Cut off or whole, a journal of the first version is kept, as is a file named like a journal that
    // holds none; the user hears of them once.
    const QString first = QDir(FolderA).filePath(".edit-journal-Vers01"), notes = QDir(FolderA).filePath(".edit-journal-Notes1");
    ASSERT_TRUE(WriteAll(first, "patient-change 1\njournal .edit-journal-Vers01\nfile 1001.tdb"));
    ASSERT_TRUE(WriteAll(notes, "the user's notes"));
    for (const QString &path : {cut, cutEarly, empty, first, notes})
        SetAge(path, int(PatientChangeJournalAge()) + 60);
    // A young one is left.
    const QString young = QDir(FolderA).filePath(".edit-journal-Young1");
    ASSERT_TRUE(WriteAll(young, "patient-change 2\n"));
    {
        MessageRecorder messages;
        EXPECT_EQ(RecoverPatientChanges(FolderA), 3);
        ASSERT_EQ(messages.Texts.size(), 1);
        EXPECT_TRUE(messages.Texts.first().contains(LoadText(30322))) << messages.Texts.first().toStdString();
        EXPECT_TRUE(messages.Texts.first().endsWith(".edit-journal-Notes1\n.edit-journal-Vers01"))
            << messages.Texts.first().toStdString();
    }
    EXPECT_FALSE(QFile::exists(cut) || QFile::exists(cutEarly) || QFile::exists(empty));
    EXPECT_TRUE(QFile::exists(first) && QFile::exists(notes) && QFile::exists(persons));
    EXPECT_TRUE(QFile::exists(young));
    ASSERT_TRUE(QFile::remove(first) && QFile::remove(notes));
    // A link named like a journal is never followed.
    ASSERT_TRUE(QFile::remove(young));
    ASSERT_EQ(::symlink(QFile::encodeName(Files.first()).constData(),
                        QFile::encodeName(QDir(FolderA).filePath(".edit-journal-Link01")).constData()), 0);
    EXPECT_EQ(RecoverPatientChanges(FolderA, -1), 0);
    for (const QString &path : Files)
        EXPECT_EQ(ReadAll(path), Before[path]);
}

// A card caught between two spellings of its code (killed in a change of letter case alone) stands under
// a name of the change's own: a journal cut off beside it is kept, and so is the card.
TEST_F(PatientChangeTest, AJournalCutOffBesideACardBetweenTwoSpellingsIsKept)
{
    MakeArchive();
    const QString cut = QDir(FolderA).filePath(".edit-journal-AbC127"),
                  card = QDir(FolderA).filePath(".ab12.crd.AbC127.edit-case");
    ASSERT_TRUE(WriteAll(cut, "patient-change 2\njournal .edit-journal-AbC127\ncard ab12.crd"));
    ASSERT_TRUE(WriteAll(card, "[card]\r\n"));
    SetAge(cut, int(PatientChangeJournalAge()) + 60);
    {
        MessageRecorder messages;
        RecoverPatientChanges(FolderA);
    }
    EXPECT_TRUE(QFile::exists(cut));
    EXPECT_EQ(ReadAll(card), QByteArray("[card]\r\n"));
}

namespace {

// Every entry under root (links not followed): its path below root and its bytes ("-> target" for a link).
QMap<QString, QByteArray> Snapshot(const QString &root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString below = QDir(root).relativeFilePath(path);
        if (info.isSymLink())
            entries[below] = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            entries[below] = "<folder>";
        else
            entries[below] = ReadAll(path);
    }
    return entries;
}

// The messages that name folder.
qsizetype MessagesAbout(const QStringList &messages, const QString &folder)
{
    return std::count_if(messages.begin(), messages.end(), [&](const QString &m) { return m.contains(folder); });
}

} // namespace

// Journals the program never wrote, aged in a patients base beside two patients' measurements, with a
// folder outside the base: opening the base changes nothing outside it nor any patient's file, leaves
// the journal where it is and tells the user once, in plain words, whose data and which folders it
// concerns. A journal of the first version is never acted on, whatever its files hold. A person's own
// files whose names begin like the program's survive every scan.
TEST_F(PatientChangeTest, AJournalActsOnlyOnItsOwnChange)
{
    struct Plant {
        const char *Path; // below the parent of the base and the outside folder
        // "@" stands for that parent; "copy:<path>" copies a file; "link:<path>" links to it; "{<path>}" in a
        // journal is the size and SHA-256 of the file at path as the second version of the journal records it;
        // "cut30:" cuts the last 30 bytes off the journal.
        QByteArray Content;
    };
    struct Case {
        const char *What;
        std::vector<Plant> Plants;
        // The box's lines between its first line and its advice ("@": the parent; "$1002": the date and
        // time of the measurement 1002.tdb), and the files named below the advice, one to a line (none when
        // there is nothing to do).
        const char *Told;
        const char *Files;
        // What the user can do: service, nothing (the rest is set right by itself), or open the folder again
        // once the cause is gone (the files named for service all the same).
        enum { Service, Nothing, Again } Advice = Service;
    };
    const auto copyWithOtherBody = [](const char *path) { return QByteArray("copy+:") + path; };
    // The base's journal of a change of x.tdb outside and 1002.tdb in the base, naming a second journal
    // outside.
    const auto secondJournalOutside = [](const char *id, const char *second, const char *folder = "outside") {
        const QByteArray i(id), f(folder);
        return "patient-change 2\njournal .edit-journal-" + i + "\njournal ../" + f + "/.edit-journal-" + second +
               "\nfile ../" + f + "/x.tdb ../" + f + "/.x.tdb." + i + ".edit-new ../" + f + "/.x.tdb." + i +
               ".edit-old {base/1002.tdb} {base/1002.tdb}\nfile 1002.tdb .1002.tdb." + i + ".edit-new .1002.tdb." + i +
               ".edit-old {base/1002.tdb} {base/1002.tdb}\nend\n";
    };
    const char *notOurs = "The files the change left are not as the program wrote them, so the program changed nothing.";
    const char *unknownForm = "The change was recorded in a form this version of the program does not know, so the program changed nothing.";
    const char *noCodes = "Which patients the change concerned cannot be told.";
    const char *outsideDamaged = "The program's record of the change in the folder @/outside is missing or damaged: the patient's data in that folder need service.";
    const auto lines = [](std::initializer_list<const char *> parts) {
        QStringList l;
        for (const char *p : parts)
            l << QString::fromUtf8(p);
        return l.join('\n').toStdString();
    };
    const std::vector<std::string> told = {
        lines({noCodes, notOurs}),
        lines({"Patient codes concerned: 12.", "The program changed nothing.", outsideDamaged}),
        lines({"Patient codes concerned: 12.", notOurs}),
        lines({"Patient codes concerned: 12, 20.", unknownForm}),
        lines({"Patient codes concerned: 20.", unknownForm}),
        lines({"Patient codes concerned: 20, 21.", unknownForm}),
        lines({"Patient codes concerned: 21, 20.", "The file @/base/20.CRD is not as the program left it during the change, so the program changed nothing."}),
        lines({"Patient codes concerned: 12.", "In the folder @/base the program has put the patient's data back as they were before the change.", outsideDamaged}),
        lines({"Patient codes concerned: 20, 12.", "The file @/base/12.CRD is not as the program left it during the change, so the program changed nothing."}),
        lines({"Patient codes concerned: 12, 20.", unknownForm}),
        lines({"Patient codes concerned: 20.", "The file @/base/.2001.tdb.QQQQQQ.edit-old is not as the program left it during the change, so the program changed nothing."}),
        lines({"Patient codes concerned: 20, 21.", "The file @/base/.20.xml.RRRRRR.edit-old is not as the program left it during the change, so the program changed nothing."}),
        lines({"Patient codes concerned: 12.", "The program changed nothing.",
               "The program's record of the change in the folder @/base is missing or damaged: the patient's data in that folder need service.",
               "The change also concerned the folder @/outside."}),
        lines({"Patient codes concerned: 12.", "In the folder @/base the program has put the patient's data back as they were before the change.",
               "The change also concerned the folder @/gone, which cannot be reached now (a drive taken out, a network folder away). "
               "When it is there again, open it in the program: the change is then set right."}),
        lines({"Patient codes concerned: 12.",
               "The file @/base/.1001.tdb.UUUUUU.edit-old is a measurement of another patient (code 20), so the program changed nothing."}),
        lines({"Patient codes concerned: 12.",
               "The measurement of $1002 (patient code 12) is held aside as the file @/base/.1004.tdb.VVVVVV.edit-old and kept for service.",
               "The program's record of the change in the folder @/base is missing or damaged: the patient's data in that folder need service."}),
        lines({"Patient codes concerned: 13, 12.",
               "The file @/base/.1001.tdb.WWWWWW.edit-old is not as the program left it during the change, so the program changed nothing.",
               "Until service sets this right, the patient shows in the list under each of these codes: 12, 13. The patient's measurements now:",
               "Measurement of $1002, code 12", "Measurement of $1001, code 13"}),
        lines({"Patient codes concerned: 12.",
               "The file @/base/.1001.tdb.XXXXXX.edit-old is a measurement of another patient (code 20), so the program changed nothing."}),
        lines({"Patient codes concerned: 12.",
               "The measurement @/base/1001.tdb, which the change concerned, is not in the folder (moved or deleted), so the "
               "program changed nothing. If it was moved, put it back: the program then sets the change right.",
               "The measurement of $1001 (patient code 12) is held aside as the file @/base/.1001.tdb.YYYYYY.edit-old and kept for service."}),
    };
    const std::vector<Case> cases = {
        {"an absolute path",
         {{"base/.edit-journal-AAAAAA", "patient-change 2\njournal @/outside/notes.txt\nend\n"}},
         told[0].c_str(), ".edit-journal-AAAAAA"},
        {"a path leaving the change's folders",
         {{"base/.edit-journal-BBBBBB", "patient-change 2\njournal .edit-journal-BBBBBB\n"
                                        "file ../outside/x.tdb ../outside/notes.txt ../outside/.x.tdb.BBBBBB.edit-old "
                                        "{outside/x.tdb} {outside/x.tdb}\nend\n"}},
         told[0].c_str(), ".edit-journal-BBBBBB"},
        {"a folder named by a journal that is not there",
         {{"outside/.x.tdb.CCCCCC.edit-old", copyWithOtherBody("outside/x.tdb")},
          {"base/.1002.tdb.CCCCCC.edit-old", copyWithOtherBody("base/1002.tdb")},
          {"base/.edit-journal-CCCCCC", "patient-change 2\njournal .edit-journal-CCCCCC\njournal ../outside/.edit-journal-DDDDDD\n"
                                        "file ../outside/x.tdb ../outside/.x.tdb.CCCCCC.edit-new ../outside/.x.tdb.CCCCCC.edit-old "
                                        "{outside/.x.tdb.CCCCCC.edit-old} {outside/x.tdb}\n"
                                        "file 1002.tdb .1002.tdb.CCCCCC.edit-new .1002.tdb.CCCCCC.edit-old "
                                        "{base/.1002.tdb.CCCCCC.edit-old} {base/1002.tdb}\nend\n"}},
         told[1].c_str(), ".1002.tdb.CCCCCC.edit-old, .edit-journal-CCCCCC"},
        {"a sibling measurement of another patient",
         {{"base/.edit-journal-EEEEEE", "patient-change 2\njournal .edit-journal-EEEEEE\nfile 1001.tdb 2001.tdb 2001.tdb "
                                        "{base/1001.tdb} {base/1001.tdb}\nend\n"}},
         told[2].c_str(), ".edit-journal-EEEEEE"},
        {"a planted set-aside file of another stamp, a journal of the first version",
         {{"base/.edit-journal-FFFFFF", "patient-change 1\njournal .edit-journal-FFFFFF\n"
                                        "file 2001.tdb .2001.tdb.FFFFFF.edit-new .2001.tdb.FFFFFF.edit-old\nend\n"},
          {"base/.2001.tdb.FFFFFF.edit-old", "copy:base/1001.tdb"}},
         told[3].c_str(), ".2001.tdb.FFFFFF.edit-old, .edit-journal-FFFFFF"},
        {"a planted set-aside file of the target's stamp, a journal of the first version",
         {{"base/.edit-journal-TTTTT1", "patient-change 1\njournal .edit-journal-TTTTT1\n"
                                        "file 2001.tdb .2001.tdb.TTTTT1.edit-new .2001.tdb.TTTTT1.edit-old\nend\n"},
          {"base/.2001.tdb.TTTTT1.edit-old", copyWithOtherBody("base/2001.tdb")}},
         told[4].c_str(), ".2001.tdb.TTTTT1.edit-old, .edit-journal-TTTTT1"},
        {"a planted protocol, a journal of the first version",
         {{"base/20.xml", "<?xml version=\"1.0\"?>\n<PROTOCOL><CODE>20</CODE></PROTOCOL>\n"},
          {"base/.edit-journal-TTTTT2", "patient-change 1\njournal .edit-journal-TTTTT2\n"
                                        "file 20.xml .20.xml.TTTTT2.edit-new .20.xml.TTTTT2.edit-old\ncard 20.xml 21.xml\nend\n"},
          {"base/.20.xml.TTTTT2.edit-old", "<PROTOCOL><CODE>planted</CODE></PROTOCOL>\n"}},
         told[5].c_str(), ".20.xml.TTTTT2.edit-old, .edit-journal-TTTTT2"},
        {"a name that is no form of the change",
         {{"base/.edit-journal-GGGGGG", "patient-change 2\njournal .edit-journal-GGGGGG\ncard 20.crd 2001.tdb {base/2001.tdb}\nend\n"}},
         told[0].c_str(), ".edit-journal-GGGGGG"},
        {"another patient's card",
         {{"base/.1001.tdb.LLLLLL.edit-old", "copy+:base/1001.tdb"},
          {"base/20.CRD", "[card]\nText=of patient 20\n"},
          {"base/.edit-journal-LLLLLL", "patient-change 2\njournal .edit-journal-LLLLLL\n"
                                        "file 1001.tdb .1001.tdb.LLLLLL.edit-new .1001.tdb.LLLLLL.edit-old "
                                        "{base/.1001.tdb.LLLLLL.edit-old} {base/1001.tdb}\ncard 21.CRD 20.CRD {base/20.CRD}\nend\n"}},
         told[6].c_str(), ".1001.tdb.LLLLLL.edit-old, .edit-journal-LLLLLL"},
        {"a folder on the way that is a link",
         {{"base/lnk", "link:outside"},
          {"outside/.x.tdb.HHHHHH.edit-old", copyWithOtherBody("outside/x.tdb")},
          {"base/.edit-journal-HHHHHH", "patient-change 2\njournal .edit-journal-HHHHHH\njournal lnk/.edit-journal-IIIIII\n"
                                        "file lnk/x.tdb lnk/.x.tdb.HHHHHH.edit-new lnk/.x.tdb.HHHHHH.edit-old "
                                        "{outside/.x.tdb.HHHHHH.edit-old} {outside/x.tdb}\nend\n"},
          // Seen through the link, the journal beside it lists the same plan.
          {"outside/.edit-journal-IIIIII", "patient-change 2\njournal ../.edit-journal-HHHHHH\njournal .edit-journal-IIIIII\n"
                                           "file x.tdb .x.tdb.HHHHHH.edit-new .x.tdb.HHHHHH.edit-old "
                                           "{outside/.x.tdb.HHHHHH.edit-old} {outside/x.tdb}\nend\n"}},
         told[2].c_str(), ".edit-journal-HHHHHH"},
        {"a named journal listing another plan",
         {{"outside/.x.tdb.JJJJJJ.edit-old", copyWithOtherBody("outside/x.tdb")},
          {"base/.edit-journal-JJJJJJ", "patient-change 2\njournal .edit-journal-JJJJJJ\njournal ../outside/.edit-journal-KKKKKK\n"
                                        "file ../outside/x.tdb ../outside/.x.tdb.JJJJJJ.edit-new ../outside/.x.tdb.JJJJJJ.edit-old "
                                        "{outside/.x.tdb.JJJJJJ.edit-old} {outside/x.tdb}\nend\n"},
          {"outside/.edit-journal-KKKKKK", "patient-change 2\njournal .edit-journal-KKKKKK\nend\n"}},
         told[2].c_str(), ".edit-journal-JJJJJJ"},
        // A second journal outside the base, with files of the change's name forms there: the base's
        // journal alone never makes that folder its own.
        {"a second journal outside, none there, a new version there",
         {{"base/.edit-journal-MMMMM1", secondJournalOutside("MMMMM1", "MMMMM2")},
          {"outside/.x.tdb.MMMMM1.edit-new", "copy:outside/x.tdb"}},
         told[1].c_str(), ".edit-journal-MMMMM1"},
        {"a second journal outside, a foreign one there",
         {{"base/.edit-journal-MMMMM1", secondJournalOutside("MMMMM1", "MMMMM2")},
          {"outside/.edit-journal-MMMMM2", "patient-change 2\njournal .edit-journal-MMMMM2\nend\n"},
          {"outside/.x.tdb.MMMMM1.edit-new", "copy:outside/x.tdb"}},
         told[2].c_str(), ".edit-journal-MMMMM1"},
        {"a second journal outside, cut short, a new version there",
         {{"base/.edit-journal-MMMMM1", secondJournalOutside("MMMMM1", "MMMMM2")},
          {"outside/.edit-journal-MMMMM2", "patient-change 2\njournal ../base/.edit-journal-MMMMM1\njournal .edit-j"},
          {"outside/.x.tdb.MMMMM1.edit-new", "copy:outside/x.tdb"}},
         told[1].c_str(), ".edit-journal-MMMMM1"},
        {"a second journal outside that does not parse, nothing else there",
         {{"base/.edit-journal-MMMMM1", secondJournalOutside("MMMMM1", "MMMMM2")},
          {"outside/.edit-journal-MMMMM2", "the user's notes, named like a journal\n"}},
         told[7].c_str(), ".edit-journal-MMMMM1"},
        {"a second folder that cannot be reached",
         {{"base/.edit-journal-MMMMM1", secondJournalOutside("MMMMM1", "MMMMM2", "gone")}},
         told[13].c_str(), "", Case::Nothing},
        {"a card line with nothing set aside",
         {{"base/.edit-journal-NNNNNN", "patient-change 2\njournal .edit-journal-NNNNNN\n"
                                        "file 2001.tdb .2001.tdb.NNNNNN.edit-new .2001.tdb.NNNNNN.edit-old {base/2001.tdb} {base/2001.tdb}\n"
                                        "card 20.CRD 12.CRD {base/12.CRD}\nend\n"}},
         told[8].c_str(), ".edit-journal-NNNNNN"},
        {"a card line with nothing set aside, a journal of the first version",
         {{"base/.edit-journal-NNNNN1", "patient-change 1\njournal .edit-journal-NNNNN1\n"
                                        "file 2001.tdb .2001.tdb.NNNNN1.edit-new .2001.tdb.NNNNN1.edit-old\n"
                                        "card 20.CRD 12.CRD\nend\n"}},
         told[9].c_str(), ".edit-journal-NNNNN1"},
        {"a set-aside measurement that is not the version set aside",
         {{"base/.edit-journal-QQQQQQ", "patient-change 2\njournal .edit-journal-QQQQQQ\n"
                                        "file 2001.tdb .2001.tdb.QQQQQQ.edit-new .2001.tdb.QQQQQQ.edit-old {base/2001.tdb} {base/2001.tdb}\nend\n"},
          {"base/.2001.tdb.QQQQQQ.edit-old", copyWithOtherBody("base/2001.tdb")}},
         told[10].c_str(), ".2001.tdb.QQQQQQ.edit-old, .edit-journal-QQQQQQ"},
        {"a set-aside protocol that is not the version set aside",
         {{"base/20.xml", "<?xml version=\"1.0\"?>\n<PROTOCOL><CODE>20</CODE></PROTOCOL>\n"},
          {"base/.edit-journal-RRRRRR", "patient-change 2\njournal .edit-journal-RRRRRR\n"
                                        "file 20.xml .20.xml.RRRRRR.edit-new .20.xml.RRRRRR.edit-old {base/20.xml} {base/20.xml}\n"
                                        "card 20.xml 21.xml {base/20.xml}\nend\n"},
          {"base/.20.xml.RRRRRR.edit-old", "<PROTOCOL><CODE>planted</CODE></PROTOCOL>\n"}},
         told[11].c_str(), ".20.xml.RRRRRR.edit-old, .edit-journal-RRRRRR"},
        {"a damaged second journal beside files of the deciding id",
         {{"outside/.edit-journal-PPPPP2", "patient-change 2\njournal .edit-journal-PPPPP2\njournal ../base/.edit-journal-SSSSSS\n"
                                           "file ../base/1002.tdb ../base/.1002.tdb.PPPPP2.edit-new ../base/.1002.tdb.PPPPP2.edit-old "
                                           "{base/1002.tdb} {base/1002.tdb}\nend\n"},
          // The base's own journal of that change, 30 bytes cut off its end.
          {"base/.edit-journal-SSSSSS", "cut30:patient-change 2\njournal ../outside/.edit-journal-PPPPP2\njournal .edit-journal-SSSSSS\n"
                                        "file 1002.tdb .1002.tdb.PPPPP2.edit-new .1002.tdb.PPPPP2.edit-old {base/1002.tdb} {base/1002.tdb}\nend\n"},
          {"base/.1002.tdb.PPPPP2.edit-old", copyWithOtherBody("base/1002.tdb")}},
         told[12].c_str(), ".1002.tdb.PPPPP2.edit-old, .edit-journal-SSSSSS"},
        // True digests, but what lies aside is a copy of patient 20's measurement: it is never put over
        // patient 12's.
        {"a set-aside measurement of another patient",
         {{"base/.1001.tdb.UUUUUU.edit-old", "copy:base/2001.tdb"},
          {"base/.edit-journal-UUUUUU", "patient-change 2\njournal .edit-journal-UUUUUU\n"
                                        "file 1001.tdb .1001.tdb.UUUUUU.edit-new .1001.tdb.UUUUUU.edit-old "
                                        "{base/.1001.tdb.UUUUUU.edit-old} {base/1001.tdb}\nend\n"}},
         told[14].c_str(), ".1001.tdb.UUUUUU.edit-old, .edit-journal-UUUUUU"},
        // A damaged record beside a measurement that lies only as the change's file: named by its date and
        // time, for service.
        {"a damaged journal beside a measurement held aside alone",
         {{"base/.1004.tdb.VVVVVV.edit-old", "copy:base/1002.tdb"},
          {"base/.edit-journal-VVVVVV", "cut30:patient-change 2\njournal .edit-journal-VVVVVV\n"
                                        "file 1004.tdb .1004.tdb.VVVVVV.edit-new .1004.tdb.VVVVVV.edit-old "
                                        "{base/1002.tdb} {base/1002.tdb}\nend\n"}},
         told[15].c_str(), ".1004.tdb.VVVVVV.edit-old, .edit-journal-VVVVVV"},
        // Cut off half-way (1001 set aside and its new version of code 13 in place, 1002 not yet), then the
        // set-aside version damaged: nothing can be set right, and the list shows the patient under 12 and
        // 13. Each measurement is named with the code it carries now.
        {"a change cut off half-way, its set-aside version damaged",
         {{"base/.edit-journal-WWWWWW", "patient-change 2\njournal .edit-journal-WWWWWW\n"
                                        "file 1001.tdb .1001.tdb.WWWWWW.edit-new .1001.tdb.WWWWWW.edit-old {base/1001.tdb} {base/1001.tdb}\n"
                                        "file 1002.tdb .1002.tdb.WWWWWW.edit-new .1002.tdb.WWWWWW.edit-old {base/1002.tdb} {base/1002.tdb}\nend\n"},
          {"base/.1001.tdb.WWWWWW.edit-old", "copy+:base/1001.tdb"},
          {"base/1001.tdb", "code13:base/1001.tdb"}},
         told[16].c_str(), ".1001.tdb.WWWWWW.edit-old, .edit-journal-WWWWWW"},
        // Cut off after 1001 was set aside, the journal recording its true version, and another patient's
        // measurement put in place of what was set aside.
        {"a change cut off half-way, another patient's measurement as its set-aside version",
         {{"base/.edit-journal-XXXXXX", "patient-change 2\njournal .edit-journal-XXXXXX\n"
                                        "file 1001.tdb .1001.tdb.XXXXXX.edit-new .1001.tdb.XXXXXX.edit-old {base/1001.tdb} {base/1001.tdb}\nend\n"},
          {"base/.1001.tdb.XXXXXX.edit-old", "copy:base/2001.tdb"}},
         told[17].c_str(), ".1001.tdb.XXXXXX.edit-old, .edit-journal-XXXXXX"},
        // Cut off with 1001 changed and its original set aside, then the changed 1001 moved out of the
        // folder: the original is the patient's own, and the box names the measurement that is missing.
        {"a change cut off half-way, a measurement of it moved out of the folder",
         {{"base/.edit-journal-YYYYYY", "patient-change 2\njournal .edit-journal-YYYYYY\n"
                                        "file 1001.tdb .1001.tdb.YYYYYY.edit-new .1001.tdb.YYYYYY.edit-old {base/1001.tdb} {base/1002.tdb}\n"
                                        "file 1002.tdb .1002.tdb.YYYYYY.edit-new .1002.tdb.YYYYYY.edit-old {base/1002.tdb} {base/1001.tdb}\nend\n"},
          {"base/.1001.tdb.YYYYYY.edit-old", "copy:base/1001.tdb"},
          {"base/1001.tdb", "gone:"}},
         told[18].c_str(), ".1001.tdb.YYYYYY.edit-old, .edit-journal-YYYYYY", Case::Again},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        const QString base = parent.filePath("base"), outside = parent.filePath("outside");
        ASSERT_TRUE(QDir().mkpath(base) && QDir().mkpath(outside));
        MakeArchive(base, base);
        WriteFile(QDir(outside).filePath("x.tdb"), kOld, 7);
        ASSERT_TRUE(WriteAll(QDir(outside).filePath("notes.txt"), "the user's notes\n"));
        // A person's own files, named like the program's but in no form of its own.
        for (const char *own : {".edit-done-list.txt", ".edit-journal-2024.odt"}) {
            ASSERT_TRUE(WriteAll(QDir(base).filePath(own), "a person's file\n"));
            SetAge(QDir(base).filePath(own), int(PatientChangeJournalAge()) + 60);
        }
        PATIENT_KEY measured, first;
        ASSERT_TRUE(ReadPatientKey(QDir(base).filePath("1002.tdb"), measured));
        ASSERT_TRUE(ReadPatientKey(QDir(base).filePath("1001.tdb"), first));
        for (const Plant &p : c.Plants) {
            const QString path = parent.filePath(p.Path);
            QByteArray content = p.Content;
            if (content.startsWith("gone:")) {
                ASSERT_TRUE(QFile::remove(path));
                continue;
            }
            if (content.startsWith("link:")) {
                ASSERT_EQ(::symlink(QFile::encodeName(parent.filePath(content.mid(5))).constData(),
                                    QFile::encodeName(path).constData()), 0);
                continue;
            }
            const bool cut = content.startsWith("cut30:");
            if (cut)
                content = content.mid(6);
            for (qsizetype open = content.indexOf('{'); open >= 0; open = content.indexOf('{')) {
                const qsizetype close = content.indexOf('}', open);
                ASSERT_GT(close, open);
                const QByteArray file = ReadAll(parent.filePath(QString::fromLatin1(content.mid(open + 1, close - open - 1))));
                content.replace(open, close + 1 - open,
                                QByteArray::number(file.size()) + ' ' +
                                    QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
            }
            if (cut)
                content.chop(30);
            if (content.startsWith("copy:"))
                content = ReadAll(parent.filePath(content.mid(5)));
            else if (content.startsWith("code13:")) {
                content = ReadAll(parent.filePath(content.mid(7)));
                IZMER_HEADER h;
                std::memcpy(static_cast<void *>(&h), content.constData(), sizeof h);
                SetFieldText(h.PatientCode, "13");
                std::memcpy(content.data(), &h, sizeof h);
            } else if (content.startsWith("copy+:")) {
                content = ReadAll(parent.filePath(content.mid(6)));
                content[kIzmerHeaderSize + 10] = char(content[kIzmerHeaderSize + 10] ^ 0x55);
            } else
                content.replace('@', QFile::encodeName(parent.path()));
            ASSERT_TRUE(WriteAll(path, content));
            SetAge(path, int(PatientChangeJournalAge()) + 60);
        }
        const QMap<QString, QByteArray> outsideBefore = Snapshot(outside), baseBefore = Snapshot(base);
        MessageRecorder messages;
        for (int scan = 0; scan < 2; ++scan) {
            TPatientsList list;
            list.ScanFolder(base, 0);
        }
        EXPECT_EQ(Snapshot(outside), outsideBefore) << "nothing outside the base changes";
        EXPECT_EQ(Snapshot(base), baseBefore) << "a journal that fails a check is not acted on";
        for (const Plant &p : c.Plants)
            if (QByteArray(p.Path).startsWith("base/.edit-journal-")) {
                EXPECT_TRUE(QFile::exists(parent.filePath(p.Path))) << "the journal stays";
            }
        QStringList boxLines{QStringLiteral("A change of patient data in the folder @/base was interrupted."),
                             QString::fromUtf8(c.Told), QString()};
        if (c.Advice == Case::Nothing)
            boxLines << QStringLiteral("Nothing else needs to be done now.");
        else if (c.Advice == Case::Again)
            boxLines << FormatNumberedText(LoadText(30328), {QStringLiteral("@/base")})
                     << QString::fromLatin1(c.Files).split(QStringLiteral(", "));
        else
            boxLines << QStringLiteral("The program cannot set this right by itself, and opening the folder again does not "
                                       "help. Keep the files named below unchanged and call service:")
                     << QString::fromLatin1(c.Files).split(QStringLiteral(", "));
        const QString box = boxLines.join('\n')
                                .replace('@', parent.path())
                                .replace(QStringLiteral("$1002"), MeasurementDateText(measured.MeasurementStamp.Get()))
                                .replace(QStringLiteral("$1001"), MeasurementDateText(first.MeasurementStamp.Get()));
        EXPECT_EQ(messages.Texts.size(), 1) << "told once";
        EXPECT_EQ(messages.Texts.join("\n----\n").toStdString(), box.toStdString()) << "in plain words";
        // Plain words down to the advice; the names of the files follow it.
        const qsizetype fileLines = c.Advice != Case::Nothing ? QString::fromLatin1(c.Files).split(QStringLiteral(", ")).size() : 0;
        for (const QString &line : box.split('\n').mid(0, box.split('\n').size() - fileLines))
            for (const char *word : {"journal", "digest", "set aside"})
                EXPECT_FALSE(line.contains(QLatin1String(word))) << line.toStdString();
    }
}

// A change over two folders cut off at each step in turn, then recovered while one folder is away (a stick
// pulled), then with both; or with both there, from either folder first. What the done mark says stands
// is never undone; a scan shows at most one box, which tells an absent folder as absent; once the absent
// folder is back and opened, every file and the card carry one identity and nothing is left.
TEST_F(PatientChangeTest, AChangeOverTwoFoldersIsNeverTornWhileOneOfThemIsAway)
{
    bool sawStood = false, sawUndone = false, sawAbsentTold = false;
    const QString absentText = LoadText(30247).section('%', 1), recordingError = LoadText(157).section('%', 1);
    // The deciding journal lies in the folder whose files sort first ("12": folder a, "21": folder b);
    // away: the folder away (2: none); first: the folder opened first.
    const struct {
        int away, first;
        const char *names;
    } cases[] = {{0, 1, "12"}, {1, 0, "12"}, {0, 1, "21"}, {1, 0, "21"}, {2, 0, "12"}, {2, 1, "12"}};
    for (const auto &[away, first, names] : cases) {
        for (int stop = 0;; ++stop) {
            SCOPED_TRACE(testing::Message() << "folder " << away << " of " << names << " away, folder " << first
                                            << " first, stopped before step " << stop);
            QTemporaryDir parent;
            ASSERT_TRUE(parent.isValid());
            const QString a = parent.filePath(QString(QLatin1Char(names[0]))), b = parent.filePath(QString(QLatin1Char(names[1])));
            ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
            MakeArchive(a, b);
            if (!ChangeStoppedBefore(stop, Request()))
                break;
            const auto hasDoneMark = [](const QString &folder) {
                return !QDir(folder).entryList({".edit-done-*"}, QDir::Files | QDir::Hidden).isEmpty();
            };
            const bool stood = hasDoneMark(FolderA) || hasDoneMark(FolderB);
            (stood ? sawStood : sawUndone) = true;
            AgeJournals(FolderA);
            AgeJournals(FolderB);

            MessageRecorder messages;
            const auto scan = [&](const QString &folder) {
                const qsizetype before = messages.Texts.size();
                TPatientsList list;
                list.ScanFolder(folder, 0);
                EXPECT_LE(messages.Texts.size() - before, 1) << "one box a scan: " << messages.Texts.join('|').toStdString();
            };
            const QString opened = first == 0 ? FolderA : FolderB;
            if (away == 2) {
                scan(opened);
                EXPECT_EQ(ExpectWhole(), stood);
                EXPECT_EQ(messages.Texts, QStringList());
                ASSERT_LT(stop, 100);
                continue;
            }
            const QString gone = away == 0 ? FolderA : FolderB, present = away == 0 ? FolderB : FolderA;
            ASSERT_TRUE(QDir().rename(gone, gone + ".away"));
            for (int i = 0; i < 2; ++i)
                scan(present);
            if (stood) {
                for (const QString &path : Files)
                    if (path.startsWith(present + '/')) {
                        EXPECT_EQ(FileIdentity(path), kNew) << "what stands is never undone: " << path.toStdString();
                    }
            }
            for (const QString &m : messages.Texts) {
                EXPECT_TRUE(m.contains(TextWith(30247, gone))) << "the folder away is told as absent: " << m.toStdString();
                EXPECT_FALSE(m.contains(recordingError)) << m.toStdString();
            }
            sawAbsentTold = sawAbsentTold || !messages.Texts.isEmpty();
            ASSERT_TRUE(QDir().rename(gone + ".away", gone));
            // The folder back is opened: the change is settled everywhere.
            scan(gone);
            EXPECT_EQ(ExpectWhole(), stood);
            for (const QString &folder : {FolderB, FolderA})
                scan(folder);
            const QStringList told = messages.Texts.filter(LoadText(30243).section('%', 0, 0));
            EXPECT_LE(MessagesAbout(told, FolderA), 1) << told.join('|').toStdString();
            EXPECT_LE(MessagesAbout(told, FolderB), 1) << told.join('|').toStdString();
            ASSERT_LT(stop, 100);
        }
    }
    EXPECT_TRUE(sawStood && sawUndone && sawAbsentTold);
}

// The two folders of a change reached through a link to a folder of another depth: the change cut off
// at each step is still set right from either folder.
TEST_F(PatientChangeTest, AChangeReachedThroughALinkIsSetRightFromEitherFolder)
{
    for (const bool fromB : {false, true}) {
        for (int stop = 1;; ++stop) {
            SCOPED_TRACE(testing::Message() << "opened from folder " << (fromB ? "b" : "a") << ", stopped before step " << stop);
            QTemporaryDir root;
            ASSERT_TRUE(root.isValid());
            const QDir r(root.path());
            ASSERT_TRUE(r.mkpath("deep/er/a") && r.mkpath("b"));
            ASSERT_EQ(::symlink(QFile::encodeName(r.filePath("deep/er")).constData(),
                                QFile::encodeName(r.filePath("link")).constData()), 0);
            MakeArchive(r.filePath("link/a"), r.filePath("b"));
            if (!ChangeStoppedBefore(stop, Request()))
                break;
            AgeJournals(FolderA);
            AgeJournals(FolderB);
            OpenFolders({fromB ? FolderB : FolderA});
            ExpectWhole();
            ASSERT_LT(stop, 100);
        }
    }
}

// A journal damaged after the renames began (cut short, emptied, a line spoilt): no measurement is left
// hidden (set aside, missing from the list) without the user being told, and told once.
TEST_F(PatientChangeTest, ADamagedJournalNeverHidesAMeasurementWithoutAMessage)
{
    using Damage = std::function<QByteArray(const QByteArray &)>;
    const std::vector<std::pair<const char *, Damage>> damages = {
        {"cut short", [](const QByteArray &t) { return t.left(t.size() / 2); }},
        {"emptied", [](const QByteArray &) { return QByteArray(); }},
        {"a line spoilt", [](const QByteArray &t) { return QByteArray(t).replace("file ", "fi1e "); }},
        {"an id spoilt", [](const QByteArray &t) { return QByteArray(t).replace(".edit-old", "X.edit-old"); }},
    };
    bool sawHidden = false;
    for (const auto &[what, damage] : damages) {
        for (int stop = 1;; ++stop) {
            SCOPED_TRACE(testing::Message() << what << ", stopped before step " << stop);
            QTemporaryDir a;
            ASSERT_TRUE(a.isValid());
            MakeArchive(a.path(), a.path());
            if (!ChangeStoppedBefore(stop, Request()))
                break;
            for (const QString &name : QDir(FolderA).entryList({".edit-journal-*", ".edit-done-*"}, QDir::Files | QDir::Hidden)) {
                const QString path = QDir(FolderA).filePath(name);
                ASSERT_TRUE(WriteAll(path, damage(ReadAll(path))));
            }
            AgeJournals(FolderA);
            MessageRecorder messages;
            for (int scan = 0; scan < 2; ++scan) {
                TPatientsList list;
                list.ScanFolder(FolderA, 0);
            }
            bool hidden = !Leftovers(FolderA).filter(".edit-old").isEmpty();
            for (const QString &path : Files)
                hidden = hidden || !QFile::exists(path);
            sawHidden = sawHidden || hidden;
            if (hidden) {
                ASSERT_EQ(messages.Texts.size(), 1) << "a hidden measurement is told";
                EXPECT_TRUE(messages.Texts.first().startsWith(TextWith(30243, FolderA)));
            }
            EXPECT_LE(messages.Texts.size(), 1);
            ASSERT_LT(stop, 100);
        }
    }
    EXPECT_TRUE(sawHidden);
}

// A change over two folders cut off at each step in turn, the second folder's journal then damaged: no
// measurement is lost, and every box that leaves the change unsettled names the folder whose record is
// damaged and says that the patient's data there need service, in plain words.
TEST_F(PatientChangeTest, ADamagedJournalInTheSecondFolderIsToldWithItsFolder)
{
    bool sawDamaged = false;
    for (int stop = 1;; ++stop) {
        SCOPED_TRACE(testing::Message() << "stopped before step " << stop);
        QTemporaryDir parent;
        ASSERT_TRUE(parent.isValid());
        const QString a = parent.filePath("a"), b = parent.filePath("b");
        ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
        MakeArchive(a, b);
        if (!ChangeStoppedBefore(stop, Request()))
            break;
        const QStringList journals = QDir(b).entryList({".edit-journal-*"}, QDir::Files | QDir::Hidden);
        for (const QString &name : journals) {
            const QString path = QDir(b).filePath(name);
            const QByteArray text = ReadAll(path);
            ASSERT_TRUE(WriteAll(path, text.left(text.size() / 2)));
        }
        AgeJournals(a);
        AgeJournals(b);
        MessageRecorder messages;
        for (const QString &folder : {a, b, a}) {
            TPatientsList list;
            list.ScanFolder(folder, 0);
        }
        // The measurement in the second folder is there, or set aside beside its damaged record.
        const QString third = Files.last();
        EXPECT_TRUE(QFile::exists(third) || !Leftovers(b).filter(".edit-old").isEmpty());
        const bool damagedStays = !QDir(b).entryList({".edit-journal-*"}, QDir::Files | QDir::Hidden).isEmpty();
        sawDamaged = sawDamaged || damagedStays;
        // A measurement that lies only as the change's file is named by its date and time, for service.
        QString heldAside;
        if (!QFile::exists(third)) {
            const QString aside = QDir(b).filePath(Leftovers(b).filter(".edit-old").value(0));
            PATIENT_KEY key;
            ASSERT_TRUE(ReadPatientKey(aside, key));
            heldAside = FormatNumberedText(LoadText(30503), {MeasurementDateText(key.MeasurementStamp.Get()),
                                                             PatientKeyCode(key), aside});
        }
        for (const QString &m : messages.Texts) {
            EXPECT_TRUE(m.contains(TextWith(30248, b))) << m.toStdString();
            if (!heldAside.isEmpty()) {
                EXPECT_TRUE(m.contains(heldAside)) << m.toStdString();
                EXPECT_FALSE(m.contains(LoadText(30329))) << "not \"changed nothing\" while a measurement is held aside";
            }
            // Plain words down to the advice; the names of the files service needs follow, one to a line.
            const qsizetype advice = m.lastIndexOf(QStringLiteral("\n\n")) + 2;
            EXPECT_EQ(m.mid(advice).section('\n', 0, 0), LoadText(30502));
            for (const QString &line : (m.left(advice) + m.mid(advice).section('\n', 0, 0)).split('\n'))
                EXPECT_FALSE(line.contains(QLatin1String("journal"))) << line.toStdString();
            for (const QString &line : m.mid(advice).split('\n').mid(1))
                EXPECT_TRUE(line.startsWith('.') && !line.contains(' ')) << "one name to a line: " << line.toStdString();
        }
        if (damagedStays) {
            EXPECT_FALSE(messages.Texts.isEmpty()) << "a patient left split is told";
        }
        ASSERT_LT(stop, 100);
    }
    EXPECT_TRUE(sawDamaged);
}

// A code change that also moved the patient's protocol (rewritten on the way) and attachment list, cut
// off after every rename: undone or completed as one unit with the card; a set-aside protocol that is not
// the version the journal recorded is never put back, nor anything a journal of the first version names.
TEST_F(PatientChangeTest, TheProtocolAndAttachmentListMoveBackOrStayWithTheCard)
{
    const QByteArray oldProtocol = "<?xml version=\"1.0\"?>\n<PROTOCOL><CODE>12</CODE></PROTOCOL>\n";
    const QByteArray newProtocol = "<?xml version=\"1.0\"?>\n<PROTOCOL><CODE>13</CODE></PROTOCOL>\n";
    const auto digest = [](const QByteArray &bytes) {
        return QByteArray::number(bytes.size()) + ' ' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    struct Case {
        bool Stood;
        bool ProtocolIsXml; // the set-aside protocol
        int Version;        // the journal's
        const char *Expect; // "old", "new" or "kept"
    };
    // A journal of the first version records no versions: whatever the files hold, it is never acted on.
    for (const Case &c : {Case{false, true, 2, "old"}, Case{true, true, 2, "new"}, Case{false, false, 2, "kept"},
                          Case{false, true, 1, "kept"}, Case{true, true, 1, "kept"}}) {
        SCOPED_TRACE(testing::Message() << c.Expect << ", version " << c.Version);
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        const QDir dir(a.path());
        Files = {dir.filePath("1001.tdb")};
        WriteFile(Files.first(), kOld, 1);
        const QByteArray oldMeasurement = ReadAll(Files.first());
        WriteFile(Files.first(), kNew, 1);
        const QByteArray newMeasurement = ReadAll(Files.first());
        // The state just before (or just after) the done mark: everything renamed.
        ASSERT_TRUE(WriteAll(dir.filePath(".1001.tdb.PPPPPP.edit-old"), oldMeasurement));
        const QByteArray setAsideProtocol = c.ProtocolIsXml ? oldProtocol : oldMeasurement;
        ASSERT_TRUE(WriteAll(dir.filePath(".12.xml.PPPPPP.edit-old"), setAsideProtocol));
        ASSERT_TRUE(WriteAll(dir.filePath("13.xml"), newProtocol));
        ASSERT_TRUE(WriteAll(dir.filePath("13.CRD"), "card"));
        ASSERT_TRUE(WriteAll(dir.filePath("13.prt"), "attachments"));
        const bool digests = c.Version == 2;
        const auto versions = [&](const QByteArray &before, const QByteArray &after) {
            return digests ? ' ' + digest(before) + ' ' + digest(after) : QByteArray();
        };
        const auto moved = [&](const QByteArray &bytes) { return digests ? ' ' + digest(bytes) : QByteArray(); };
        const QByteArray journal = "patient-change " + QByteArray::number(c.Version) + "\njournal .edit-journal-PPPPPP\n" +
                                   "file 1001.tdb .1001.tdb.PPPPPP.edit-new .1001.tdb.PPPPPP.edit-old" +
                                   versions(oldMeasurement, newMeasurement) + "\n" +
                                   "file 12.xml .12.xml.PPPPPP.edit-new .12.xml.PPPPPP.edit-old" +
                                   versions(oldProtocol, newProtocol) + "\n" + "card 12.CRD 13.CRD" + moved("card") +
                                   "\ncard 12.xml 13.xml" + moved(newProtocol) + "\ncard 12.prt 13.prt" +
                                   moved("attachments") + "\nend\n";
        ASSERT_TRUE(WriteAll(dir.filePath(c.Stood ? ".edit-done-PPPPPP" : ".edit-journal-PPPPPP"), journal));
        const QMap<QString, QByteArray> before = Snapshot(a.path());
        AgeJournals(a.path());
        MessageRecorder messages;
        for (int scan = 0; scan < 2; ++scan) {
            TPatientsList list;
            list.ScanFolder(a.path(), 0);
        }
        const QString expect = QString::fromLatin1(c.Expect);
        if (expect == "kept") {
            EXPECT_EQ(Snapshot(a.path()), before);
            ASSERT_EQ(messages.Texts.size(), 1);
            EXPECT_TRUE(messages.Texts.first().contains(LoadText(c.Version == 1 ? 30322 : 30249).section(QStringLiteral("%s"), -1)))
                << messages.Texts.first().toStdString();
            continue;
        }
        const bool changed = expect == "new";
        const QMap<QString, QByteArray> want =
            changed ? QMap<QString, QByteArray>{{"1001.tdb", newMeasurement}, {"13.xml", newProtocol}, {"13.CRD", "card"}, {"13.prt", "attachments"}}
                    : QMap<QString, QByteArray>{{"1001.tdb", oldMeasurement}, {"12.xml", oldProtocol}, {"12.CRD", "card"}, {"12.prt", "attachments"}};
        EXPECT_EQ(Snapshot(a.path()), want);
        EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join('|').toStdString();
    }
}

namespace {

// A FAT stick as a doctor's office has it: an image made by mkfs.vfat, mounted with fusefat for the
// object's life. Path() is empty when it cannot be mounted here (no tools, no /dev/fuse).
class FatStick {
public:
    FatStick()
    {
        if (!Dir.isValid() || !QDir().mkpath(Dir.filePath("m")))
            return;
        const QString image = Dir.filePath("stick.img");
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(32 << 20))
            return;
        f.close();
        if (QProcess::execute(QStringLiteral("mkfs.vfat"), {QStringLiteral("-n"), QStringLiteral("STICK"), image}) != 0 ||
            QProcess::execute(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, Dir.filePath("m")}) != 0)
            return;
        Mounted = true;
    }
    ~FatStick()
    {
        if (Mounted)
            QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), Dir.filePath("m")});
    }
    QString Path() const { return Mounted ? Dir.filePath("m") : QString(); }

private:
    QTemporaryDir Dir;
    bool Mounted = false;
};

} // namespace

// The patient's files are found in any letter case: a change from "ab" to "cd" whose card is "AB.crd", whose
// protocol is "ab.xml" and whose list is "Ab.prt", cut off at any step, is completed or undone like any other,
// with no message. So is a change of the code's letter case alone ("ab12" to "AB12"): the files take the new
// spelling (through a name of the change), and nothing is said of files of another code. The program is
// started again at once (the journal seconds old), on a folder of ext4 or tmpfs and on a FAT stick, whose
// file system finds a name in either letter case: an undone change of letter case puts every name back in
// its old spelling there too.
TEST_F(PatientChangeTest, AChangeOfFilesNamedInAnotherLetterCaseIsSetRightAtAnyStep)
{
    FatStick stick;
    if (stick.Path().isEmpty())
        std::cerr << "FAT stick cases skipped: fusefat cannot mount an image here\n";
    for (const bool fat : {false, true}) {
    if (fat && stick.Path().isEmpty())
        continue;
    const struct {
        const char *what;
        Identity before, after;
        QStringList oldNames, newNames;
    } cases[] = {
        {"files named in another letter case", {"ab", "Old name", 1, 2, 1960}, {"cd", "New name", 5, 6, 1970},
         {"AB.crd", "ab.xml", "Ab.prt"}, {"cd.crd", "cd.xml", "cd.prt"}},
        {"the code's letter case alone", {"ab12", "Old name", 1, 2, 1960}, {"AB12", "Old name", 1, 2, 1960},
         {"ab12.crd", "ab12.xml", "ab12.prt"}, {"AB12.crd", "AB12.xml", "AB12.prt"}},
    };
    for (const auto &c : cases) {
        const Identity &before = c.before, &after = c.after;
        const QStringList &oldNames = c.oldNames, &newNames = c.newNames;
        bool sawOld = false, sawNew = false;
        for (int stop = 0;; ++stop) {
            SCOPED_TRACE(testing::Message() << c.what << (fat ? " on FAT" : "") << ", stopped before step " << stop);
            QTemporaryDir a(fat ? QDir(stick.Path()).filePath("caseXXXXXX") : QDir::tempPath() + "/caseXXXXXX");
            ASSERT_TRUE(a.isValid());
            const QDir dir(a.path());
            Files = {dir.filePath("1001.tdb"), dir.filePath("1002.tdb")};
            QHash<QString, QByteArray> measurements[2]; // old and new bytes of each file
            for (int i = 0; i < 2; ++i) {
                WriteFile(Files[i], after, uint32_t(i + 1));
                measurements[1][Files[i]] = ReadAll(Files[i]);
                WriteFile(Files[i], before, uint32_t(i + 1));
                measurements[0][Files[i]] = ReadAll(Files[i]);
            }
            const QByteArray card = "[card]\nText=of patient ab\n", list = "[Attachment]\r\nUltrasound_Image_1=scan.jpg\r\n";
            ASSERT_TRUE(WriteAll(dir.filePath(oldNames[0]), card));
            ASSERT_TRUE(WriteAll(dir.filePath(oldNames[1]), ProtocolOf(before.Code)));
            ASSERT_TRUE(WriteAll(dir.filePath(oldNames[2]), list));
            bool stopped = false;
            StopBeforeStep(stop, stopped);
            PatientChangeRequest request;
            request.Files = Files;
            request.Entries = Entries(after);
            request.CardFolder = a.path();
            request.OldCode = QString::fromLatin1(before.Code);
            request.NewCode = QString::fromLatin1(after.Code);
            request.ProtocolCode = ProtocolWithCode;
            const PatientChangeResult r = ChangePatientFiles(request);
            SetPatientChangeSeam({});
            MessageRecorder messages;
            if (stopped) {
                TPatientsList scan;
                scan.ScanFolder(a.path(), 0);
            } else {
                EXPECT_TRUE(r.Done) << r.Message.toStdString();
                EXPECT_EQ(r.Notice, QString());
                EXPECT_EQ(r.MovedCard, dir.filePath(newNames[0]));
            }
            EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join('|').toStdString();
            const bool changed = FileIdentity(Files[0]) == after;
            (changed ? sawNew : sawOld) = true;
            QMap<QString, QByteArray> want{{"1001.tdb", measurements[changed][Files[0]]},
                                           {"1002.tdb", measurements[changed][Files[1]]}};
            const QStringList &names = changed ? newNames : oldNames;
            want[names[0]] = card;
            want[names[1]] = ProtocolOf(changed ? after.Code : before.Code);
            want[names[2]] = list;
            const QMap<QString, QByteArray> now = Snapshot(a.path());
            EXPECT_EQ(now.keys(), want.keys());
            for (const QString &name : want.keys())
                EXPECT_TRUE(now.value(name) == want[name]) << name.toStdString();
            if (!stopped)
                break;
            ASSERT_LT(stop, 100);
        }
        EXPECT_TRUE(sawOld && sawNew);
    }
    }
}

// The measurements already carry the new identity, so the change only moves the patient's files named by
// the code (the card, the protocol rewritten on the way, the attachment list). Cut off at any step, it is
// completed or undone as one unit, with no message: the journal names each file it renames by its digest.
TEST_F(PatientChangeTest, AChangeOfTheCodesFilesAloneIsSetRightAtAnyStep)
{
    for (const bool patientFiles : {false, true}) {
        bool sawOld = false, sawNew = false;
        for (int stop = 0;; ++stop) {
            SCOPED_TRACE(testing::Message() << "patient files " << patientFiles << ", stopped before step " << stop);
            PatientFiles = patientFiles;
            QTemporaryDir a;
            ASSERT_TRUE(a.isValid());
            MakeArchive(a.path(), a.path());
            uint32_t seed = 1;
            for (const QString &path : Files)
                WriteFile(path, kNew, seed++);
            const bool stopped = ChangeStoppedBefore(stop, Request());
            AgeJournals(FolderA);
            MessageRecorder messages;
            for (int scan = 0; scan < 2; ++scan) {
                TPatientsList list;
                list.ScanFolder(FolderA, 0);
            }
            EXPECT_EQ(messages.Texts, QStringList());
            const bool moved = QFile::exists(QDir(FolderA).filePath("13.CRD"));
            (moved ? sawNew : sawOld) = true;
            QMap<QString, QByteArray> want;
            for (const QString &path : Files)
                want[QFileInfo(path).fileName()] = ReadAll(path);
            want["2001.tdb"] = Before[Other];
            want[moved ? "13.CRD" : "12.CRD"] = Before[Card];
            if (patientFiles) {
                want[moved ? "13.xml" : "12.xml"] = moved ? ProtocolOf("13") : Before[Protocol];
                want[moved ? "13.prt" : "12.prt"] = Before[List];
            }
            EXPECT_EQ(Snapshot(FolderA), want);
            for (const QString &path : Files)
                EXPECT_EQ(FileIdentity(path), kNew);
            if (!stopped)
                break;
            ASSERT_LT(stop, 100);
        }
        EXPECT_TRUE(sawOld && sawNew);
    }
}

// The one rule for the patient's files named by the code, with the reason for every file that stays: the
// change and EDITING's question both follow it. A moving file keeps the letter case of its extension.
TEST(PatientFilesThatMove, EachFileOfTheOldCodeMovesOrStaysForItsReason)
{
    using Fate = PatientFileMove::Fate;
    struct Case {
        const char *name;
        const char *oldCode, *newCode;
        QStringList present; // the files of the folder
        bool protocolCode;
        std::vector<std::pair<QString, Fate>> files; // the old code's files found, in order, and their fates
        QStringList to;                              // the new names of the moving ones
    };
    const Case cases[] = {
        {"all move", "12", "13", {"12.crd", "12.xml", "12.prt"}, true,
         {{"12.crd", Fate::Moves}, {"12.xml", Fate::Moves}, {"12.prt", Fate::Moves}}, {"13.crd", "13.xml", "13.prt"}},
        {"the extension's case is kept", "12", "13", {"12.CRD", "12.Prt"}, true,
         {{"12.CRD", Fate::Moves}, {"12.Prt", Fate::Moves}}, {"13.CRD", "13.Prt"}},
        {"the new code has its own in another case", "12", "13", {"12.crd", "12.xml", "13.XML"}, true,
         {{"12.crd", Fate::Moves}, {"12.xml", Fate::NewCodeHasOwn}}, {"13.crd"}},
        {"a shared code", "12.1", "14", {"12.crd", "12.prt"}, true,
         {{"12.crd", Fate::SharedByStem}, {"12.prt", Fate::SharedByStem}}, {}},
        {"the same stem", "12", "12.1", {"12.crd"}, true, {{"12.crd", Fate::NoNewName}}, {}},
        {"no new code", "12", "", {"12.crd"}, true, {{"12.crd", Fate::NoNewName}}, {}},
        {"no protocol rewrite", "12", "13", {"12.xml", "12.prt"}, false,
         {{"12.xml", Fate::ProtocolStays}, {"12.prt", Fate::Moves}}, {"13.prt"}},
        {"nothing of the old code", "12", "13", {"13.crd", "120.crd"}, true, {}, {}},
        // The new spelling finds the old code's own files: they are no files of another code.
        {"the code's letter case alone", "ab12", "AB12", {"ab12.crd", "ab12.xml", "ab12.Prt"}, true,
         {{"ab12.crd", Fate::Moves}, {"ab12.xml", Fate::Moves}, {"ab12.Prt", Fate::Moves}},
         {"AB12.crd", "AB12.xml", "AB12.Prt"}},
        {"the new spelling has a card of its own", "ab12", "AB12", {"ab12.crd", "AB12.CRD", "ab12.prt"}, true,
         {{"ab12.crd", Fate::NewCodeHasOwn}, {"ab12.prt", Fate::Moves}}, {"AB12.prt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString &name : c.present)
            ASSERT_TRUE(WriteAll(dir.filePath(name), "[x]\n"));
        PatientChangeRequest r;
        r.OldCode = QString::fromLatin1(c.oldCode);
        r.NewCode = QString::fromLatin1(c.newCode);
        r.CardFolder = dir.path();
        if (c.protocolCode)
            r.ProtocolCode = ProtocolWithCode;
        const std::vector<PatientFileMove> files = PatientFilesThatMove(r);
        ASSERT_EQ(files.size(), c.files.size());
        QStringList to;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(QFileInfo(files[i].Found).fileName(), c.files[i].first);
            EXPECT_EQ(int(files[i].What), int(c.files[i].second)) << c.files[i].first.toStdString();
            EXPECT_NE(files[i].Moving(), files[i].To.isEmpty());
            if (files[i].Moving()) {
                EXPECT_EQ(QFileInfo(QFile::decodeName(files[i].From)).canonicalFilePath(),
                          QFileInfo(files[i].Found).canonicalFilePath());
                to << QFileInfo(QFile::decodeName(files[i].To)).fileName();
            }
        }
        EXPECT_EQ(to.join(' ').toStdString(), c.to.join(' ').toStdString());
    }

    // A link of the new name that leads nowhere still takes the name; no card folder names no file.
    QTemporaryDir dir;
    ASSERT_TRUE(WriteAll(dir.filePath("12.crd"), "[x]\n"));
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.filePath("13.crd")).constData()), 0);
    PatientChangeRequest r;
    r.OldCode = QStringLiteral("12");
    r.NewCode = QStringLiteral("13");
    r.CardFolder = dir.path();
    std::vector<PatientFileMove> files = PatientFilesThatMove(r);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(int(files[0].What), int(Fate::NewCodeHasOwn));
    r.CardFolder.clear();
    EXPECT_TRUE(PatientFilesThatMove(r).empty());
}

// A measurement the request names twice - by a second name (hard link), through a link, through another
// spelling of its folder - is changed once, and the change never waits for the lock it holds itself. A
// file named by its own name and through a link is written under its own name: the link then leads to the
// new version. A second name of the file keeps the old version (EDITING's question names it beforehand).
TEST_F(PatientChangeTest, AMeasurementNamedTwiceIsChangedOnceAndNeverWaitsForItself)
{
    // A wait for the change's own lock would end here, not hang the test.
    const TSaveLockWait bound(std::chrono::milliseconds(300));
    const struct {
        const char *what;
        std::function<QString(const QString &file, const QString &outside)> secondName;
        bool secondFirst;   // the request names the second name before the file's own
        bool secondFollows; // the second name shows the new version afterwards
        bool secondIsLink;
    } cases[] = {
        {"a second name (hard link)",
         [](const QString &f, const QString &) {
             const QString second = QFileInfo(f).dir().filePath("9001.tdb");
             EXPECT_EQ(::link(QFile::encodeName(f).constData(), QFile::encodeName(second).constData()), 0);
             return second;
         },
         false, false, false},
        {"a link, named first",
         [](const QString &f, const QString &) {
             const QString link = QFileInfo(f).dir().filePath("link.tdb");
             EXPECT_EQ(::symlink("1002.tdb", QFile::encodeName(link).constData()), 0);
             return link;
         },
         true, true, true},
        {"a link, named after",
         [](const QString &f, const QString &) {
             const QString link = QFileInfo(f).dir().filePath("link.tdb");
             EXPECT_EQ(::symlink(QFile::encodeName(f).constData(), QFile::encodeName(link).constData()), 0);
             return link;
         },
         false, true, true},
        {"another spelling of its folder",
         [](const QString &f, const QString &outside) {
             const QString alias = QDir(outside).filePath("alias");
             EXPECT_EQ(::symlink(QFile::encodeName(QFileInfo(f).path()).constData(), QFile::encodeName(alias).constData()), 0);
             return QDir(alias).filePath("1002.tdb");
         },
         true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir a, outside;
        ASSERT_TRUE(a.isValid() && outside.isValid());
        MakeArchive(a.path(), a.path());
        const QString second = c.secondName(Files[1], outside.path());
        PatientChangeRequest request = Request();
        request.Files.insert(c.secondFirst ? 1 : 2, second);
        int writes = 0;
        SetPatientChangeSeam([&](int, const char *what) {
            writes += QByteArray(what) == "write";
            return PatientChangeStep::Go;
        });
        const PatientChangeResult r = ChangePatientFiles(request);
        SetPatientChangeSeam({});
        EXPECT_TRUE(r.Done) << r.Message.toStdString();
        EXPECT_EQ(writes, 3) << "each of the three files written once";
        EXPECT_TRUE(ExpectWhole());
        EXPECT_TRUE(ExpectNewIdentityInRegularFile(Files[1]));
        EXPECT_EQ(FileIdentity(second), c.secondFollows ? kNew : kOld);
        EXPECT_EQ(QFileInfo(second).isSymLink(), c.secondIsLink);
    }
}

// Another program holds a file's lock (its save on a slow disk, a stuck program; or a file server for its
// network client, whose record lock the change sees as well): the change waits as long as a save waits, with the wait told (the wait cursor), then changes nothing and says so with the saves'
// own message; once the lock is free the same change goes through.
TEST_F(PatientChangeTest, AFileAnotherProgramHoldsStopsTheChangeAfterASavesWait)
{
    const TSaveLockWait bound(std::chrono::milliseconds(300));
    PatientFiles = true;
    for (const THeldLock lock : {THeldLock::OpenFile, THeldLock::Record})
    for (const char *held : {"measurement", "protocol", "card", "attachment list"}) {
        SCOPED_TRACE(std::string(held) + ", " + HeldLockName(lock));
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        MakeArchive(a.path(), a.path());
        const QByteArray kind(held);
        const QString path = kind == "measurement" ? Files[1] : kind == "protocol" ? Protocol : kind == "card" ? Card : List;
        TLockHolder holder(QFile::encodeName(path), lock);
        ASSERT_TRUE(holder.Holding());
        std::vector<bool> told;
        const TLockWaitNotice previous = SetLockWaitNotice([&](bool waiting) { told.push_back(waiting); });
        MessageRecorder messages;
        const PatientChangeResult r = ChangePatientFiles(Request());
        SetLockWaitNotice(previous);
        EXPECT_FALSE(r.Done);
        EXPECT_TRUE(r.Busy);
        EXPECT_EQ(r.Message, FormatNumberedText(LoadText(30292), {path}));
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
        EXPECT_TRUE(r.Retry);
        EXPECT_TRUE(messages.Texts.isEmpty()) << "the caller shows the message";
        EXPECT_FALSE(ExpectWhole()) << "every file as it was";

        holder.Release();
        const PatientChangeResult again = ChangePatientFiles(Request());
        EXPECT_TRUE(again.Done) << again.Message.toStdString();
        EXPECT_FALSE(again.Busy);
        EXPECT_TRUE(ExpectWhole());
    }
}

// Another workstation in the middle of its save of a file: it holds the file's lock until told to go on,
// then renames its new version in under the file's name and lets go, as a card save does.
class TSaveUnderWay {
public:
    TSaveUnderWay(const QString &path, const QByteArray &bytes, THeldLock kind = THeldLock::OpenFile)
    {
        const QByteArray target = QFile::encodeName(path);
        const QByteArray temp = QFile::encodeName(QFileInfo(path).dir().filePath(".saving." + QFileInfo(path).fileName()));
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(Go) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe after fork in a program with threads.
            char ok = TakeHeldLock(OpenToHold(target.constData()), kind) ? 'y' : 'n';
            (void)::write(ready[1], &ok, 1);
            char go = 0;
            if (ok != 'y' || ::read(Go[0], &go, 1) != 1)
                ::_exit(1);
            const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const bool saved = out >= 0 && ::write(out, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                               ::fsync(out) == 0 && ::close(out) == 0 && ::rename(temp.constData(), target.constData()) == 0;
            ::_exit(saved ? 0 : 1); // the lock goes with the program
        }
        ::close(ready[1]);
        char ok = 'n';
        if (pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y')
            Pid = pid;
        else if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(ready[0]);
    }
    ~TSaveUnderWay()
    {
        Finish();
        ::close(Go[0]);
        ::close(Go[1]);
    }
    bool Holding() const { return Pid > 0; }
    // Tells the save to go on (once): its file is renamed in and the lock let go.
    void GoOn()
    {
        if (!Went && Pid > 0)
            Went = ::write(Go[1], "g", 1) == 1;
    }
    // Lets the save end and waits for it; true when it saved.
    bool Finish()
    {
        if (Pid <= 0)
            return false;
        GoOn();
        int status = 0;
        const bool ended = ::waitpid(Pid, &status, 0) == Pid;
        Pid = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int Go[2] = {-1, -1};
    pid_t Pid = -1;
    bool Went = false;
};

// Another workstation saves the card (or the attachment list) just as the change begins: the change waits
// for that save (the wait told, the wait cursor), then moves what it saved. The entry the other
// workstation saved is in the file under the new code, and nothing is left under the old code.
TEST_F(PatientChangeTest, ASaveOfTheCardOrTheListUnderWayIsWaitedForAndWhatItSavedMoves)
{
    PatientFiles = true;
    for (const THeldLock lock : {THeldLock::OpenFile, THeldLock::Record})
    for (const char *kind : {"card", "attachment list"}) {
        SCOPED_TRACE(std::string(kind) + ", " + HeldLockName(lock));
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        MakeArchive(a.path(), a.path());
        const bool card = QByteArray(kind) == "card";
        const QString path = card ? Card : List;
        const QByteArray saved = card ? QByteArray("[card]\nText=of patient 12\nAddress=saved by the other station\n")
                                      : QByteArray("[Attachment]\r\nUltrasound_Image_1=scan 12.jpg\r\n"
                                                   "Ultrasound_Image_2=saved by the other station.jpg\r\n");
        TSaveUnderWay other(path, saved, lock);
        ASSERT_TRUE(other.Holding());
        std::vector<bool> told;
        const TLockWaitNotice previous = SetLockWaitNotice([&](bool waiting) {
            told.push_back(waiting);
            // The change waits for the lock: the other station's save ends now.
            if (waiting)
                other.GoOn();
        });
        const PatientChangeResult r = ChangePatientFiles(Request());
        SetLockWaitNotice(previous);
        EXPECT_TRUE(other.Finish()) << "the other station saved";
        EXPECT_EQ(told, (std::vector<bool>{true, false})) << "the change waited for the save";
        EXPECT_TRUE(r.Done) << r.Message.toStdString();
        // What the other station saved is what moved; nothing stays under the old code.
        Before[path] = saved;
        EXPECT_TRUE(ExpectWhole());
    }
}

// The patient's protocol, card or attachment list is another name of one of the measurements the change
// writes (a hard link, a symbolic link): the change holds that file locked already and never waits for
// its own lock (no wait is told); the entry moves as it is: the symbolic link then leads to the new
// version, the hard link keeps the old one, as any other name of a measurement does.
TEST_F(PatientChangeTest, AFileOfThePatientThatIsAnotherNameOfAMeasurementIsNotWaitedFor)
{
    const TSaveLockWait bound(std::chrono::milliseconds(300));
    PatientFiles = true;
    for (const char *kind : {"protocol", "card", "attachment list"}) {
        for (const bool hard : {true, false}) {
            SCOPED_TRACE(testing::Message() << kind << (hard ? ", hard link" : ", symbolic link"));
            QTemporaryDir a;
            ASSERT_TRUE(a.isValid());
            MakeArchive(a.path(), a.path());
            const QByteArray k(kind);
            const QString path = k == "protocol" ? Protocol : k == "card" ? Card : List;
            const QString moved = QDir(FolderA).filePath(k == "protocol" ? "13.xml" : k == "card" ? "13.CRD" : "13.prt");
            ASSERT_TRUE(QFile::remove(path));
            const QByteArray from = QFile::encodeName(path);
            ASSERT_EQ(hard ? ::link(QFile::encodeName(Files[0]).constData(), from.constData())
                           : ::symlink("1001.tdb", from.constData()),
                      0);
            std::vector<bool> told;
            const TLockWaitNotice previous = SetLockWaitNotice([&](bool waiting) { told.push_back(waiting); });
            const PatientChangeResult r = ChangePatientFiles(Request());
            SetLockWaitNotice(previous);
            EXPECT_TRUE(r.Done) << r.Message.toStdString();
            EXPECT_FALSE(r.Busy);
            EXPECT_TRUE(told.empty()) << "no wait for the change's own lock";
            for (const QString &f : Files)
                EXPECT_TRUE(ExpectNewIdentityInRegularFile(f)) << f.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
            EXPECT_EQ(QFileInfo(moved).isSymLink(), !hard);
            if (hard) {
                EXPECT_EQ(ReadAll(moved), Before[Files[0]]) << "the other name keeps the old version";
            } else {
                EXPECT_TRUE(FileIdentity(moved) == kNew) << "the link leads to the new version";
            }
            EXPECT_EQ(Leftovers(FolderA), QStringList());
        }
    }
}

// A file larger than the change takes (a protocol or attachment list over what the program reads, a
// measurement far over a measurement's size) stops the change with its size and the limit; nothing moves.
TEST_F(PatientChangeTest, AFileTooLargeToTakeIsNamedWithItsSizeAndTheLimit)
{
    PatientFiles = true;
    const struct {
        const char *what;
        std::function<QString()> file;
        qint64 size;
        const char *sizeText, *limitText;
    } cases[] = {
        {"protocol", [this] { return Protocol; }, 17 << 20, "17,825,792", "16,777,216"},
        {"attachment list", [this] { return List; }, 17 << 20, "17,825,792", "16,777,216"},
        {"measurement", [this] { return Files[1]; }, 2000000, "2,000,000", "1,827,636"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        MakeArchive(a.path(), a.path());
        const QString path = c.file();
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), c.size), 0);
        const QMap<QString, QByteArray> before = Snapshot(a.path());
        const PatientChangeResult r = ChangePatientFiles(Request());
        EXPECT_FALSE(r.Done);
        EXPECT_FALSE(r.Busy);
        EXPECT_EQ(r.Message, LoadText(30240) + '\n' +
                                 FormatNumberedText(LoadText(30310), {path, QString::fromLatin1(c.sizeText),
                                                                      QString::fromLatin1(c.limitText)}));
        EXPECT_TRUE(Snapshot(a.path()) == before) << "every file as it was";
    }
    EXPECT_EQ(LoadText(30310), QStringLiteral("%s is %s bytes long; the program takes files of at most %s bytes."));
}

// The rule of the names a change writes, as code outside the change asks it: only the exact names are its
// own, a person's file that merely looks like one is not.
TEST(PatientChangeNames, OnlyTheExactNamesAreTheChanges)
{
    const struct {
        const char *Name;
        bool Journal, Own;
    } cases[] = {
        {".edit-journal-AbC123", true, true},
        {".edit-done-AbC123", true, true},
        {".edit-journal-AbC12", false, false},   // five characters of an id
        {".edit-journal-AbC1234", false, false}, // seven
        {".edit-journal-AbC-23", false, false},  // no letter or digit
        {".edit-notes", false, false},
        {".12.tdb.AbC123.edit-old", false, true},
        {".12.TDB.AbC123.edit-new", false, true},
        {".ab12.crd.AbC123.edit-case", false, true},
        {".ab12.xml.AbC123.edit-old", false, true},      // the protocol rewritten
        {".notes.txt.abcdef.edit-old", false, false},     // a person's file
        {".12.tdb.AbC12.edit-old", false, false},         // an id too short
        {".12.tdb.AbC123.edit-gone", false, false},
        {".a.b.crd.AbC123.edit-case", false, false},      // a code's file stem holds no '.'
        {"12.tdb.AbC123.edit-old", false, false},         // no leading '.'
        {"12.tdb", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IsPatientChangeJournalName(c.Name), c.Journal);
        EXPECT_EQ(IsPatientChangeFileName(c.Name), c.Own);
    }
}

// Another program holds the journal of a change cut off at any of its steps (another program of this
// machine, or a file server for the workstation that makes the change over the network): a LIST leaves
// every file as it is and says nothing; once the lock is let go, the next LIST settles the change.
TEST_F(PatientChangeTest, AChangeWhoseJournalAnotherProgramHoldsIsLeftUntilTheLockIsLetGo)
{
    for (const THeldLock lock : {THeldLock::OpenFile, THeldLock::Record})
        for (int step = 1;; ++step) {
            SCOPED_TRACE(testing::Message() << HeldLockName(lock) << ", cut off before step " << step);
            QTemporaryDir a;
            ASSERT_TRUE(a.isValid());
            MakeArchive(a.path(), a.path());
            if (!ChangeStoppedBefore(step, Request()))
                break;
            std::vector<std::unique_ptr<TLockHolder>> holders;
            for (const QString &name : Leftovers(FolderA))
                if (IsPatientChangeJournalName(QFile::encodeName(name).constData())) {
                    holders.push_back(std::make_unique<TLockHolder>(QFile::encodeName(QDir(FolderA).filePath(name)), lock));
                    ASSERT_TRUE(holders.back()->Holding());
                }
            const QMap<QString, QByteArray> before = Snapshot(FolderA);
            {
                MessageRecorder messages;
                TPatientsList list;
                list.ScanFolder(FolderA, 0);
                EXPECT_EQ(Snapshot(FolderA), before) << "left as it is while held";
                EXPECT_EQ(messages.Texts, QStringList());
            }
            holders.clear();
            OpenFolders({FolderA});
            ExpectWhole();
        }
}

namespace {

QByteArray PathOfDescriptor(int fd)
{
    char link[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link);
    return n > 0 ? QByteArray(link, n) : QByteArray();
}

bool IsJournalPath(const QByteArray &path)
{
    return IsPatientChangeJournalName(path.mid(path.lastIndexOf('/') + 1).constData());
}

// Another program's scan in the instant between a new journal's creation and its lock: it holds the
// journal's lock (THeldLock), or, holding none, a recovery runs (and finds an empty journal no one holds).
struct InstantScan {
    bool Holds = false;
    THeldLock Kind = THeldLock::OpenFile;
    QString Folder;
    QByteArray Seized;
    std::unique_ptr<TLockHolder> Holder;
    int Recovered = -1;
    bool Running = false;
};
InstantScan g_instant;

void ScanInTheInstant(int fd)
{
    if (g_instant.Running || !g_instant.Seized.isEmpty())
        return;
    const QByteArray path = PathOfDescriptor(fd);
    if (!IsJournalPath(path))
        return;
    g_instant.Running = true;
    g_instant.Seized = path;
    if (g_instant.Holds)
        g_instant.Holder = std::make_unique<TLockHolder>(path, g_instant.Kind);
    g_instant.Recovered = RecoverPatientChanges(g_instant.Folder);
    g_instant.Running = false;
}

} // namespace

// Another program's scan opens the change's new journal in the instant before the change locks it (a
// person who may write into the base can time that every time): the change never runs with a journal
// it does not hold; it leaves that file and takes a new name. A recovery meanwhile, and at every later
// step, changes nothing.
TEST_F(PatientChangeTest, AJournalSeizedBeforeItsLockIsLeftAndTheChangeNeverRunsUnlocked)
{
    PatientFiles = true;
    const struct {
        const char *What;
        bool Holds;
        THeldLock Kind;
    } cases[] = {{"another program holds it", true, THeldLock::OpenFile},
                 {"a file server holds it for its client", true, THeldLock::Record},
                 {"a recovery finds it empty and unheld", false, THeldLock::OpenFile}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir a;
        ASSERT_TRUE(a.isValid());
        MakeArchive(a.path(), a.path());
        g_instant = {};
        g_instant.Holds = c.Holds;
        g_instant.Kind = c.Kind;
        g_instant.Folder = FolderA;
        int steps = 0;
        SetPatientChangeSeam([&](int step, const char *) {
            if (step <= 0 || g_instant.Seized.isEmpty())
                return PatientChangeStep::Go;
            ++steps;
            // Every journal the change uses is held; a recovery now changes nothing.
            for (const QString &name : Leftovers(FolderA)) {
                const QByteArray path = QFile::encodeName(QDir(FolderA).filePath(name));
                if (!IsJournalPath(path) || path == g_instant.Seized)
                    continue;
                const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
                EXPECT_EQ(LockedElsewhere(fd), 1) << name.toStdString() << " at step " << step;
                ::close(fd);
            }
            const QMap<QString, QByteArray> before = Snapshot(FolderA);
            EXPECT_EQ(RecoverPatientChanges(FolderA), 0);
            EXPECT_TRUE(Snapshot(FolderA) == before) << "a recovery meanwhile changes nothing, step " << step;
            return PatientChangeStep::Go;
        });
        const TBeforeLockHook previous = SetBeforeLockHook(ScanInTheInstant);
        const QMap<QString, QByteArray> untouched = [&] {
            QMap<QString, QByteArray> m = Snapshot(FolderA);
            return m;
        }();
        const PatientChangeResult r = ChangePatientFiles(Request());
        SetBeforeLockHook(previous);
        SetPatientChangeSeam({});
        ASSERT_FALSE(g_instant.Seized.isEmpty()) << "the scan came in the instant";
        EXPECT_EQ(g_instant.Recovered, c.Holds ? 0 : 1) << "held: nothing to do; unheld and empty: removed";
        EXPECT_TRUE(r.Done) << r.Message.toStdString();
        EXPECT_GT(steps, 10) << "every step ran after the scan";
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(g_instant.Seized))) << "the seized file went";
        g_instant.Holder.reset();
        EXPECT_TRUE(ExpectWhole());
        (void)untouched;
    }
}

namespace {

// What each change has reached, told under g_reachedGuard: no step waits a fixed time for another.
std::mutex g_reachedGuard;
std::condition_variable g_reached;
bool g_firstPaused = false, g_secondWaits = false, g_firstEnded = false, g_secondEnded = false;
std::atomic<int> g_firstLocks{0};
std::thread::id g_firstThread, g_secondThread;

void Reached(bool &flag)
{
    {
        const std::lock_guard lock(g_reachedGuard);
        flag = true;
    }
    g_reached.notify_all();
}

void WaitUntilReached(const std::function<bool()> &reached)
{
    std::unique_lock lock(g_reachedGuard);
    g_reached.wait(lock, reached);
}

// The first change stops before its second lock on a measurement until the second change waits for a lock
// (or has ended without waiting, which the test then tells).
void PauseFirstBeforeItsSecondLock(int fd)
{
    if (std::this_thread::get_id() != g_firstThread || !PathOfDescriptor(fd).endsWith(".tdb") || ++g_firstLocks != 2)
        return;
    Reached(g_firstPaused);
    WaitUntilReached([] { return g_secondWaits || g_secondEnded; });
}

} // namespace

// Two EDITINGs of the same measurements, one through their names and one through hard links named in the
// other order: each takes its locks in the files' own order, so the second waits for the first only, and
// both are done (never both waiting for each other until a save's bound ends one of them).
TEST_F(PatientChangeTest, TwoChangesOfTheSameFilesThroughHardLinksInTheOtherOrderWaitOnlyForEachOther)
{
    const TSaveLockWait bound(std::chrono::seconds(3));
    const QString a = DirA.path(), b = DirB.path();
    WriteFile(QDir(a).filePath("1001.tdb"), kOld, 1);
    WriteFile(QDir(a).filePath("1002.tdb"), kOld, 2);
    // The names of the links sort the other way round.
    ASSERT_EQ(::link(QFile::encodeName(QDir(a).filePath("1001.tdb")).constData(), QFile::encodeName(QDir(b).filePath("2.tdb")).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(QDir(a).filePath("1002.tdb")).constData(), QFile::encodeName(QDir(b).filePath("1.tdb")).constData()), 0);
    PatientChangeRequest first, second;
    first.Files = {QDir(a).filePath("1001.tdb"), QDir(a).filePath("1002.tdb")};
    second.Files = {QDir(b).filePath("2.tdb"), QDir(b).filePath("1.tdb")};
    first.Entries = second.Entries = Entries(kNew);
    g_firstPaused = g_secondWaits = g_firstEnded = g_secondEnded = false;
    g_firstLocks = 0;
    const TBeforeLockHook previousHook = SetBeforeLockHook(PauseFirstBeforeItsSecondLock);
    // Told by the lock as the second change starts to wait for the first one's lock.
    const TLockWaitNotice previousNotice = SetLockWaitNotice([](bool waiting) {
        if (waiting && std::this_thread::get_id() == g_secondThread)
            Reached(g_secondWaits);
    });
    PatientChangeResult firstResult, secondResult;
    std::thread firstRun([&] {
        g_firstThread = std::this_thread::get_id();
        firstResult = ChangePatientFiles(first);
        Reached(g_firstEnded);
    });
    WaitUntilReached([] { return g_firstPaused || g_firstEnded; });
    std::thread secondRun([&] {
        g_secondThread = std::this_thread::get_id();
        secondResult = ChangePatientFiles(second);
        Reached(g_secondEnded);
    });
    firstRun.join();
    secondRun.join();
    SetBeforeLockHook(previousHook);
    SetLockWaitNotice(previousNotice);
    EXPECT_TRUE(g_firstPaused);
    EXPECT_TRUE(g_secondWaits) << "the second waited for the first";
    EXPECT_TRUE(firstResult.Done) << firstResult.Message.toStdString();
    EXPECT_FALSE(firstResult.Busy);
    EXPECT_TRUE(secondResult.Done) << secondResult.Message.toStdString();
    for (const QString &path : {QDir(a).filePath("1001.tdb"), QDir(a).filePath("1002.tdb"), QDir(b).filePath("1.tdb"), QDir(b).filePath("2.tdb")})
        EXPECT_TRUE(FileIdentity(path) == kNew) << path.toStdString();
    EXPECT_EQ(Leftovers(a), QStringList());
    EXPECT_EQ(Leftovers(b), QStringList());
}

namespace {

int g_killedPipe = -1;

// In a child: a journal just made, before its lock, is where the program is killed.
void StopForGoodAtAJournal(int fd)
{
    if (!IsJournalPath(PathOfDescriptor(fd)))
        return;
    const char c = 'x';
    (void)!::write(g_killedPipe, &c, 1);
    for (;;)
        ::pause();
}

} // namespace

// A program killed right after it made a journal leaves it empty and unlocked: the next LIST removes it at
// once, with nothing to tell, on the local disk and on a FAT stick; an empty journal another program holds
// stays.
TEST_F(PatientChangeTest, AnEmptyJournalOfAKilledProgramGoesAtTheNextList)
{
    TFusefatImage stick;
    std::vector<QString> places{DirA.path()};
    if (stick.Mounted())
        places.push_back(stick.Path());
    for (const QString &place : places) {
        SCOPED_TRACE(place.toStdString());
        MakeArchive(place, place);
        int pipeFd[2];
        ASSERT_EQ(::pipe(pipeFd), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFd[0]);
            g_killedPipe = pipeFd[1];
            SetBeforeLockHook(StopForGoodAtAJournal);
            ChangePatientFiles(Request());
            ::_exit(0);
        }
        ::close(pipeFd[1]);
        char c = 0;
        const bool reached = ::read(pipeFd[0], &c, 1) == 1;
        ::close(pipeFd[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(reached);
        const QStringList left = Leftovers(FolderA);
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(QFileInfo(QDir(FolderA).filePath(left.first())).size(), 0);
        {
            // Held by another program: it stays.
            TLockHolder other(QFile::encodeName(QDir(FolderA).filePath(left.first())));
            ASSERT_TRUE(other.Holding());
            RecoverPatientChanges(FolderA);
            EXPECT_EQ(Leftovers(FolderA), left);
        }
        OpenFolders({FolderA});
        EXPECT_EQ(Leftovers(FolderA), QStringList()) << "nothing left";
        EXPECT_FALSE(ExpectWhole());
        for (const QString &name : QDir(place).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(QDir(place).filePath(name));
    }
}
