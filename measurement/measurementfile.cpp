#include "measurement/measurementfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/filecopy.h"
#include "platform/newfile.h"
#include "platform/regularfile.h"

#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

char LibraryVersionText[kLibraryVersionTextSize] = {};

namespace {

constexpr int kOpeningError = 158;
constexpr int kReadingError = 156;
constexpr int kRecordingError = 157;
constexpr int kUnknownFormat = 2634;
constexpr int kWrittenByAnotherProgram = 30292;
constexpr int kNotOnDisk = 30630;

// A relative path names a file under the program's folder.
QString ResolvePath(const QString &path)
{
    const QString program = ProgramFilePath();
    if (path.isEmpty() || QDir::isAbsolutePath(path) || program.isEmpty())
        return path;
    return QFileInfo(program).dir().filePath(path);
}

bool ReadExactly(QFile &file, int64_t offset, void *to, int64_t size)
{
    return file.seek(offset) && file.read(static_cast<char *>(to), size) == size;
}

void RawFromFileBytes(const uint8_t *bytes, AcquisitionSlot &raw)
{
    int16_t *out = &raw[0][0];
    for (int i = 0; i < kFrames * kSamplesPerFrame; ++i, bytes += 2)
        out[i] = int16_t(uint16_t(bytes[0] | bytes[1] << 8));
}

void RawToFileBytes(const AcquisitionSlot &raw, uint8_t *bytes)
{
    const int16_t *in = &raw[0][0];
    for (int i = 0; i < kFrames * kSamplesPerFrame; ++i, bytes += 2) {
        const uint16_t v = uint16_t(in[i]);
        bytes[0] = uint8_t(v);
        bytes[1] = uint8_t(v >> 8);
    }
}

} // namespace

QString MeasurementFileName(uint32_t stamp) { return QString::number(stamp) + QLatin1String(".tdb"); }

void ReadMeasurementFile(const QString &path, IZMER_DATA &data, AcquisitionSlot *raw)
{
    const QString file = ResolvePath(path);
    auto loaded = std::make_unique<IZMER_DATA>();
    loaded->Clear();
    std::unique_ptr<uint8_t[]> rawBytes;
    try {
        // Only a regular file is opened (a FIFO would block), by its own bytes (a name copied from
        // Windows may be no UTF-8).
        QFile f;
        if (OpenRegularFile(f, file) != RegularFileStatus::Opened)
            RaiseOSErrorText(kOpeningError, path);
        if (f.read(reinterpret_cast<char *>(&loaded->Header), kIzmerHeaderSize) != kIzmerHeaderSize)
            RaiseOSErrorText(kReadingError, path);
        if (!HasIzmerMagic(loaded->Header))
            RaiseOSErrorText(kUnknownFormat, path);
        if (raw) {
            rawBytes = std::make_unique<uint8_t[]>(size_t(kRawBlockSize));
            if (!ReadExactly(f, kRawBlockOffset, rawBytes.get(), kRawBlockSize))
                RaiseOSErrorText(kReadingError, path);
        }
        if (!ReadExactly(f, kRecordBodyOffset, loaded->Bytes() + kIzmerHeaderSize, kIzmerBodySize))
            RaiseOSErrorText(kReadingError, path);
    } catch (...) {
        // A panel must never show a foreign or partial header over an empty body.
        data.Clear();
        throw;
    }
    std::memcpy(static_cast<void *>(&data), loaded.get(), sizeof data);
    if (raw)
        RawFromFileBytes(rawBytes.get(), *raw);
}

void ReadRawBlock(const QString &path, RawBlock &raw)
{
    const QString file = ResolvePath(path);
    // A FIFO or device would block or never end: only a regular file (a link to one too) is opened.
    QFile f;
    if (OpenRegularFile(f, file) != RegularFileStatus::Opened)
        RaiseOSErrorText(kOpeningError, path);
    auto bytes = std::make_unique<uint8_t[]>(size_t(kRawBlockSize));
    if (!ReadExactly(f, kRawBlockOffset, bytes.get(), kRawBlockSize))
        RaiseOSErrorText(kReadingError, path);
    const uint8_t *b = bytes.get();
    for (size_t i = 0; i < raw.size(); ++i, b += 2)
        raw[i] = uint16_t(b[0] | b[1] << 8);
}

namespace {
// The whole file of a record with this header: header, body, and the raw block and version text (zero
// without raw; versionText null leaves the version zero).
QByteArray MeasurementFileImage(const IZMER_HEADER &header, const IZMER_DATA &data, const AcquisitionSlot *raw,
                                const char *versionText)
{
    QByteArray image(qsizetype(kMeasurementFileSize), '\0');
    auto *bytes = reinterpret_cast<uint8_t *>(image.data());
    std::memcpy(bytes, &header, kIzmerHeaderSize);
    std::memcpy(bytes + kRecordBodyOffset, data.Bytes() + kIzmerHeaderSize, kIzmerBodySize);
    if (raw) {
        RawToFileBytes(*raw, bytes + kRawBlockOffset);
        if (versionText)
            std::memcpy(bytes + kVersionTextOffset, versionText, kLibraryVersionTextSize);
    }
    return image;
}
} // namespace

void WriteMeasurementFile(const QString &path, const IZMER_DATA &data, const AcquisitionSlot *raw,
                          const char *versionText)
{
    // Refuse a foreign record before anything is opened, so an existing file stays as it is.
    if (!HasIzmerMagic(data.Header))
        RaiseOSErrorText(kUnknownFormat, path);
    const QString file = ResolvePath(path);

    QByteArray image = MeasurementFileImage(data.Header, data, raw, versionText);
    auto *bytes = reinterpret_cast<uint8_t *>(image.data());

    // A measurement lives in a patients base or an archive: a link there is replaced by a regular file,
    // never written through. The name is taken by its own bytes.
    const QByteArray target = FileNameBytes(file);
    // Two programs may save this file at once (two workstations on one archive). The read of the old raw
    // region and the rename happen under an exclusive lock on the file, so a save without raw data never
    // writes back the raw region of a file that another save has just replaced.
    // Another program that holds the lock for long is waited for a few seconds only: then nothing is
    // written and the caller keeps what it has.
    CFileReplaceLock lock;
    const RegularFileStatus existing = lock.AcquireForSave(target);
    if (existing == RegularFileStatus::Busy)
        RaiseOSErrorText(kWrittenByAnotherProgram, path);
    // A file this user may not write (another account's, a read-only mark, a read-only medium) is never
    // replaced; the lock's open says why.
    if (existing == RegularFileStatus::Failed)
        RaiseFileErrorText(kOpeningError, path, errno);
    if (existing != RegularFileStatus::Opened && existing != RegularFileStatus::Missing)
        RaiseOSErrorText(kOpeningError, path);
    if (!raw && existing == RegularFileStatus::Opened) {
        // A save without raw data (edited patient data or findings) keeps the raw samples and the library
        // version of the file it replaces; a shorter old file keeps what it has, the rest stays zero.
        for (int64_t done = 0; done < kRawRegionSize;) {
            const ssize_t n = ::pread(lock.Handle(), bytes + kRawRegionOffset + done, size_t(kRawRegionSize - done),
                                      off_t(kRawRegionOffset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                RaiseOSErrorText(kReadingError, path);
            if (n == 0)
                break;
            done += n;
        }
    }
    bool created = false;
    // A failure says why on its second line (a full disk: "No space left on device").
    if (!ReplaceFileBytes(target, image, &created))
        RaiseFileErrorText(created ? kRecordingError : kOpeningError, path, errno);
}

namespace {
// How many stamps after the first a new file tries before it gives up: a day of seconds.
constexpr uint32_t kNewFileStampTries = 86400;

QByteArray StampedPath(const QByteArray &folder, uint32_t stamp)
{
    return folder + '/' + QByteArray::number(stamp) + ".tdb";
}

// The stamp whose result file the capture station's band wrote for the record itself (its own stamp), when
// there is one: that result file takes no stamp.
struct TOwnResultStamp {
    bool Written = false;
    uint32_t Stamp = 0;
    bool Is(uint32_t stamp) const { return Written && stamp == Stamp; }
};

// The stamp's measurement file or result file exists, but for the record's own result file.
bool StampTaken(const QByteArray &folder, uint32_t stamp, TOwnResultStamp own)
{
    struct stat st;
    return ::lstat(StampedPath(folder, stamp).constData(), &st) == 0 ||
           (!own.Is(stamp) && ::lstat((folder + '/' + QByteArray::number(stamp) + ".xml").constData(), &st) == 0);
}

uint32_t FreeStampIn(const QByteArray &folder, uint32_t stamp, TOwnResultStamp own = {})
{
    for (uint32_t tried = 0; tried < kNewFileStampTries && StampTaken(folder, stamp, own); ++tried)
        ++stamp;
    return stamp;
}

QByteArray FolderBytes(const QString &folder)
{
    QByteArray bytes = FileNameBytes(ResolvePath(folder));
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return bytes;
}
} // namespace

uint32_t FreeMeasurementStamp(const QString &folder, uint32_t stamp)
{
    return FreeStampIn(FolderBytes(folder), stamp);
}

QString WriteNewMeasurementFile(const QString &folder, IZMER_DATA &data, const AcquisitionSlot *raw,
                                const char *versionText, TOwnResult own)
{
    const QByteArray dir = FolderBytes(folder);
    const uint32_t first = data.Header.MeasurementStamp;
    const TOwnResultStamp ownResult{own == TOwnResult::OwnWritten, first};
    uint32_t stamp = FreeStampIn(dir, first, ownResult);
    // The path as the caller names the folder (relative ones stay relative), without a doubled '/'.
    QString named = folder;
    while (named.size() > 1 && named.endsWith(QLatin1Char('/')))
        named.chop(1);
    const auto shownPath = [&] { return named + QLatin1Char('/') + MeasurementFileName(stamp); };
    if (!HasIzmerMagic(data.Header))
        RaiseOSErrorText(kUnknownFormat, shownPath());

    IZMER_HEADER header = data.Header;
    header.MeasurementStamp = stamp;
    const QByteArray image = MeasurementFileImage(header, data, raw, versionText);
    CNewFile file;
    if (!file.Write(StampedPath(dir, stamp), image))
        RaiseFileErrorText(file.Created() ? kRecordingError : kOpeningError, shownPath(), errno);
    for (;;) {
        switch (file.Publish(StampedPath(dir, stamp))) {
        case CNewFile::Outcome::Published:
            data.Header.MeasurementStamp = stamp;
            return shownPath();
        case CNewFile::Outcome::Unflushed: {
            // The name is given: the file is this measurement's whatever the flush said.
            const int err = errno;
            data.Header.MeasurementStamp = stamp;
            throw EMeasurementNotFlushed(FormatNumberedText(LoadText(kNotOnDisk), {shownPath()}) + QLatin1Char('\n') +
                                             SystemErrorReason(err),
                                         shownPath());
        }
        case CNewFile::Outcome::Failed:
            RaiseFileErrorText(kRecordingError, shownPath(), errno);
        case CNewFile::Outcome::Taken:
            break;
        }
        // Another program took the name since we looked: the next free stamp, in the file too.
        const uint32_t next = FreeStampIn(dir, stamp + 1, ownResult);
        if (next - first >= kNewFileStampTries)
            RaiseFileErrorText(kRecordingError, shownPath(), EEXIST);
        stamp = next;
        header.MeasurementStamp = stamp;
        if (!file.Patch(0, reinterpret_cast<const char *>(&header), kIzmerHeaderSize))
            RaiseFileErrorText(kRecordingError, shownPath(), errno);
    }
}

void LoadMeasurementFile(const QString &path, IZMER_DATA &data, bool rawDataFlag)
{
    ReadMeasurementFile(path, data, rawDataFlag ? &AcquisitionBuffer.Slots[0] : nullptr);
}

void SaveMeasurementFile(const QString &path, const IZMER_DATA &data, bool rawDataFlag)
{
    if (rawDataFlag)
        WriteMeasurementFile(path, data, &AcquisitionBuffer.Slots[0], LibraryVersionText);
    else
        WriteMeasurementFile(path, data, nullptr, nullptr);
}

QString SaveNewMeasurementFile(const QString &folder, IZMER_DATA &data, bool rawDataFlag, TOwnResult own)
{
    if (rawDataFlag)
        return WriteNewMeasurementFile(folder, data, &AcquisitionBuffer.Slots[0], LibraryVersionText, own);
    return WriteNewMeasurementFile(folder, data, nullptr, nullptr, own);
}

TFileStamp MeasurementFileStamp(const QString &path)
{
    return FileStampOf(FileNameBytes(ResolvePath(path)));
}

IZMER_HEADER ReadMeasurementHeader(const QString &path)
{
    QFile f;
    if (OpenRegularFile(f, ResolvePath(path)) != RegularFileStatus::Opened)
        RaiseOSErrorText(kOpeningError, path);
    IZMER_HEADER header;
    if (f.read(reinterpret_cast<char *>(&header), kIzmerHeaderSize) != kIzmerHeaderSize)
        RaiseOSErrorText(kReadingError, path);
    if (!HasIzmerMagic(header))
        RaiseOSErrorText(kUnknownFormat, path);
    return header;
}

std::optional<QString> PatientCodeInFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    try {
        return cp936::ToUnicode(FieldText(ReadMeasurementHeader(path).PatientCode));
    } catch (const EOSError &) {
        return std::nullopt;
    }
}

IZMER_HEADER UpdateMeasurementHeader(const QString &path, const std::function<bool(IZMER_HEADER &)> &edit)
{
    // As every save inside an archive: a link at the path is replaced, never written through.
    const QByteArray target = FileNameBytes(ResolvePath(path));
    CFileReplaceLock lock;
    const RegularFileStatus status = lock.AcquireForSave(target);
    if (status == RegularFileStatus::Busy)
        RaiseOSErrorText(kWrittenByAnotherProgram, path);
    if (status == RegularFileStatus::Failed)
        RaiseFileErrorText(kOpeningError, path, errno);
    if (status != RegularFileStatus::Opened)
        RaiseOSErrorText(kOpeningError, path);
    QByteArray bytes;
    if (!ReadWholeFile(lock.Handle(), bytes, 4 * kMeasurementFileSize) || bytes.size() < kIzmerHeaderSize)
        RaiseOSErrorText(kReadingError, path);
    IZMER_HEADER header;
    std::memcpy(static_cast<void *>(&header), bytes.constData(), sizeof header);
    if (!HasIzmerMagic(header))
        RaiseOSErrorText(kUnknownFormat, path);
    IZMER_HEADER changed = header;
    if (!edit(changed) || std::memcmp(&changed, &header, sizeof header) == 0)
        return header;
    if (!HasIzmerMagic(changed))
        RaiseOSErrorText(kUnknownFormat, path);
    std::memcpy(bytes.data(), &changed, sizeof changed);
    bool created = false;
    // As a whole save, a failure says why on its second line.
    if (!ReplaceFileBytes(target, bytes, &created))
        RaiseFileErrorText(created ? kRecordingError : kOpeningError, path, errno);
    return changed;
}

#define ZIRA_HEADER_FIELD(name) THeaderField{int(offsetof(IZMER_HEADER, name)), int(sizeof(IZMER_HEADER::name))}
const std::vector<THeaderField> HeaderFields = {
    ZIRA_HEADER_FIELD(Magic),          ZIRA_HEADER_FIELD(PatientName),        ZIRA_HEADER_FIELD(BirthMonth),
    ZIRA_HEADER_FIELD(BirthDay),       ZIRA_HEADER_FIELD(BirthYear),          ZIRA_HEADER_FIELD(PatientCode),
    ZIRA_HEADER_FIELD(Comment),        ZIRA_HEADER_FIELD(Phase1),             ZIRA_HEADER_FIELD(Phase1Days),
    ZIRA_HEADER_FIELD(Phase2),         ZIRA_HEADER_FIELD(Phase2Days),         ZIRA_HEADER_FIELD(Postmenopause),
    ZIRA_HEADER_FIELD(PostmenopauseYears), ZIRA_HEADER_FIELD(Pregnancy),      ZIRA_HEADER_FIELD(PregnancyWeeks),
    ZIRA_HEADER_FIELD(Lactation),      ZIRA_HEADER_FIELD(LactationDays),      ZIRA_HEADER_FIELD(LactationMonths),
    ZIRA_HEADER_FIELD(Position),       ZIRA_HEADER_FIELD(Side),               ZIRA_HEADER_FIELD(Shift),
    ZIRA_HEADER_FIELD(Asymmetry),      ZIRA_HEADER_FIELD(Modality),           ZIRA_HEADER_FIELD(FindingMean),
    ZIRA_HEADER_FIELD(FindingRMSD),    ZIRA_HEADER_FIELD(FindingMax),         ZIRA_HEADER_FIELD(FindingMin),
    ZIRA_HEADER_FIELD(FocusPresent),   ZIRA_HEADER_FIELD(FocusMin),           ZIRA_HEADER_FIELD(FocusMax),
    ZIRA_HEADER_FIELD(FocusMean),      ZIRA_HEADER_FIELD(FindingExtremum),    ZIRA_HEADER_FIELD(FindingDx),
    ZIRA_HEADER_FIELD(FindingDifference), ZIRA_HEADER_FIELD(Births),          ZIRA_HEADER_FIELD(FindingLayer),
    ZIRA_HEADER_FIELD(LastMensesDate), ZIRA_HEADER_FIELD(Segment),            ZIRA_HEADER_FIELD(Periods),
    ZIRA_HEADER_FIELD(Frequency),      ZIRA_HEADER_FIELD(Current),            ZIRA_HEADER_FIELD(Reserved),
    ZIRA_HEADER_FIELD(MeasurementStamp), ZIRA_HEADER_FIELD(DataPresent),
};
#undef ZIRA_HEADER_FIELD

bool MergeHeaderChanges(const IZMER_HEADER &read, const IZMER_HEADER &mine, IZMER_HEADER &disk, bool overwrite)
{
    const auto *r = reinterpret_cast<const char *>(&read);
    const auto *m = reinterpret_cast<const char *>(&mine);
    auto *d = reinterpret_cast<char *>(&disk);
    auto same = [](const char *a, const char *b, const THeaderField &f) {
        return std::memcmp(a + f.Offset, b + f.Offset, size_t(f.Size)) == 0;
    };
    if (!overwrite)
        for (const THeaderField &f : HeaderFields)
            if (!same(m, r, f) && !same(d, r, f) && !same(d, m, f))
                return false;
    for (const THeaderField &f : HeaderFields)
        if (!same(m, r, f))
            std::memcpy(d + f.Offset, m + f.Offset, size_t(f.Size));
    return true;
}

THeaderSave SaveHeaderChanges(const QString &path, const IZMER_HEADER &read, const IZMER_HEADER &mine, bool overwrite)
{
    THeaderSave result;
    result.OnDisk = UpdateMeasurementHeader(path, [&](IZMER_HEADER &h) {
        result.Collided = !MergeHeaderChanges(read, mine, h, overwrite);
        return !result.Collided;
    });
    result.Written = !result.Collided;
    return result;
}
