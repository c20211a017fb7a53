// Measurement files and archive folders that come from outside: FIFOs and other non-regular files named
// like measurements, names that are not UTF-8 (copied from Windows), characters of the code page's
// user-defined areas in a name, links, and two programs saving one file at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "tests/measurement/mfile_fixtures.h"
#include "platform/codepage.h"
#include "platform/regularfile.h"
#include "settings/oserror.h"

namespace {

QString ErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EOSError &e) {
        return e.Text;
    }
    return QString();
}

struct Slot {
    AcquisitionSlot Samples;
    AcquisitionSlot *get() { return &Samples; }
};

std::unique_ptr<Slot> PatternSlot(int seed)
{
    auto raw = std::make_unique<Slot>();
    for (int f = 0; f < kFrames; ++f)
        for (int s = 0; s < kSamplesPerFrame; ++s)
            raw->Samples[f][s] = int16_t((f * 31 + s * 7 + seed * 1013) & 0x7FFF);
    return raw;
}

// A record of the given patient code, whose name is the given code page 936 bytes.
std::unique_ptr<IZMER_DATA> PatientRecord(const QByteArray &code, const QByteArray &name)
{
    auto r = std::make_unique<IZMER_DATA>();
    r->Clear();
    SetIzmerMagic(r->Header);
    SetFieldText(r->Header.PatientCode, code);
    SetFieldText(r->Header.PatientName, name);
    r->Header.DataPresent = 1;
    return r;
}

// The names in a folder as the file system holds them (Qt's listing cannot show names that are no UTF-8).
QList<QByteArray> EntryNames(const QString &folder)
{
    QList<QByteArray> names;
    if (DIR *d = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names << QByteArray(e->d_name);
        ::closedir(d);
    }
    return names;
}

} // namespace

// A FIFO named like a measurement in the patients base: the scan, the load and the save return at once
// with text 158 instead of waiting for a writer that never comes; so does a folder named like one.
TEST(MfileOutside, FifoAndFolderNamedLikeMeasurementsAreRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto record = PatientRecord("7", "Wang");
    WriteMeasurementFile(dir.filePath("5.tdb"), *record, nullptr, nullptr);
    const QString fifo = dir.filePath("9.tdb");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    MessageRecorder messages;
    TPatientsList list;
    list.ScanFolder(dir.path(), 0);
    EXPECT_EQ(list.FileCount, 2);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Files(0), QStringList{dir.filePath("5.tdb")});
    EXPECT_EQ(messages.Texts, QStringList{TextWith(158, fifo)});

    PATIENT_KEY key;
    EXPECT_FALSE(ReadPatientKey(fifo, key));
    IZMER_DATA loaded;
    EXPECT_EQ(ErrorOf([&] { ReadMeasurementFile(fifo, loaded, nullptr); }), TextWith(158, fifo));
    // A save over it refuses too, and leaves it a FIFO.
    EXPECT_EQ(ErrorOf([&] { WriteMeasurementFile(fifo, *record, nullptr, nullptr); }), TextWith(158, fifo));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    const QString folder = dir.filePath("8.tdb");
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_EQ(ErrorOf([&] { ReadMeasurementFile(folder, loaded, nullptr); }), TextWith(158, folder));
}

// A file copied from Windows with a name in code page 936 (not UTF-8): listed by its own bytes, it opens,
// and an edit save replaces that very file.
TEST(MfileOutside, FileNamedInCodePage936ListsOpensAndSavesUnderItsOwnName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray nameBytes = cp936::FromUnicode(QString::fromUtf8("王芳")) + ".tdb";
    ASSERT_EQ(nameBytes, QByteArray("\xCD\xF5\xB7\xBC.tdb"));
    const QByteArray native = QFile::encodeName(dir.path()) + '/' + nameBytes;
    const auto record = PatientRecord("12", "\xCD\xF5");
    const auto raw = PatternSlot(3);
    const char version[kLibraryVersionTextSize] = "vexo 1";
    ASSERT_TRUE(ReplaceFileBytes(native, QByteArray(1, 'x'))); // created by its raw bytes
    WriteMeasurementFile(FileNameFromBytes(native), *record, raw->get(), version);

    MessageRecorder messages;
    TPatientsList list;
    list.ScanFolder(dir.path(), 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join('|').toStdString();
    const QString listed = list.Files(0).first();
    EXPECT_EQ(FileNameBytes(listed), native);

    auto loaded = std::make_unique<IZMER_DATA>();
    auto rawBack = std::make_unique<Slot>();
    ReadMeasurementFile(listed, *loaded, rawBack->get());
    EXPECT_EQ(0, std::memcmp(loaded.get(), record.get(), sizeof(IZMER_DATA)));
    EXPECT_EQ(0, std::memcmp(rawBack->get(), raw->get(), sizeof(AcquisitionSlot)));

    loaded->Header.Side = 2;
    WriteMeasurementFile(listed, *loaded, nullptr, nullptr);
    EXPECT_EQ(EntryNames(dir.path()), QList<QByteArray>{nameBytes}) << "no second file beside it";
    ReadMeasurementFile(listed, *loaded, rawBack->get());
    EXPECT_EQ(loaded->Header.Side, 2);
    EXPECT_EQ(0, std::memcmp(rawBack->get(), raw->get(), sizeof(AcquisitionSlot))) << "the raw block kept";
}

// A character of the code page's user-defined area (bytes AA A1) in the patient's name survives the
// load, the decoding into the dialog's text, an edit of another field and the save, byte for byte.
TEST(MfileOutside, UserDefinedCharacterInANameRoundTripsThroughLoadEditAndSave)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray name("\xCD\xF5\xAA\xA1\xB7\xBC", 6);
    const auto record = PatientRecord("3", name);
    const QString path = dir.filePath("100.tdb");
    WriteMeasurementFile(path, *record, nullptr, nullptr);

    auto loaded = std::make_unique<IZMER_DATA>();
    ReadMeasurementFile(path, *loaded, nullptr);
    const QString shown = cp936::ToUnicode(FieldText(loaded->Header.PatientName));
    EXPECT_EQ(shown, QString::fromUtf8("王\uE000芳"));
    SetFieldText(loaded->Header.Comment, QByteArray("edited"));
    SetFieldText(loaded->Header.PatientName, cp936::FromUnicode(shown));
    WriteMeasurementFile(path, *loaded, nullptr, nullptr);

    const QByteArray bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), kMeasurementFileSize);
    EXPECT_EQ(bytes.mid(12, 7), name + '\0');
}

// A measurement file that is a link is read through it, but never written through: the save replaces the
// link by a regular file and the target stays as it was.
TEST(MfileOutside, LinkedFileIsReplacedNeverWrittenThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkdir(dir.filePath("store")));
    const auto record = PatientRecord("4", "Li");
    WriteMeasurementFile(dir.filePath("store/200.tdb"), *record, nullptr, nullptr);
    ASSERT_EQ(::symlink("store/200.tdb", QFile::encodeName(dir.filePath("200.tdb")).constData()), 0);
    const QByteArray before = ReadAll(dir.filePath("store/200.tdb"));
    record->Header.Side = 1;
    WriteMeasurementFile(dir.filePath("200.tdb"), *record, nullptr, nullptr);
    EXPECT_FALSE(QFileInfo(dir.filePath("200.tdb")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath("200.tdb")).isFile());
    EXPECT_EQ(ReadAll(dir.filePath("200.tdb")).at(302), char(1));
    EXPECT_EQ(ReadAll(dir.filePath("store/200.tdb")), before);
}

// Two programs save one file at once: an edit save (patient data, no raw data) races a save with raw
// data over a file that has none yet. Whichever comes second, the raw block is in the file afterwards.
TEST(MfileOutside, EditSaveRacingASaveWithRawDataKeepsTheRawBlock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("300.tdb");
    const auto record = PatientRecord("5", "Zhao");
    auto edited = PatientRecord("5", "Zhao");
    SetFieldText(edited->Header.Comment, QByteArray("edited"));
    const auto raw = PatternSlot(9);
    const char version[kLibraryVersionTextSize] = "vexo 2";
    const QByteArray rawBytes = [&] {
        QTemporaryDir other;
        WriteMeasurementFile(other.filePath("x.tdb"), *record, raw->get(), version);
        return ReadAll(other.filePath("x.tdb")).mid(kRawRegionOffset, kRawRegionSize);
    }();

    int lost = 0;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        WriteMeasurementFile(path, *record, nullptr, nullptr); // the file without raw data
        std::atomic<int> ready{0};
        auto together = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        std::thread withRaw([&] {
            together();
            WriteMeasurementFile(path, *record, raw->get(), version);
        });
        std::thread edit([&] {
            together();
            WriteMeasurementFile(path, *edited, nullptr, nullptr);
        });
        withRaw.join();
        edit.join();
        lost += ReadAll(path).mid(kRawRegionOffset, kRawRegionSize) != rawBytes;
    }
    EXPECT_EQ(lost, 0) << "of " << kRounds << " rounds";
}
