/*
 * Writes, reads and damages measurement files in a temporary folder and compares them byte by byte
 * with the record in memory. A file is 456,909 bytes: the 390-byte header at 0, raw samples at
 * 28,928, a version text at 160,000 and the rest of the record at 415,113, with zeros between.
 * Most tests go through the explicit read and write calls, while one uses the panel calls, which
 * work on the global acquisition buffer and version text. Tests that change such globals, or the
 * process's limits or folder, put them back before they end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "tests/measurement/mfile_fixtures.h"
#include "settings/oserror.h"

namespace {

// Has the shape of one acquisition slot plus the version text, so a test can pass raw data to the
// file calls without touching the global buffer.
struct RawData {
    int16_t Samples[kFrames][kSamplesPerFrame];
    char Version[kLibraryVersionTextSize];
};

// Builds samples that depend on frame, sample and seed, so a swapped index or a block from another
// test is noticed. With seed 1, frame 1 and sample 2 give 977 + 262 + 7919 = 9158. Larger sums
// wrap to 16 bits and can turn negative.
std::unique_ptr<RawData> PatternRaw(int seed)
{
    auto raw = std::make_unique<RawData>();
    for (int f = 0; f < kFrames; ++f)
        for (int s = 0; s < kSamplesPerFrame; ++s)
            raw->Samples[f][s] = int16_t((f * 977 + s * 131 + seed * 7919) & 0xFFFF);
    // The first and last samples are set to the two ends of the 16-bit range, 32767 and -32768,
    // where a wrong conversion would show.
    raw->Samples[0][0] = kPoorContactSample;
    raw->Samples[255][255] = -32768;
    std::memset(raw->Version, 0, sizeof raw->Version);
    std::memcpy(raw->Version, "VEXO 3.14.15", 12);
    return raw;
}

// The text of the EOSError that f throws, or "" when it throws none.
template <typename F>
QString ErrorText(F f)
{
    // Other exception types pass through and fail the test, so an empty result means that f
    // returned normally or threw an EOSError without text.
    try {
        f();
    } catch (const EOSError &e) {
        return e.Text;
    }
    return QString();
}

// Gives each test its own folder and a record filled with pattern 1. The folder goes away with the
// fixture, so files need no cleanup as long as the folder can still be written to.
class MfileFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Record = std::make_unique<IZMER_DATA>();
        FillPatternRecord(*Record, 1);
    }
    QString Path(const QString &name) const { return Dir.filePath(name); }
    // A complete file written with raw data.
    QString SavedWithRaw(const QString &name, const RawData &raw)
    {
        const QString p = Path(name);
        // Saves Record as it is at the moment of the call; a test that wants other contents must
        // change it first.
        WriteMeasurementFile(p, *Record, &raw.Samples, raw.Version);
        return p;
    }

    QTemporaryDir Dir;
    std::unique_ptr<IZMER_DATA> Record;
};

} // namespace

TEST_F(MfileFile, SavedFilesHaveEveryRegionInPlace)
{
    const auto raw = PatternRaw(1);
    const QByteArray withRaw = ReadAll(SavedWithRaw("1000.tdb", *raw));
    WriteMeasurementFile(Path("2000.tdb"), *Record, nullptr, nullptr);
    const QByteArray without = ReadAll(Path("2000.tdb"));

    // The record is split in the file: its first 390 bytes go to the front and the remaining
    // 41,796 to 415,113, which ends exactly at 456,909.
    for (const QByteArray *file : {&withRaw, &without}) {
        ASSERT_EQ(file->size(), 456909);
        EXPECT_EQ(0, std::memcmp(file->constData(), Record->Bytes(), 390));
        EXPECT_EQ(0, std::memcmp(file->constData() + 415113, Record->Bytes() + 390, 41796));
        EXPECT_TRUE(AllZero(*file, 390, 28928));
        EXPECT_TRUE(AllZero(*file, 160016, 415113));
    }
    // The raw block is the slot frame after frame, little-endian; then the version text.
    const auto *b = reinterpret_cast<const uint8_t *>(withRaw.constData());
    // Samples 255 and 256 lie on either side of a frame boundary, and 65535 is the last one, at
    // bytes 159,998 and 159,999.
    for (int i : {0, 1, 255, 256, 40000, 65535}) {
        const int16_t v = raw->Samples[i / 256][i % 256];
        EXPECT_EQ(b[28928 + 2 * i], uint8_t(uint16_t(v))) << i;
        EXPECT_EQ(b[28928 + 2 * i + 1], uint8_t(uint16_t(v) >> 8)) << i;
    }
    EXPECT_EQ(0, std::memcmp(b + 160000, raw->Version, 16));
    // Without raw data a new file has zeros in the raw block and the version text too, so its
    // length does not depend on them.
    EXPECT_TRUE(AllZero(without, 390, 415113));
    // The layers lie where other programs read them.
    EXPECT_EQ(0, std::memcmp(b + kLayerImagesFileOffset, &Record->LayerImages, 36288));
}

TEST_F(MfileFile, LoadGivesBackTheSavedRecordAndRawBlock)
{
    const auto raw = PatternRaw(2);
    const QString p = SavedWithRaw("1.tdb", *raw);

    auto loaded = std::make_unique<IZMER_DATA>();
    // The target starts with a different pattern, so a byte that the load fails to set shows up in
    // the comparison.
    FillPatternRecord(*loaded, 77);
    auto slot = std::make_unique<RawData>();
    ReadMeasurementFile(p, *loaded, &slot->Samples);
    EXPECT_EQ(0, std::memcmp(loaded->Bytes(), Record->Bytes(), kIzmerDataSize));
    EXPECT_EQ(0, std::memcmp(slot->Samples, raw->Samples, sizeof raw->Samples));

    // Without the raw-data flag the slot is not touched.
    std::memset(slot->Samples, 0x11, sizeof slot->Samples);
    ReadMeasurementFile(p, *loaded, nullptr);
    EXPECT_EQ(0, std::memcmp(loaded->Bytes(), Record->Bytes(), kIzmerDataSize));
    EXPECT_EQ(slot->Samples[7][7], 0x1111);
}

// The panel calls take a flag in place of the slot and version arguments. The test fills the
// globals, saves, clears the buffer and loads twice, without and with the flag.
TEST_F(MfileFile, PanelCallsUseSlotZeroAndTheLibraryVersion)
{
    const auto raw = PatternRaw(3);
    std::memcpy(AcquisitionBuffer.Slots[0], raw->Samples, sizeof raw->Samples);
    std::memcpy(AcquisitionBuffer.Slots[1], raw->Samples, sizeof raw->Samples);
    std::memcpy(LibraryVersionText, raw->Version, sizeof LibraryVersionText);
    SaveMeasurementFile(Path("5.tdb"), *Record, true);
    const QByteArray file = ReadAll(Path("5.tdb"));
    ASSERT_EQ(file.size(), 456909);
    EXPECT_EQ(0, std::memcmp(file.constData() + 160000, raw->Version, 16));

    AcquisitionBuffer.Clear();
    auto loaded = std::make_unique<IZMER_DATA>();
    LoadMeasurementFile(Path("5.tdb"), *loaded, false);
    // The saved sample here is 3 * 977 + 3 * 131 + 3 * 7919 = 27081, so a zero proves that the
    // slot was left alone.
    EXPECT_EQ(AcquisitionBuffer.Slots[0][3][3], 0);
    LoadMeasurementFile(Path("5.tdb"), *loaded, true);
    EXPECT_EQ(0, std::memcmp(AcquisitionBuffer.Slots[0], raw->Samples, sizeof raw->Samples));
    EXPECT_EQ(AcquisitionBuffer.Slots[1][3][3], 0); // only the first slot is loaded
    EXPECT_EQ(0, std::memcmp(loaded->Bytes(), Record->Bytes(), kIzmerDataSize));
    // The buffer and the version text are global and would otherwise carry over into later tests.
    AcquisitionBuffer.Clear();
    std::memset(LibraryVersionText, 0, sizeof LibraryVersionText);
}

// A file made by hand, byte by byte, as another program would write it.
TEST_F(MfileFile, HandMadeFileIsReadAtItsOffsets)
{
    QByteArray file(456909, '\0');
    file.replace(0, 12, QByteArray("ZIRUDO v2.0\0", 12));
    file[110] = 12;                                    // BirthMonth
    file[111] = char(0x1D); file[112] = 0;             // BirthDay 29
    // Low byte first: 0x07A0 is 1952.
    file[113] = char(0xA0); file[114] = char(0x07);    // BirthYear 1952
    file.replace(117, 4, QByteArray("Z-9\0", 4));      // PatientCode
    file.replace(129, 3, QByteArray("ok\0", 3));       // Comment
    file[385] = 1; file[386] = 2; file[387] = 3; file[388] = 4; // stamp 0x04030201
    file[389] = 1;                                     // DataPresent
    file[28928] = char(0xFF); file[28929] = char(0x7F); // raw sample 0 = 0x7FFF
    file[28930] = char(0x00); file[28931] = char(0x80); // raw sample 1 = -32768
    file[415113] = 7;                                  // first preview byte
    file[415113 + 5184] = 1;                           // ElectrodeFlags[0][0]
    // The other two bytes stay zero, giving 0x3F800000, which is 1.0f. The offset is 415113 + 5184
    // preview bytes + 324 flags = 420621.
    file[420621 + 3] = char(0x3F); file[420621 + 2] = char(0x80); // LayerImages[0][0][0] = 1.0f
    file[456905] = 0; file[456906] = 0; file[456907] = char(0x20); file[456908] = char(0x41); // last = 10.0f
    ASSERT_TRUE(WriteAll(Path("hand.tdb"), file));

    auto data = std::make_unique<IZMER_DATA>();
    auto slot = std::make_unique<RawData>();
    ReadMeasurementFile(Path("hand.tdb"), *data, &slot->Samples);
    EXPECT_EQ(data->Header.BirthMonth, 12);
    EXPECT_EQ(data->Header.BirthDay.Get(), 29);
    EXPECT_EQ(data->Header.BirthYear.Get(), 1952);
    EXPECT_EQ(FieldText(data->Header.PatientCode), QByteArray("Z-9"));
    EXPECT_EQ(data->Header.MeasurementStamp.Get(), 0x04030201u);
    EXPECT_EQ(data->Header.DataPresent, 1);
    EXPECT_EQ(slot->Samples[0][0], kPoorContactSample);
    EXPECT_EQ(slot->Samples[0][1], -32768);
    EXPECT_EQ(data->PreviewImage[0], 7);
    EXPECT_EQ(data->ElectrodeFlags[0][0], 1);
    EXPECT_EQ(data->LayerImages[0][0][0].Get(), 1.0f);
    EXPECT_EQ(data->LayerImages[6][35][35].Get(), 10.0f);

    // The patient key is read by a call of its own, so its fields are checked again against the
    // same bytes.
    PATIENT_KEY key;
    ASSERT_TRUE(ReadPatientKey(Path("hand.tdb"), key));
    EXPECT_EQ(key.BirthMonth, 12);
    EXPECT_EQ(key.BirthDay.Get(), 29);
    EXPECT_EQ(key.BirthYear.Get(), 1952);
    EXPECT_EQ(FieldText(key.PatientCode), QByteArray("Z-9"));
    EXPECT_EQ(FieldText(key.Comment), QByteArray("ok"));
    EXPECT_EQ(key.MeasurementStamp.Get(), 0x04030201u);

    // Saved again unchanged, the file comes back byte for byte.
    WriteMeasurementFile(Path("again.tdb"), *data, &slot->Samples, nullptr);
    // A null version text must give zeros here, as the hand-made file has none at 160,000.
    EXPECT_EQ(ReadAll(Path("again.tdb")), file);
}

// Each case must raise its message with the full path, empty the record and leave the slot as it
// was. The record and the slot are therefore treated differently: one is cleared on failure, the
// other kept.
TEST_F(MfileFile, LoadFailuresNameTheFileAndLeaveAnEmptyRecord)
{
    const auto raw = PatternRaw(4);
    const QByteArray good = ReadAll(SavedWithRaw("good.tdb", *raw));
    // The cuts fall in different regions: 420,000 in the second part of the record, 200 in the
    // header and 100,000 in the raw block. The last fails even when no raw data is asked for,
    // because the part at 415,113 is gone.
    WriteAll(Path("short.tdb"), good.left(420000));
    WriteAll(Path("header.tdb"), good.left(200));
    WriteAll(Path("rawcut.tdb"), good.left(100000));
    QByteArray foreign = good;
    foreign.replace(0, 12, QByteArray("ZIRUDO v1.0\0", 12));
    WriteAll(Path("foreign.tdb"), foreign);
    QDir().mkdir(Path("folder.tdb"));

    const struct {
        QString name;
        bool raw;
        int text;
    } cases[] = {
        {"missing.tdb", false, 158}, {"short.tdb", false, 156}, {"header.tdb", false, 156},
        {"rawcut.tdb", true, 156},   {"rawcut.tdb", false, 156}, {"foreign.tdb", false, 2634},
        {"folder.tdb", false, 158},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto data = std::make_unique<IZMER_DATA>();
        // Filled beforehand, so that an empty record afterwards comes from the failed load and not
        // from a fresh allocation.
        FillPatternRecord(*data, 5);
        auto slot = std::make_unique<RawData>();
        std::memset(slot->Samples, 0x22, sizeof slot->Samples);
        const QString p = Path(c.name);
        EXPECT_EQ(ErrorText([&] { ReadMeasurementFile(p, *data, c.raw ? &slot->Samples : nullptr); }),
                  TextWith(c.text, p));
        // Nothing of the file, nor of what the record held, is left: the panel shows "no data".
        EXPECT_EQ(data->Header.DataPresent, 0);
        auto zero = std::make_unique<IZMER_DATA>();
        zero->Clear();
        EXPECT_EQ(0, std::memcmp(data->Bytes(), zero->Bytes(), kIzmerDataSize));
        EXPECT_EQ(slot->Samples[100][100], 0x2222); // a failed load keeps the acquisition slot
    }
}

TEST_F(MfileFile, RefusedSaveOfAForeignRecordLeavesTheFileUnchanged)
{
    const auto raw = PatternRaw(5);
    const QString p = SavedWithRaw("7.tdb", *raw);
    const QByteArray before = ReadAll(p);
    // One changed byte in the magic is enough for a refusal. It has to come before the file is
    // touched, as the old file stays the same and a new one is not created.
    Record->Header.Magic[6] = '!';
    EXPECT_EQ(ErrorText([&] { WriteMeasurementFile(p, *Record, &raw->Samples, raw->Version); }), TextWith(2634, p));
    EXPECT_EQ(ReadAll(p), before);
    EXPECT_EQ(ErrorText([&] { WriteMeasurementFile(Path("new.tdb"), *Record, nullptr, nullptr); }),
              TextWith(2634, Path("new.tdb")));
    EXPECT_FALSE(QFileInfo::exists(Path("new.tdb")));
}

// Editing patient data or findings saves without raw data: the file's raw samples and version stay.
TEST_F(MfileFile, SaveWithoutRawDataKeepsTheStoredRawRegion)
{
    const auto raw = PatternRaw(6);
    const QString p = SavedWithRaw("8.tdb", *raw);
    const QByteArray before = ReadAll(p);

    SetFieldText(Record->Header.Comment, QByteArray("edited"));
    Record->Header.Shift = 2;
    WriteMeasurementFile(p, *Record, nullptr, nullptr);
    const QByteArray after = ReadAll(p);
    ASSERT_EQ(after.size(), 456909);
    // The range covers the raw samples and the 16 version bytes after them; both come from the old
    // file, since the call passes neither.
    EXPECT_EQ(after.mid(28928, 160016 - 28928), before.mid(28928, 160016 - 28928));
    EXPECT_EQ(0, std::memcmp(after.constData(), Record->Bytes(), 390));
    // Shift lies at offset 303, so the edit must show up in the header.
    EXPECT_EQ(after[302 + 1], char(2));
    EXPECT_EQ(0, std::memcmp(after.constData() + 415113, Record->Bytes() + 390, 41796));
    EXPECT_TRUE(AllZero(after, 390, 28928));
    EXPECT_TRUE(AllZero(after, 160016, 415113));

    // An old file cut short keeps what it holds of the raw region; the rest is zero.
    WriteAll(p, before.left(100000));
    WriteMeasurementFile(p, *Record, nullptr, nullptr);
    const QByteArray fromShort = ReadAll(p);
    ASSERT_EQ(fromShort.size(), 456909);
    EXPECT_EQ(fromShort.mid(28928, 100000 - 28928), before.mid(28928, 100000 - 28928));
    // The version text lay beyond the cut, so it becomes zero as well, while the file grows back
    // to its full length.
    EXPECT_TRUE(AllZero(fromShort, 100000, 415113));
}

// A write that fails half-way (here: the file size limit stands for a full disk) leaves the old file whole.
TEST_F(MfileFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const auto raw = PatternRaw(7);
    const QString p = SavedWithRaw("9.tdb", *raw);
    const QByteArray before = ReadAll(p);

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // 200,000 bytes lets the header and raw block fit but not the second part of the record.
    // Lowering just the soft limit allows it to be raised again afterwards.
    limit.rlim_cur = 200000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Record->Header.Side = 1;
    const QString text = ErrorText([&] { WriteMeasurementFile(p, *Record, &raw->Samples, raw->Version); });
    // The limit holds for the whole process, so it is lifted before any check can leave the test.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The second line says why.
    EXPECT_EQ(text, TextWith(157, p) + "\nFile too large");
    EXPECT_EQ(ReadAll(p), before);
    // Hidden files are listed too, so a leftover under a dotted name would be found.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"9.tdb"});
}

TEST_F(MfileFile, SaveIntoAReadOnlyFolderLeavesTheOldFile)
{
    const auto raw = PatternRaw(8);
    const QString sub = Path("ro");
    ASSERT_TRUE(QDir().mkdir(sub));
    const QString p = sub + "/10.tdb";
    // The file must exist before the folder is closed to writing.
    WriteMeasurementFile(p, *Record, &raw->Samples, raw->Version);
    const QByteArray before = ReadAll(p);

    // Read-only for an ordinary user by its mode; for root (who ignores modes) by the immutable flag.
    ASSERT_TRUE(QFile::setPermissions(sub, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    int fd = -1;
    int flags = 0;
    if (geteuid() == 0) {
        fd = ::open(QFile::encodeName(sub).constData(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            int set = flags | FS_IMMUTABLE_FL;
            if (ioctl(fd, FS_IOC_SETFLAGS, &set) != 0)
                flags = -1;
        }
    }
    // Tries to create a file to learn whether the folder really refuses writes, since neither the
    // mode nor the flag is certain to work for each user and file system.
    const bool readOnly = !QFile(sub + "/probe").open(QIODevice::WriteOnly);
    QString text;
    if (readOnly) {
        Record->Header.Side = 1;
        // The message is kept and checked later, so that a failed check cannot leave the folder
        // locked.
        text = ErrorText([&] { WriteMeasurementFile(p, *Record, nullptr, nullptr); });
    }
    if (fd >= 0) {
        // A value of -1 marks that the immutable flag could not be set, so there is nothing to put
        // back. The flag has to go before the permissions below, because an immutable folder
        // refuses a change of mode.
        if (flags >= 0)
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    }
    // Without write permission the temporary folder could not be removed.
    QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!readOnly)
        GTEST_SKIP() << "no way to make a folder read-only here";
    // The second line says why: the mode refuses an ordinary user, the immutable flag root.
    EXPECT_TRUE(text == TextWith(158, p) + "\nPermission denied" ||
                text == TextWith(158, p) + "\nOperation not permitted")
        << text.toStdString();
    EXPECT_EQ(ReadAll(p), before);
}

// Sets the program folder and the current folder to different places, then saves and loads by a
// bare name. The file must appear in the first and not in the second.
TEST_F(MfileFile, RelativePathsAreTakenFromTheProgramFolder)
{
    QTemporaryDir programFolder;
    ASSERT_TRUE(programFolder.isValid());
    SetProgramFilePath(programFolder.filePath("zirastation"));
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Dir.path()));
    WriteMeasurementFile("1.tdb", *Record, nullptr, nullptr);
    auto data = std::make_unique<IZMER_DATA>();
    const QString text = ErrorText([&] { ReadMeasurementFile("1.tdb", *data, nullptr); });
    // Both settings belong to the whole process and are restored before the checks, which use
    // absolute paths.
    QDir::setCurrent(cwd);
    SetProgramFilePath(QString());
    EXPECT_TRUE(QFile::exists(programFolder.filePath("1.tdb")));
    EXPECT_FALSE(QFile::exists(Path("1.tdb")));
    EXPECT_EQ(text, QString());
    EXPECT_EQ(0, std::memcmp(data->Bytes(), Record->Bytes(), kIzmerDataSize));
    // The largest 32-bit stamp must come out unsigned; read as a signed number it would be -1.
    EXPECT_EQ(MeasurementFileName(4294967295u), QString("4294967295.tdb"));
}
