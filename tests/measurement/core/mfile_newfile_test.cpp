// A new measurement file never takes another file's place: two programs measuring in the same second (or
// a clock that went back) each keep their measurement, under the next free stamp, whichever way the file
// system lets a name be given only while it is free; a program killed while it saves one leaves no part of
// a file under its name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

#include "capture/computerizedresult.h"
#include "measurement/measurementfile.h"
#include "measurement/measurementfolder.h"
#include "measurement/patientslist.h"
#include "platform/filecalls.h"
#include "platform/stalefiles.h"
#include "settings/oserror.h"
#include "tests/common/fusefatmount.h"
#include "tests/common/killedchild.h"
#include "tests/measurement/mfile_fixtures.h"

namespace {

constexpr uint32_t kSecond = 1765000000u;

// The ways a name is given only while free: a rename that replaces nothing (ext4, tmpfs, vfat), a hard
// link where that rename is missing (NFS), an exclusive claim where hard links are missing too (FAT
// through FUSE).
enum class Way { RenameNoReplace, Link, Claim };

// Set before a case; the hooks are plain functions.
Way g_way = Way::RenameNoReplace;
QByteArray g_takeFirst; // a name another program takes just before our first try to give it

void TakeNameOnce(const char *to)
{
    if (!g_takeFirst.isEmpty() && g_takeFirst == to) {
        g_takeFirst.clear();
        const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "other program", 13);
            ::close(fd);
        }
    }
}

int HookRenameNoReplace(const char *from, const char *to)
{
    TakeNameOnce(to);
    if (g_way != Way::RenameNoReplace) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int HookLink(const char *from, const char *to)
{
    if (g_way == Way::Claim) {
        errno = EPERM;
        return -1;
    }
    return ::link(from, to);
}

class Hooks {
public:
    explicit Hooks(Way way) : Old(SetFileCallHooks(Installed()))
    {
        g_way = way;
        g_takeFirst.clear();
    }
    ~Hooks() { SetFileCallHooks(Old); }

private:
    static TFileCallHooks Installed()
    {
        TFileCallHooks h;
        h.RenameNoReplace = &HookRenameNoReplace;
        h.Link = &HookLink;
        return h;
    }
    TFileCallHooks Old;
};

const char *NameOf(Way w) { return w == Way::RenameNoReplace ? "rename" : w == Way::Link ? "link" : "claim"; }

struct Raw {
    AcquisitionSlot Slot;
};

std::unique_ptr<Raw> RawOf(int seed)
{
    auto raw = std::make_unique<Raw>();
    for (int f = 0; f < kFrames; ++f)
        for (int s = 0; s < kSamplesPerFrame; ++s)
            raw->Slot[f][s] = int16_t((f * 331 + s * 17 + seed * 7919) & 0x7FFF);
    return raw;
}

// A measurement of patient `code` (the record's other bytes from a pattern of the seed) at kSecond.
std::unique_ptr<IZMER_DATA> RecordOf(const char *code, uint32_t seed)
{
    auto d = std::make_unique<IZMER_DATA>();
    FillPatternRecord(*d, seed);
    SetFieldText(d->Header.PatientCode, QByteArray(code));
    d->Header.MeasurementStamp = kSecond;
    return d;
}

// The file holds exactly the record (with the stamp it got) and the raw samples of the seed.
void ExpectWhole(const QString &path, const IZMER_DATA &record, uint32_t stamp, int seed)
{
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(QFileInfo(path).size(), kMeasurementFileSize);
    auto back = std::make_unique<IZMER_DATA>();
    auto raw = std::make_unique<Raw>();
    ReadMeasurementFile(path, *back, &raw->Slot);
    auto expected = std::make_unique<IZMER_DATA>(record);
    expected->Header.MeasurementStamp = stamp;
    EXPECT_EQ(std::memcmp(back->Bytes(), expected->Bytes(), sizeof(IZMER_DATA)), 0);
    EXPECT_EQ(std::memcmp(raw->Slot, RawOf(seed)->Slot, sizeof(AcquisitionSlot)), 0);
    EXPECT_EQ(QFileInfo(path).fileName(), MeasurementFileName(stamp));
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Another program's new measurement: a forked child writes it (after `go` is readable, when given) and
// exits with 0 once written; its stamp comes back through the pipe.
struct Child {
    pid_t Pid = -1;
    int Result[2] = {-1, -1};

    void Start(const QString &folder, const IZMER_DATA &record, int seed, int go)
    {
        ASSERT_EQ(::pipe(Result), 0);
        Pid = ::fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) {
            ::close(Result[0]);
            char c;
            if (go >= 0 && ::read(go, &c, 1) != 1)
                ::_exit(3);
            auto data = std::make_unique<IZMER_DATA>(record);
            const auto raw = RawOf(seed);
            try {
                WriteNewMeasurementFile(folder, *data, &raw->Slot, nullptr);
            } catch (...) {
                ::_exit(2);
            }
            const uint32_t stamp = data->Header.MeasurementStamp;
            (void)!::write(Result[1], &stamp, sizeof stamp);
            ::_exit(0);
        }
        ::close(Result[1]);
    }
    // The stamp the child's file got (0: it failed).
    uint32_t Finish()
    {
        uint32_t stamp = 0;
        if (::read(Result[0], &stamp, sizeof stamp) != ssize_t(sizeof stamp))
            stamp = 0;
        ::close(Result[0]);
        int status = 0;
        ::waitpid(Pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? stamp : 0;
    }
};

// Where a save of a new file is stopped to be killed, in the order a save goes: the temporary file made
// (before its first byte), inside a write of its bytes, written and flushed (before it is given its name),
// renamed without replacing, hard-linked (before the temporary name goes), its name claimed (before the
// rename over the claim), renamed over the claim (before the claim's lock goes).
enum class Stop { Made, InWrite, Written, RenamedNoReplace, Linked, Claimed, RenamedOverClaim };

struct KillPoint {
    Stop At = Stop::Made;
    int Call = 0;     // InWrite: the write call (from 1)
    size_t Bytes = 0; // InWrite: how many of its bytes it writes before the kill
};

// A write call takes at most this many bytes, so a file's bytes go in several calls.
constexpr size_t kWriteChunk = 100000;
constexpr int kWriteCalls = int((kMeasurementFileSize + int64_t(kWriteChunk) - 1) / int64_t(kWriteChunk));
constexpr size_t kLastWriteSize = size_t(kMeasurementFileSize - int64_t(kWriteCalls - 1) * int64_t(kWriteChunk));

// Set in the child before it saves.
KillPoint g_kill;
int g_killPipe = -1;
int g_writeCalls = 0;

// Tells the parent the save got there and waits for its SIGKILL.
[[noreturn]] void WaitForTheKill()
{
    (void)!::write(g_killPipe, "s", 1);
    for (;;)
        ::pause();
}

int KillFchmod(int fd, mode_t mode)
{
    if (g_kill.At == Stop::Made)
        WaitForTheKill();
    return ::fchmod(fd, mode);
}

ssize_t KillWrite(int fd, const void *data, size_t size)
{
    size = std::min(size, kWriteChunk);
    if (g_kill.At == Stop::InWrite && ++g_writeCalls == g_kill.Call) {
        if (g_kill.Bytes > 0)
            (void)!::write(fd, data, std::min(size, g_kill.Bytes));
        WaitForTheKill();
    }
    return ::write(fd, data, size);
}

int KillRenameNoReplace(const char *from, const char *to)
{
    if (g_kill.At == Stop::Written)
        WaitForTheKill();
    const int r = HookRenameNoReplace(from, to);
    if (r == 0 && g_kill.At == Stop::RenamedNoReplace)
        WaitForTheKill();
    return r;
}

int KillLink(const char *from, const char *to)
{
    const int r = HookLink(from, to);
    if (r == 0 && g_kill.At == Stop::Linked)
        WaitForTheKill();
    return r;
}

int KillRename(const char *from, const char *to)
{
    if (g_kill.At == Stop::Claimed)
        WaitForTheKill();
    const int r = ::rename(from, to);
    if (r == 0 && g_kill.At == Stop::RenamedOverClaim)
        WaitForTheKill();
    return r;
}

// Every file of the folder with its bytes.
std::map<QString, QByteArray> Contents(const QString &folder)
{
    std::map<QString, QByteArray> files;
    for (const QString &name : Entries(folder))
        files[name] = ReadAll(QDir(folder).filePath(name));
    return files;
}

} // namespace

// The stamp's file and the ones after it exist (a link of such a name too, broken or not), or another
// program takes the free name between our look and our giving it: the file goes to the next free stamp,
// with that stamp in its record, and every other file stays as it was; no temporary file is left.
TEST(NewMeasurementFile, TakesTheNextFreeStampAndLeavesEveryOtherFileAsItWas)
{
    for (const Way way : {Way::RenameNoReplace, Way::Link, Way::Claim})
        for (const bool takenMeanwhile : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(way)) + (takenMeanwhile ? " taken meanwhile" : ""));
            QTemporaryDir dir;
            const QString folder = dir.path();
            const auto at = [&](uint32_t s) { return dir.filePath(MeasurementFileName(s)); };
            ASSERT_TRUE(WriteAll(at(kSecond), "first"));
            ASSERT_TRUE(WriteAll(at(kSecond + 1), "second"));
            ASSERT_EQ(::symlink("nowhere.tdb", QFile::encodeName(at(kSecond + 2)).constData()), 0);
            Hooks hooks(way);
            if (takenMeanwhile)
                g_takeFirst = QFile::encodeName(at(kSecond + 3));
            const auto record = RecordOf("9002", 5);
            auto data = std::make_unique<IZMER_DATA>(*record);
            const auto raw = RawOf(5);
            const QString path = WriteNewMeasurementFile(folder + "/", *data, &raw->Slot, nullptr);
            const uint32_t stamp = kSecond + (takenMeanwhile ? 4 : 3);
            EXPECT_EQ(path, at(stamp));
            EXPECT_EQ(data->Header.MeasurementStamp.Get(), stamp);
            ExpectWhole(path, *record, stamp, 5);
            EXPECT_EQ(ReadAll(at(kSecond)), "first");
            EXPECT_EQ(ReadAll(at(kSecond + 1)), "second");
            EXPECT_EQ(QFileInfo(at(kSecond + 2)).symLinkTarget(), dir.filePath("nowhere.tdb"));
            if (takenMeanwhile) {
                EXPECT_EQ(ReadAll(at(kSecond + 3)), "other program");
            }
            EXPECT_EQ(Entries(folder).size(), takenMeanwhile ? 5 : 4) << Entries(folder).join(' ').toStdString();
        }
}

// A stamp whose result file lies in the folder ("<stamp>.xml": a capture station's band kept it when it was
// cancelled, or another station's measurement has it) is taken for every new measurement, on the
// workstation too: the measurement goes to the next stamp free of both files, and never beside another
// patient's result. Only the capture station's own band, which wrote the result of its own stamp, keeps
// that stamp; a result of a later stamp is taken for it as well.
TEST(NewMeasurementFile, AStampWhoseResultFileExistsIsTakenButForTheBandsOwn)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto xml = [&](uint32_t s) { return dir.filePath(QString::number(s) + ".xml"); };
    ASSERT_TRUE(WriteAll(xml(kSecond), "patient 9001's grading"));
    ASSERT_TRUE(WriteAll(xml(kSecond + 1), "patient 9003's grading"));
    ASSERT_TRUE(WriteAll(dir.filePath(MeasurementFileName(kSecond + 2)), "9004"));
    EXPECT_EQ(FreeMeasurementStamp(folder, kSecond), kSecond + 3);
    EXPECT_EQ(FreeMeasurementStamp(folder, kSecond + 3), kSecond + 3);

    auto data = RecordOf("9022", 1);
    EXPECT_EQ(WriteNewMeasurementFile(folder, *data, nullptr, nullptr), dir.filePath(MeasurementFileName(kSecond + 3)));
    EXPECT_EQ(data->Header.MeasurementStamp.Get(), kSecond + 3);

    // The capture station's band wrote its result under kSecond + 4 (free of both then); another station's
    // band has one for kSecond + 5.
    ASSERT_TRUE(WriteAll(xml(kSecond + 4), "the band's own grading"));
    ASSERT_TRUE(WriteAll(xml(kSecond + 5), "patient 9005's grading"));
    auto own = RecordOf("9006", 2);
    own->Header.MeasurementStamp = kSecond + 4;
    EXPECT_EQ(WriteNewMeasurementFile(folder, *own, nullptr, nullptr, TOwnResult::OwnWritten),
              dir.filePath(MeasurementFileName(kSecond + 4)));
    auto moved = RecordOf("9007", 3);
    moved->Header.MeasurementStamp = kSecond + 4;
    EXPECT_EQ(WriteNewMeasurementFile(folder, *moved, nullptr, nullptr, TOwnResult::OwnWritten),
              dir.filePath(MeasurementFileName(kSecond + 6)))
        << "its own stamp taken by a measurement, the next result of another band is no free stamp either";
    for (uint32_t s = kSecond; s <= kSecond + 5; ++s)
        EXPECT_TRUE(QFileInfo::exists(xml(s)) == (s != kSecond + 2 && s != kSecond + 3)) << s;
    EXPECT_EQ(ReadAll(xml(kSecond)), "patient 9001's grading");
}

// A foreign record is refused before anything is made; a folder that cannot take the file says so
// and leaves nothing behind.
TEST(NewMeasurementFile, FailuresLeaveNothing)
{
    QTemporaryDir dir;
    auto data = RecordOf("9002", 5);
    data->Header.Magic[0] ^= 0x55;
    EXPECT_THROW(WriteNewMeasurementFile(dir.path(), *data, nullptr, nullptr), EOSError);
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
    data = RecordOf("9002", 5);
    try {
        WriteNewMeasurementFile(dir.filePath("missing"), *data, nullptr, nullptr);
        ADD_FAILURE() << "no file can be made in a missing folder";
    } catch (const EOSError &e) {
        EXPECT_TRUE(e.Text.contains(MeasurementFileName(kSecond))) << e.Text.toStdString();
    }
    EXPECT_EQ(data->Header.MeasurementStamp.Get(), kSecond);
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
}

// Two programs with their clocks at one second each save a new measurement of another patient into one
// folder: one after the other, and both at the same instant (a child racing the parent, many times). Both
// files are there, each whole with its own patient, under the stamp and the next one.
TEST(NewMeasurementFile, TwoProgramsInOneSecondKeepBothMeasurements)
{
    for (const Way way : {Way::RenameNoReplace, Way::Link, Way::Claim})
        for (const bool sameInstant : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(way)) + (sameInstant ? " at one instant" : " one after the other"));
            Hooks hooks(way); // the child inherits them
            const auto mine = RecordOf("9001", 1), theirs = RecordOf("9002", 2);
            for (int round = 0; round < (sameInstant ? 20 : 1); ++round) {
                SCOPED_TRACE(round);
                QTemporaryDir dir;
                int go[2];
                ASSERT_EQ(::pipe(go), 0);
                Child other;
                other.Start(dir.path(), *theirs, 2, sameInstant ? go[0] : -1);
                uint32_t theirStamp = 0;
                if (!sameInstant)
                    theirStamp = other.Finish();
                auto data = std::make_unique<IZMER_DATA>(*mine);
                const auto raw = RawOf(1);
                (void)!::write(go[1], "g", 1);
                const QString path = WriteNewMeasurementFile(dir.path(), *data, &raw->Slot, nullptr);
                if (sameInstant)
                    theirStamp = other.Finish();
                ::close(go[0]);
                ::close(go[1]);
                const uint32_t myStamp = data->Header.MeasurementStamp;
                ASSERT_NE(theirStamp, 0u) << "the other program's save failed";
                EXPECT_EQ(std::min(myStamp, theirStamp), kSecond);
                EXPECT_EQ(std::max(myStamp, theirStamp), kSecond + 1);
                ExpectWhole(path, *mine, myStamp, 1);
                ExpectWhole(dir.filePath(MeasurementFileName(theirStamp)), *theirs, theirStamp, 2);
                EXPECT_EQ(Entries(dir.path()).size(), 2) << Entries(dir.path()).join(' ').toStdString();
            }
        }
}

// A program killed (SIGKILL of a child process) at any step of saving a new measurement, each way the
// name is given: the folder holds no file of the stamp's name or the whole measurement (only the claim,
// killed between the claim and the rename over it, leaves an empty file of that name); every other file is
// as it was, and nothing else is left but at most one temporary file of ours, which the leftover rule
// removes. A later save of the same stamp takes the next free one and leaves the killed save's file alone.
TEST(NewMeasurementFile, AKillAtAnyStepLeavesNoFileOrTheWholeOneAndEveryOtherFileAsItWas)
{
    enum class Left { Nothing, Whole, Empty };
    constexpr unsigned kRename = 1u << int(Way::RenameNoReplace), kLink = 1u << int(Way::Link),
                       kClaim = 1u << int(Way::Claim), kEveryWay = kRename | kLink | kClaim;
    const struct {
        const char *what;
        KillPoint at;
        unsigned ways;
        Left left;
    } cases[] = {
        {"made, before its first byte", {Stop::Made}, kEveryWay, Left::Nothing},
        {"in its first write, before its first byte", {Stop::InWrite, 1, 0}, kEveryWay, Left::Nothing},
        {"in its first write, after one byte", {Stop::InWrite, 1, 1}, kEveryWay, Left::Nothing},
        {"half-way through its third write", {Stop::InWrite, 3, kWriteChunk / 2}, kEveryWay, Left::Nothing},
        {"in its last write, before its last byte", {Stop::InWrite, kWriteCalls, kLastWriteSize - 1}, kEveryWay,
         Left::Nothing},
        {"written and flushed, before it is given its name", {Stop::Written}, kEveryWay, Left::Nothing},
        {"renamed", {Stop::RenamedNoReplace}, kRename, Left::Whole},
        {"linked, before its temporary name goes", {Stop::Linked}, kLink, Left::Whole},
        {"its name claimed, before the rename over the claim", {Stop::Claimed}, kClaim, Left::Empty},
        {"renamed over the claim, before the claim's lock goes", {Stop::RenamedOverClaim}, kClaim, Left::Whole},
    };
    const auto mine = RecordOf("9001", 1);
    // The file an uninterrupted save writes.
    QByteArray whole;
    {
        QTemporaryDir dir;
        auto data = std::make_unique<IZMER_DATA>(*mine);
        whole = ReadAll(WriteNewMeasurementFile(dir.path(), *data, &RawOf(1)->Slot, nullptr));
        ASSERT_EQ(whole.size(), kMeasurementFileSize);
    }
    for (const Way way : {Way::RenameNoReplace, Way::Link, Way::Claim})
        for (const auto &c : cases) {
            if (!(c.ways & (1u << int(way))))
                continue;
            SCOPED_TRACE(std::string(NameOf(way)) + ", killed " + c.what);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString folder = dir.path();
            const auto at = [&](uint32_t s) { return dir.filePath(MeasurementFileName(s)); };
            // Other patients' measurements of the second before and the one after.
            const std::tuple<uint32_t, const char *, int> others[] = {{kSecond - 1, "9002", 2},
                                                                      {kSecond + 1, "9003", 3}};
            for (const auto &[stamp, code, seed] : others) {
                auto other = RecordOf(code, uint32_t(seed));
                other->Header.MeasurementStamp = stamp;
                ASSERT_EQ(WriteNewMeasurementFile(folder, *other, &RawOf(seed)->Slot, nullptr), at(stamp));
            }
            const auto kept = Contents(folder);

            int stopped[2];
            ASSERT_EQ(::pipe(stopped), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(stopped[0]);
                g_killPipe = stopped[1];
                g_kill = c.at;
                g_writeCalls = 0;
                g_way = way;
                g_takeFirst.clear();
                TFileCallHooks hooks;
                hooks.Fchmod = &KillFchmod;
                hooks.Write = &KillWrite;
                hooks.RenameNoReplace = &KillRenameNoReplace;
                hooks.Link = &KillLink;
                hooks.Rename = &KillRename;
                SetFileCallHooks(hooks);
                auto data = std::make_unique<IZMER_DATA>(*mine);
                const auto raw = RawOf(1);
                try {
                    WriteNewMeasurementFile(folder, *data, &raw->Slot, nullptr);
                } catch (...) {
                    ::_exit(2);
                }
                ::_exit(0);
            }
            ::close(stopped[1]);
            char s = 0;
            const bool reached = ::read(stopped[0], &s, 1) == 1;
            ::close(stopped[0]);
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(reached) << "the save never got there";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

            const QString target = MeasurementFileName(kSecond);
            // The killed save's file as the case leaves it, and every other file as it was.
            const auto expectLeftAsKilled = [&] {
                for (const auto &[name, bytes] : kept)
                    EXPECT_EQ(ReadAll(dir.filePath(name)), bytes) << name.toStdString();
                switch (c.left) {
                case Left::Nothing:
                    EXPECT_FALSE(QFileInfo(at(kSecond)).exists());
                    break;
                case Left::Whole:
                    EXPECT_FALSE(QFileInfo(at(kSecond)).isSymLink());
                    EXPECT_EQ(ReadAll(at(kSecond)), whole);
                    ExpectWhole(at(kSecond), *mine, kSecond, 1);
                    break;
                case Left::Empty:
                    EXPECT_TRUE(QFileInfo(at(kSecond)).isFile() && !QFileInfo(at(kSecond)).isSymLink());
                    EXPECT_EQ(QFileInfo(at(kSecond)).size(), 0);
                    break;
                }
            };
            expectLeftAsKilled();
            QStringList temps;
            for (const QString &name : Entries(folder))
                if (!kept.count(name) && name != target) {
                    EXPECT_TRUE(IsSaveTempName(QFile::encodeName(name), IsArchiveFileName)) << name.toStdString();
                    EXPECT_EQ(SaveTempTarget(QFile::encodeName(name)), QFile::encodeName(target)) << name.toStdString();
                    temps << name;
                }
            EXPECT_LE(temps.size(), 1) << temps.join(' ').toStdString();
            // The leftover rule takes the temporary file once it is old, and nothing else.
            const time_t when = ::time(nullptr) - time_t(kStaleFileAgeSeconds) - 60;
            const struct timespec old[2] = {{when, 0}, {when, 0}};
            for (const QString &name : temps)
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(name)).constData(), old, 0), 0);
            EXPECT_EQ(RemoveStaleSaveTemps(folder, IsArchiveFileName), temps.size());
            const bool named = c.left != Left::Nothing;
            EXPECT_EQ(Entries(folder).size(), qsizetype(kept.size()) + (named ? 1 : 0))
                << Entries(folder).join(' ').toStdString();
            expectLeftAsKilled();

            // A later save of the same stamp, the same way.
            Hooks hooks(way);
            const auto later = RecordOf("9004", 4);
            auto data = std::make_unique<IZMER_DATA>(*later);
            const uint32_t stamp = named ? kSecond + 2 : kSecond;
            EXPECT_EQ(WriteNewMeasurementFile(folder, *data, &RawOf(4)->Slot, nullptr), at(stamp));
            EXPECT_EQ(data->Header.MeasurementStamp.Get(), stamp);
            ExpectWhole(at(stamp), *later, stamp, 4);
            if (named)
                expectLeftAsKilled();
            else
                for (const auto &[name, bytes] : kept)
                    EXPECT_EQ(ReadAll(dir.filePath(name)), bytes) << name.toStdString();
            EXPECT_EQ(Entries(folder).size(), qsizetype(kept.size()) + (named ? 2 : 1))
                << Entries(folder).join(' ').toStdString();
        }
}

namespace {
// Saves a new measurement of kSecond into folder in a child process, the name given by a claim (no rename
// that replaces nothing, no hard links), and kills it between the claim and the rename over it.
void KillASaveBetweenClaimAndRename(const QString &folder)
{
    const bool reached = RunKilledWhenReached([&folder](int reachedFd) {
        g_killPipe = reachedFd;
        g_kill = {Stop::Claimed};
        g_way = Way::Claim;
        g_takeFirst.clear();
        TFileCallHooks hooks;
        hooks.RenameNoReplace = &KillRenameNoReplace;
        hooks.Link = &KillLink;
        hooks.Rename = &KillRename;
        SetFileCallHooks(hooks);
        auto data = RecordOf("9001", 1);
        try {
            WriteNewMeasurementFile(folder, *data, &RawOf(1)->Slot, nullptr);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    });
    ASSERT_TRUE(reached) << "the save never got there";
}

} // namespace

// A new measurement's save killed between the claim of its name and the rename over the claim, on a FAT
// stick (fusefat) and where the test's own folder plays one: the empty claim stays while young, and the
// start after the leftover age (the patients list's scan of the folder) removes it with the temporary
// beside it. A person's empty files stay, also one named like a measurement ("123.tdb"), also beside an
// abandoned temporary of ours of another name; another patient's measurement stays as it was.
TEST(NewMeasurementFile, AnEmptyClaimLeftByAKillIsRemovedAtTheStartAfterTheLeftoverAge)
{
    TFusefatImage fat;
    QTemporaryDir local;
    for (const bool onFat : {false, true}) {
        SCOPED_TRACE(onFat ? "on a FAT image" : "in a local folder, the claim way by the seam");
        if (onFat && !fat.Mounted()) {
            std::printf("no FAT image can be mounted here (mkfs.vfat, fusefat, /dev/fuse): that case is skipped\n");
            continue;
        }
        const QString folder = onFat ? fat.Path() : local.path();
        const auto at = [&](const QString &name) { return QDir(folder).filePath(name); };
        auto other = RecordOf("9002", 2);
        other->Header.MeasurementStamp = kSecond - 1;
        ASSERT_EQ(WriteNewMeasurementFile(folder, *other, &RawOf(2)->Slot, nullptr),
                  at(MeasurementFileName(kSecond - 1)));
        const QByteArray others = ReadAll(at(MeasurementFileName(kSecond - 1)));
        const QStringList persons{"123.tdb", "notes.txt", "124.tdb"};
        for (const QString &name : persons)
            ASSERT_TRUE(WriteAll(at(name), QByteArray()));
        // An abandoned temporary of ours beside a person's empty "124.tdb" that is no claim of ours: it
        // names another measurement.
        QByteArray stray = SaveTempPattern(QFile::encodeName(at("125.tdb")));
        ::close(CreateLockedFile(stray));
        ASSERT_TRUE(WriteAll(QFile::decodeName(stray), "part of a measurement"));

        KillASaveBetweenClaimAndRename(folder);
        const QString claim = at(MeasurementFileName(kSecond));
        ASSERT_TRUE(QFileInfo(claim).isFile());
        ASSERT_EQ(QFileInfo(claim).size(), 0);

        MessageRecorder messages;
        TPatientsList list;
        list.ScanFolder(folder, 0);
        EXPECT_TRUE(QFileInfo::exists(claim)) << "young: a save of another program may be under way";
        for (const QString &name : Entries(folder))
            ASSERT_TRUE(SetFileAge(at(name), kStaleFileAgeSeconds + 60)) << name.toStdString();
        list.ScanFolder(folder, 0);
        EXPECT_FALSE(QFileInfo::exists(claim)) << "the killed save's empty claim";
        QStringList left = Entries(folder);
        left.sort();
        QStringList expected = persons;
        expected << MeasurementFileName(kSecond - 1);
        expected.sort();
        EXPECT_EQ(left.join(' ').toStdString(), expected.join(' ').toStdString());
        for (const QString &name : persons)
            EXPECT_EQ(QFileInfo(at(name)).size(), 0) << name.toStdString();
        EXPECT_EQ(ReadAll(at(MeasurementFileName(kSecond - 1))), others);
        for (const QString &name : Entries(folder))
            QFile::remove(at(name));
    }
}

namespace {
// Saves the capture station's new result file of a measurement of kSecond into folder in a child process,
// the name given by a claim, and kills it between the claim and the rename over it.
void KillAResultSaveBetweenClaimAndRename(const QString &folder)
{
    const bool reached = RunKilledWhenReached([&folder](int reachedFd) {
        g_killPipe = reachedFd;
        g_kill = {Stop::Claimed};
        g_way = Way::Claim;
        g_takeFirst.clear();
        TFileCallHooks hooks;
        hooks.RenameNoReplace = &KillRenameNoReplace;
        hooks.Link = &KillLink;
        hooks.Rename = &KillRename;
        SetFileCallHooks(hooks);
        auto data = RecordOf("9001", 1);
        try {
            QObject band;
            CComputerizedResults results;
            results.Write(&band, *data, 0.0, folder, false);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    });
    ASSERT_TRUE(reached) << "the save never got there";
}
} // namespace

// The capture station's result file killed between the claim of its name and the rename over it, on a FAT
// stick and where the test's folder plays one: its empty "<stamp>.xml" is told for ours by the temporary
// beside it. The temporary stays as long as the claim is young, even once it is old itself (without it the
// claim could never be told again); once both are abandoned the start removes both. A person's empty
// "126.xml" stays, also one beside an abandoned temporary of ours of another name.
TEST(NewMeasurementFile, AResultFilesEmptyClaimIsRemovedWithItsTemporaryAfterTheLeftoverAge)
{
    TFusefatImage fat;
    QTemporaryDir local;
    for (const bool onFat : {false, true}) {
        SCOPED_TRACE(onFat ? "on a FAT image" : "in a local folder, the claim way by the seam");
        if (onFat && !fat.Mounted()) {
            std::printf("no FAT image can be mounted here (mkfs.vfat, fusefat, /dev/fuse): that case is skipped\n");
            continue;
        }
        const QString folder = onFat ? fat.Path() : local.path();
        const auto at = [&](const QString &name) { return QDir(folder).filePath(name); };
        const QStringList persons{"126.xml", "127.xml", "9001.xml"};
        for (const QString &name : persons)
            ASSERT_TRUE(WriteAll(at(name), QByteArray()));
        QByteArray stray = SaveTempPattern(QFile::encodeName(at("128.xml")));
        ::close(CreateLockedFile(stray));
        ASSERT_TRUE(WriteAll(QFile::decodeName(stray), "part of a result"));

        KillAResultSaveBetweenClaimAndRename(folder);
        const QString claim = at(QString::number(kSecond) + ".xml");
        ASSERT_TRUE(QFileInfo(claim).isFile());
        ASSERT_EQ(QFileInfo(claim).size(), 0);
        QString temp;
        for (const QString &name : Entries(folder))
            if (SaveTempTarget(QFile::encodeName(name)) == QFile::encodeName(QFileInfo(claim).fileName()))
                temp = at(name);
        ASSERT_FALSE(temp.isEmpty()) << Entries(folder).join(' ').toStdString();
        ASSERT_GT(QFileInfo(temp).size(), 0);

        MessageRecorder messages;
        TPatientsList list;
        for (const QString &name : Entries(folder))
            ASSERT_TRUE(SetFileAge(at(name), kStaleFileAgeSeconds + 60)) << name.toStdString();
        ASSERT_TRUE(SetFileAge(claim, 60));
        list.ScanFolder(folder, 0);
        EXPECT_TRUE(QFileInfo::exists(claim)) << "young: a save of another program may be under way";
        EXPECT_TRUE(QFileInfo::exists(temp)) << "the only sign that the claim is ours";
        ASSERT_TRUE(SetFileAge(claim, kStaleFileAgeSeconds + 60));
        list.ScanFolder(folder, 0);
        EXPECT_FALSE(QFileInfo::exists(claim)) << "the killed save's empty claim";
        EXPECT_FALSE(QFileInfo::exists(temp));
        QStringList left = Entries(folder);
        left.sort();
        QStringList expected = persons;
        expected.sort();
        EXPECT_EQ(left.join(' ').toStdString(), expected.join(' ').toStdString());
        for (const QString &name : persons)
            EXPECT_EQ(QFileInfo(at(name)).size(), 0) << name.toStdString();
        for (const QString &name : Entries(folder))
            QFile::remove(at(name));
    }
}

namespace {
// NFS: the link is made, its reply lost, and the client's retry finds the name the first call gave.
int LinkWithLostReply(const char *from, const char *to)
{
    if (::link(from, to) != 0)
        return -1;
    errno = EEXIST;
    return -1;
}
int NoRenameNoReplace(const char *, const char *)
{
    errno = EINVAL;
    return -1;
}
} // namespace

// A link that reported EEXIST after it gave the name (a lost reply on NFS) is the file published under that
// name: the measurement is there once, under its stamp, and not a second time under the next one.
TEST(NewMeasurementFile, ALinkWhoseReplyWasLostIsTakenForTheNameItGave)
{
    QTemporaryDir dir;
    TFileCallHooks nfs;
    nfs.RenameNoReplace = &NoRenameNoReplace;
    nfs.Link = &LinkWithLostReply;
    const TFileCallHooks old = SetFileCallHooks(nfs);
    const auto record = RecordOf("9001", 1);
    auto data = std::make_unique<IZMER_DATA>(*record);
    QString path;
    EXPECT_NO_THROW(path = WriteNewMeasurementFile(dir.path(), *data, &RawOf(1)->Slot, nullptr));
    SetFileCallHooks(old);
    EXPECT_EQ(path.toStdString(), dir.filePath(MeasurementFileName(kSecond)).toStdString());
    EXPECT_EQ(Entries(dir.path()).join(' ').toStdString(), MeasurementFileName(kSecond).toStdString());
    ExpectWhole(dir.filePath(MeasurementFileName(kSecond)), *record, kSecond, 1);
}
