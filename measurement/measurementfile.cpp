#include "measurement/measurementfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "settings/Ucommon.h"
#include "settings/oserror.h"

char LibraryVersionText[kLibraryVersionTextSize] = {};

namespace {

constexpr int kOpeningError = 158;
constexpr int kReadingError = 156;
constexpr int kRecordingError = 157;
constexpr int kUnknownFormat = 2634;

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
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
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
    if (!QFileInfo(file).isFile())
        RaiseOSErrorText(kOpeningError, path);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        RaiseOSErrorText(kOpeningError, path);
    auto bytes = std::make_unique<uint8_t[]>(size_t(kRawBlockSize));
    if (!ReadExactly(f, kRawBlockOffset, bytes.get(), kRawBlockSize))
        RaiseOSErrorText(kReadingError, path);
    const uint8_t *b = bytes.get();
    for (size_t i = 0; i < raw.size(); ++i, b += 2)
        raw[i] = uint16_t(b[0] | b[1] << 8);
}

void WriteMeasurementFile(const QString &path, const IZMER_DATA &data, const AcquisitionSlot *raw,
                          const char *versionText)
{
    // Refuse a foreign record before anything is opened, so an existing file stays as it is.
    if (!HasIzmerMagic(data.Header))
        RaiseOSErrorText(kUnknownFormat, path);
    const QString file = ResolvePath(path);

    QByteArray image(qsizetype(kMeasurementFileSize), '\0');
    auto *bytes = reinterpret_cast<uint8_t *>(image.data());
    std::memcpy(bytes, data.Bytes(), kIzmerHeaderSize);
    std::memcpy(bytes + kRecordBodyOffset, data.Bytes() + kIzmerHeaderSize, kIzmerBodySize);

    const QFileInfo existing(file);
    if (existing.exists() && !existing.isWritable())
        RaiseOSErrorText(kOpeningError, path);
    if (raw) {
        RawToFileBytes(*raw, bytes + kRawBlockOffset);
        if (versionText)
            std::memcpy(bytes + kVersionTextOffset, versionText, kLibraryVersionTextSize);
    } else if (existing.exists()) {
        // A save without raw data (edited patient data or findings) keeps the raw samples and the library
        // version of the file it replaces; a shorter old file keeps what it has, the rest stays zero.
        QFile old(file);
        if (!old.open(QIODevice::ReadOnly))
            RaiseOSErrorText(kOpeningError, path);
        if (old.size() > kRawRegionOffset &&
            (!old.seek(kRawRegionOffset) ||
             old.read(reinterpret_cast<char *>(bytes + kRawRegionOffset), kRawRegionSize) < 0))
            RaiseOSErrorText(kReadingError, path);
    }

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        RaiseOSErrorText(kOpeningError, path);
    if (out.write(image) != image.size() || !out.flush() || ::fsync(out.handle()) != 0) {
        out.cancelWriting();
        RaiseOSErrorText(kRecordingError, path);
    }
    if (!out.commit())
        RaiseOSErrorText(kRecordingError, path);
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
