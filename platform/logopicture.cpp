/*
 * Turns a picture file into a decoded logo and into JPEG bytes small enough to store. ReadLogoFile
 * and ReadLogo load a bounded number of bytes; ReadLogoPicture decodes them, through DecodeJpeg or
 * Qt's readers depending on how they begin. MakeLogoJpeg takes the file's bytes, not a decoded
 * picture, so that a fitting JPEG can pass through unchanged. No state is kept between calls.
 */
#include "platform/logopicture.h"

#include "platform/jpegimage.h"
#include "platform/regularfile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

bool ReadLogoFile(const QString &path, QByteArray &bytes)
{
    QFile file;
    if (path.isEmpty() || OpenRegularFile(file, path) != RegularFileStatus::Opened || file.size() > kLogoMaxFileBytes)
        return false;
    // One byte more than the limit is asked for, so a file that grew after the size check shows up
    // as too large instead of being cut silently.
    bytes = file.read(kLogoMaxFileBytes + 1);
    return file.error() == QFileDevice::NoError && bytes.size() <= kLogoMaxFileBytes;
}

namespace {
bool IsJpeg(const QByteArray &bytes) { return bytes.startsWith("\xFF\xD8"); }
} // namespace

namespace {
// The size a picture's header declares (invalid when the header is no picture's the program reads): JPEG
// and the kinds of Qt's readers. Reads no more than the header.
QSize DeclaredSize(QIODevice &device)
{
    QImageReader reader(&device);
    reader.setAutoDetectImageFormat(true);
    return reader.canRead() ? reader.size() : QSize();
}
} // namespace

TLogoFile ReadLogo(const QString &path)
{
    TLogoFile logo;
    QFile file;
    if (path.isEmpty() || OpenRegularFile(file, path) != RegularFileStatus::Opened) {
        logo.Refusal = LogoRefusal::Unreadable;
        return logo;
    }
    logo.FileBytes = file.size();
    if (logo.FileBytes > kLogoMaxFileBytes) {
        // The header is read from the file itself, so the oversized contents are never loaded
        // whole.
        logo.Declared = DeclaredSize(file);
        logo.Refusal = logo.Declared.isValid() ? LogoRefusal::FileTooLarge : LogoRefusal::NoPicture;
        return logo;
    }
    QByteArray bytes = file.read(kLogoMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kLogoMaxFileBytes) {
        logo.Refusal = LogoRefusal::Unreadable;
        return logo;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    logo.Declared = DeclaredSize(buffer);
    buffer.close();
    // An invalid size is not refused here: ReadLogoPicture decides, as DecodeJpeg reads the header
    // of JPEG data itself.
    if (logo.Declared.isValid() && qint64(logo.Declared.width()) * logo.Declared.height() > kJpegMaxPixels) {
        logo.Refusal = LogoRefusal::TooManyPixels;
        return logo;
    }
    if (!ReadLogoPicture(bytes, logo.Picture)) {
        logo.Refusal = LogoRefusal::NoPicture;
        return logo;
    }
    logo.Bytes = std::move(bytes);
    return logo;
}

bool ReadLogoPicture(const QByteArray &file, QImage &picture)
{
    if (IsJpeg(file))
        return DecodeJpeg(file, picture, kJpegMaxPixels);
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file. A quarter turn swaps width and height, so the
    // pixel count checked below holds either way.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kJpegMaxPixels)
        return false;
    QImage read = reader.read();
    if (read.isNull())
        return false;
    picture = read;
    return true;
}

bool MakeLogoJpeg(const QByteArray &file, QByteArray &jpeg, QImage &picture)
{
    QImage read;
    if (!ReadLogoPicture(file, read))
        return false;
    const qint64 pixels = qint64(read.width()) * read.height();
    if (IsJpeg(file) && pixels <= kLogoMaxPixels && file.size() <= kLogoMaxJpegBytes) {
        jpeg = file;
        picture = read;
        return true;
    }
    // Scaled to the largest logo, then smaller while the JPEG is too large: each step takes the share of the
    // area that the size allows, and a little less.
    double factor = std::min(1.0, std::sqrt(double(kLogoMaxPixels) / double(pixels)));
    // Each round scales the original again, so blur does not add up. A 4096 x 4096 picture starts
    // at factor 0.707 and becomes 2896 x 2896, just under kLogoMaxPixels.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A side that rounds down to 0 would give a null image, which EncodeJpeg answers with no
        // bytes.
        const int width = std::max(1, int(read.width() * factor));
        const int height = std::max(1, int(read.height() * factor));
        const QImage scaled = factor < 1.0 ? read.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                           : read;
        const QByteArray encoded = EncodeJpeg(scaled);
        if (encoded.isEmpty())
            return false;
        if (encoded.size() <= kLogoMaxJpegBytes) {
            jpeg = encoded;
            picture = scaled;
            return true;
        }
        // The square root turns a ratio of bytes into one of side lengths: 12 MiB against 9 MiB
        // gives 0.866, times 0.9 about 0.78.
        factor *= std::sqrt(double(kLogoMaxJpegBytes) / double(encoded.size())) * 0.9;
    }
    return false;
}
