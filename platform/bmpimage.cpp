#include "platform/bmpimage.h"

#include <QtEndian>
#include <cstring>

namespace {
void Put16(char *p, quint16 v) { qToLittleEndian(v, p); }
void Put32(char *p, quint32 v) { qToLittleEndian(v, p); }
} // namespace

QByteArray EncodeBmp32(const QImage &image)
{
    if (image.isNull())
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width(), h = rgb.height();
    const quint32 pixelBytes = quint32(w) * quint32(h) * 4u;
    const quint32 offset = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
    QByteArray out(int(offset + pixelBytes), '\0');
    char *p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, offset + pixelBytes); // file size
    Put32(p + 10, offset);              // where the pixels start
    char *info = p + kBmpFileHeaderBytes;
    Put32(info + 0, kBmpInfoHeaderBytes);
    Put32(info + 4, quint32(w));
    Put32(info + 8, quint32(h)); // positive: the bottom row first
    Put16(info + 12, 1);         // planes
    Put16(info + 14, 32);        // bits per pixel
    Put32(info + 16, 0);         // BI_RGB
    Put32(info + 20, pixelBytes);
    // Resolution, colours used and important stay 0.
    char *pixels = p + offset;
    for (int r = 0; r < h; ++r) {
        const auto *src = reinterpret_cast<const quint32 *>(rgb.constScanLine(h - 1 - r));
        char *dst = pixels + size_t(r) * size_t(w) * 4;
        for (int x = 0; x < w; ++x)
            Put32(dst + 4 * x, src[x] | 0xFF000000u); // B, G, R, 0xFF
    }
    return out;
}
