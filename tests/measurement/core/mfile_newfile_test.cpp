// A new measurement file never takes another file's place: two programs measuring in the same second (or
// a clock that went back) each keep their measurement, under the next free stamp, whichever way the file
// system lets a name be given only while it is free.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measurement/measurementfile.h"
#include "platform/filecalls.h"
#include "settings/oserror.h"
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
            if (takenMeanwhile)
                EXPECT_EQ(ReadAll(at(kSecond + 3)), "other program");
            EXPECT_EQ(Entries(folder).size(), takenMeanwhile ? 5 : 4) << Entries(folder).join(' ').toStdString();
        }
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
