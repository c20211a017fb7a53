// Saving a measurement's header into a file that another program (a second workstation on the same
// archive) may have changed since this program read it.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>

#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "settings/Ucommon.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"
#include "tests/common/fulldisk.h"
#include "tests/common/lockholder.h"
#include "tests/measurement/mfile_fixtures.h"

namespace {

IZMER_HEADER Patient(const char *code, const char *comment)
{
    IZMER_HEADER h{};
    SetIzmerMagic(h);
    SetFieldText(h.PatientCode, QByteArray(code));
    SetFieldText(h.PatientName, QByteArray("Li"));
    SetFieldText(h.Comment, QByteArray(comment));
    h.MeasurementStamp = 1700000000u;
    h.DataPresent = 1;
    return h;
}

QByteArray Code(const IZMER_HEADER &h) { return FieldText(h.PatientCode); }
QByteArray Comment(const IZMER_HEADER &h) { return FieldText(h.Comment); }

// A whole measurement file of patient `code` with a pattern in its body and raw region.
QString WriteFile(const QString &path, const IZMER_HEADER &header, uint32_t seed)
{
    auto data = std::make_unique<IZMER_DATA>();
    FillPatternRecord(*data, seed);
    data->Header = header;
    auto raw = std::make_unique<int16_t[]>(size_t(kFrames) * kSamplesPerFrame);
    for (int i = 0; i < kFrames * kSamplesPerFrame; ++i)
        raw[size_t(i)] = int16_t(i * 31 + int(seed));
    const char version[kLibraryVersionTextSize] = "vexo test";
    WriteMeasurementFile(path, *data, reinterpret_cast<const AcquisitionSlot *>(raw.get()), version);
    return path;
}

IZMER_HEADER HeaderOf(const QString &path)
{
    IZMER_HEADER h;
    std::memcpy(static_cast<void *>(&h), ReadAll(path).constData(), sizeof h);
    return h;
}

} // namespace

TEST(HeaderSave, MergeTakesTheFieldsThisProgramChangedAndKeepsTheOthersFromDisk)
{
    const IZMER_HEADER read = Patient("9003", "first");
    struct Case {
        const char *what;
        void (*mine)(IZMER_HEADER &);
        void (*other)(IZMER_HEADER &);
        bool collides;
        const char *code, *comment;
        float mean;
    } const cases[] = {
        {"nothing changed anywhere", [](IZMER_HEADER &) {}, [](IZMER_HEADER &) {}, false, "9003", "first", 0.0f},
        {"a comment here, the code there",
         [](IZMER_HEADER &h) { SetFieldText(h.Comment, QByteArray("mine")); },
         [](IZMER_HEADER &h) { SetFieldText(h.PatientCode, QByteArray("9013")); }, false, "9013", "mine", 0.0f},
        {"a finding here, the comment there", [](IZMER_HEADER &h) { h.FindingMean = 0.5f; },
         [](IZMER_HEADER &h) { SetFieldText(h.Comment, QByteArray("other")); }, false, "9003", "other", 0.5f},
        {"the same comment on both sides",
         [](IZMER_HEADER &h) { SetFieldText(h.Comment, QByteArray("same")); },
         [](IZMER_HEADER &h) { SetFieldText(h.Comment, QByteArray("same")); }, false, "9003", "same", 0.0f},
        // Taken whole: two comments that differ in other bytes never mix into a third.
        {"two comments", [](IZMER_HEADER &h) { SetFieldText(h.Comment, QByteArray("firsT")); },
         [](IZMER_HEADER &h) { SetFieldText(h.Comment, QByteArray("First")); }, true, "9003", "First", 0.0f},
        {"a finding changed twice", [](IZMER_HEADER &h) { h.FindingMean = 0.5f; },
         [](IZMER_HEADER &h) { h.FindingMean = 0.25f; }, true, "9003", "first", 0.25f},
    };
    for (const Case &c : cases) {
        IZMER_HEADER mine = read, disk = read;
        c.mine(mine);
        c.other(disk);
        const IZMER_HEADER before = disk;
        EXPECT_EQ(MergeHeaderChanges(read, mine, disk, false), !c.collides) << c.what;
        EXPECT_EQ(Code(disk), QByteArray(c.code)) << c.what;
        EXPECT_EQ(Comment(disk), QByteArray(c.comment)) << c.what;
        EXPECT_EQ(disk.FindingMean.Get(), c.mean) << c.what;
        if (c.collides) {
            EXPECT_EQ(std::memcmp(&disk, &before, sizeof disk), 0) << c.what << ": a collision changes nothing";
            // Saving over it: this program's fields win, the other program's other changes stay.
            EXPECT_TRUE(MergeHeaderChanges(read, mine, disk, true)) << c.what;
            IZMER_HEADER expected = before;
            c.mine(expected);
            EXPECT_EQ(std::memcmp(&disk, &expected, sizeof disk), 0) << c.what;
        }
    }
}

// Another program changed the patient's code in the file (EDITING) after this program read it: this
// program's comment goes into the file as it is now, and every other byte stays.
TEST(HeaderSave, ACommentSavedAfterAnotherProgramChangedThePatientKeepsTheNewPatient)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = WriteFile(dir.filePath("1700000000.tdb"), Patient("9003", "old"), 1);
    const QString second = WriteFile(dir.filePath("1700000100.tdb"), Patient("9003", "old"), 2);
    const IZMER_HEADER read = HeaderOf(path);

    PatientChangeRequest change;
    change.Files = {path, second};
    change.Entries = {QStringLiteral("9013"), QStringLiteral("Li"), 0, 0, 0};
    ASSERT_TRUE(ChangePatientFiles(change).Done);
    const QByteArray edited = ReadAll(path);

    IZMER_HEADER mine = read;
    SetFieldText(mine.Comment, QByteArray("seen twice"));
    const THeaderSave save = SaveHeaderChanges(path, read, mine, false);
    EXPECT_TRUE(save.Written);
    EXPECT_FALSE(save.Collided);
    const QByteArray now = ReadAll(path);
    ASSERT_EQ(now.size(), kMeasurementFileSize);
    EXPECT_EQ(Code(HeaderOf(path)), "9013") << "the file stays with the other files of its patient";
    EXPECT_EQ(Code(HeaderOf(second)), "9013");
    EXPECT_EQ(Comment(HeaderOf(path)), "seen twice");
    EXPECT_EQ(std::memcmp(&save.OnDisk, now.constData(), sizeof save.OnDisk), 0);
    for (int i = 0; i < now.size(); ++i)
        if (now[i] != edited[i]) {
            ASSERT_TRUE(i >= 129 && i < 257) << "byte " << i << " outside the comment changed";
        }

    // The other program then saves its own comment on what it read after its change: a collision,
    // nothing is written until it saves over.
    IZMER_HEADER theirRead;
    std::memcpy(static_cast<void *>(&theirRead), edited.constData(), sizeof theirRead);
    IZMER_HEADER theirs = theirRead;
    SetFieldText(theirs.Comment, QByteArray("other comment"));
    const THeaderSave refused = SaveHeaderChanges(path, theirRead, theirs, false);
    EXPECT_TRUE(refused.Collided);
    EXPECT_FALSE(refused.Written);
    EXPECT_EQ(ReadAll(path), now);
    EXPECT_EQ(Comment(refused.OnDisk), "seen twice");
    const THeaderSave over = SaveHeaderChanges(path, theirRead, theirs, true);
    EXPECT_TRUE(over.Written);
    EXPECT_EQ(Comment(HeaderOf(path)), "other comment");
    EXPECT_EQ(Code(HeaderOf(path)), "9013");
}

// Two programs save different fields of one file at the same moment, again and again: each save reads
// the file under its lock, so neither ever writes back a header the other has just replaced.
TEST(HeaderSave, SavesRacingOnOneFileLoseNoChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = WriteFile(dir.filePath("1700000000.tdb"), Patient("9003", ""), 3);
    constexpr int kRounds = 150;
    std::atomic<int> ready{0};
    auto run = [&](le_i32 IZMER_HEADER::*field) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kRounds; ++i)
            UpdateMeasurementHeader(path, [field](IZMER_HEADER &h) {
                (h.*field).Set((h.*field).Get() + 1);
                return true;
            });
    };
    std::thread a(run, &IZMER_HEADER::Phase1Days), b(run, &IZMER_HEADER::Phase2Days);
    a.join();
    b.join();
    const IZMER_HEADER h = HeaderOf(path);
    EXPECT_EQ(h.Phase1Days.Get(), kRounds);
    EXPECT_EQ(h.Phase2Days.Get(), kRounds);
    EXPECT_EQ(ReadAll(path).size(), kMeasurementFileSize);
}

TEST(HeaderSave, AFileThatIsNoMeasurementOrIsGoneIsNeverWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const IZMER_HEADER read = Patient("9003", "");
    IZMER_HEADER mine = read;
    SetFieldText(mine.Comment, QByteArray("x"));
    const QString foreign = dir.filePath("1.tdb");
    const QByteArray text(kMeasurementFileSize, 'a');
    ASSERT_TRUE(WriteAll(foreign, text));
    EXPECT_THROW(SaveHeaderChanges(foreign, read, mine, true), EOSError);
    EXPECT_EQ(ReadAll(foreign), text);
    EXPECT_THROW(SaveHeaderChanges(dir.filePath("2.tdb"), read, mine, true), EOSError);
    EXPECT_FALSE(QFile::exists(dir.filePath("2.tdb"))) << "a file another program removed is not made again";
}

// A full disk: the save fails saying why, and the file stays as it was.
TEST(HeaderSave, AFullDiskSaysWhyAndLeavesTheFile)
{
    TFullDisk disk;
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const QString path = WriteFile(QDir(disk.Path).filePath("1.tdb"), Patient("9003", "old"), 3);
    const QByteArray before = ReadAll(path);
    ASSERT_TRUE(disk.Fill());
    IZMER_HEADER mine = HeaderOf(path);
    SetFieldText(mine.Comment, QByteArray("new"));
    try {
        SaveHeaderChanges(path, HeaderOf(path), mine, false);
        ADD_FAILURE() << "the save reported success";
    } catch (const EOSError &e) {
        EXPECT_TRUE(e.Text.endsWith("\nNo space left on device")) << e.Text.toStdString();
    }
    EXPECT_EQ(ReadAll(path), before);
}

// Another program holds the file's lock (in the middle of its own save) for longer than a save waits: the
// header save and the whole save give up with their message and write nothing.
TEST(HeaderSave, AFileAnotherProgramKeepsLockedIsLeftAsItIsAfterTheBound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = WriteFile(dir.filePath("1.tdb"), Patient("9003", "old"), 3);
    const QByteArray before = ReadAll(path);
    TSaveLockWait shortWait(std::chrono::milliseconds(100));
    const QString told = FormatNumberedText(LoadText(30292), {path});

    IZMER_HEADER mine = HeaderOf(path);
    SetFieldText(mine.Comment, QByteArray("new"));
    const std::function<void()> saves[] = {
        [&] { SaveHeaderChanges(path, HeaderOf(path), mine, false); },
        [&] {
            auto data = std::make_unique<IZMER_DATA>();
            FillPatternRecord(*data, 5);
            data->Header = mine;
            WriteMeasurementFile(path, *data, nullptr, nullptr);
        },
    };
    // Another program of this machine, or a file server for its network client.
    for (const THeldLock kind : {THeldLock::OpenFile, THeldLock::Record})
    for (const auto &save : saves) {
        SCOPED_TRACE(HeldLockName(kind));
        TLockHolder other(QFile::encodeName(path), kind);
        ASSERT_TRUE(other.Holding());
        try {
            save();
            ADD_FAILURE() << "the save reported success";
        } catch (const EOSError &e) {
            EXPECT_EQ(e.Text, told);
        }
        EXPECT_EQ(ReadAll(path), before);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.tdb"}) << "no temporary file left";

    EXPECT_EQ(Comment(SaveHeaderChanges(path, HeaderOf(path), mine, false).OnDisk), "new");
}
