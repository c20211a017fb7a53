#include "platform/jpegimage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {
// libjpeg reports errors through error_exit, which must not return: it jumps back to the call's start.
// The functions that set the jump point hold only plain C data, so that nothing is skipped by the jump.
struct JpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->Jump, 1);
}

// Trace messages are dropped. A warning (a file cut short, corrupt data the library would skip) ends the
// decoding at once: such a picture is refused anyway, and a small file that declares a large picture would
// otherwise be decoded to its end on invented data.
void JpegMessage(j_common_ptr info, int level)
{
    if (level < 0)
        std::longjmp(reinterpret_cast<JpegError *>(info->err)->Jump, 1);
}

// A progressive picture is decoded scan by scan over the whole picture; a file of countless tiny scans
// would hold the program. Called by the library while it reads the scans.
void JpegProgress(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kJpegMaxScans)
        std::longjmp(reinterpret_cast<JpegError *>(info->err)->Jump, 1);
}

// A colour or grey picture is decoded straight into the pixels of a QImage of QImage::Format_RGB32 (the
// 32-bit word 0xffRRGGBB: blue, green, red, alpha in memory on a little-endian machine), so that the
// image takes the decoded buffer as it is; a CMYK picture as its four inks, converted after.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32Order = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE kRgb32Order = JCS_EXT_ARGB;
#endif

struct RawPicture {
    unsigned char *Pixels = nullptr; // malloc'ed, Width x Height x Components (4)
    int Width = 0, Height = 0, Components = 0;
    bool Cmyk = false, AdobeInverted = false;
};

bool DecodeRaw(const unsigned char *data, unsigned long size, qint64 maxPixels, RawPicture *out)
{
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress{};
    unsigned char *volatile pixels = nullptr;
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JpegErrorExit;
    error.Manager.emit_message = JpegMessage;
    progress.progress_monitor = JpegProgress;
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        return false;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, data, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : kRgb32Order;
    if (qint64(info.image_width) * qint64(info.image_height) > maxPixels || info.image_width == 0 ||
        info.image_height == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * size_t(info.output_components);
    pixels = static_cast<unsigned char *>(std::malloc(stride * info.output_height));
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    const bool clean = error.Manager.num_warnings == 0 && info.input_scan_number <= kJpegMaxScans;
    out->Width = int(info.output_width);
    out->Height = int(info.output_height);
    out->Components = info.output_components;
    out->Cmyk = cmyk;
    out->AdobeInverted = info.saw_Adobe_marker;
    jpeg_destroy_decompress(&info);
    if (!clean) {
        std::free(pixels);
        return false;
    }
    out->Pixels = pixels;
    return true;
}

bool EncodeRaw(const unsigned char *rgb, int width, int height, int quality, unsigned char **out,
               unsigned long *outSize)
{
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JpegErrorExit;
    error.Manager.emit_message = JpegMessage;
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(rgb + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}
} // namespace

bool DecodeJpeg(const QByteArray &bytes, QImage &image, qint64 maxPixels)
{
    if (bytes.size() < 4)
        return false;
    RawPicture raw;
    if (!DecodeRaw(reinterpret_cast<const unsigned char *>(bytes.constData()), (unsigned long)bytes.size(),
                   std::min(maxPixels, kJpegMaxPixels), &raw))
        return false;
    if (!raw.Cmyk) {
        // The decoded pixels are the image's own: it frees them when its last copy goes.
        QImage picture(raw.Pixels, raw.Width, raw.Height, qsizetype(raw.Width) * 4, QImage::Format_RGB32,
                       [](void *pixels) { std::free(pixels); }, raw.Pixels);
        if (picture.isNull()) {
            std::free(raw.Pixels);
            return false;
        }
        image = picture;
        return true;
    }
    QImage picture(raw.Width, raw.Height, QImage::Format_RGB32);
    if (picture.isNull()) {
        std::free(raw.Pixels);
        return false;
    }
    for (int y = 0; y < raw.Height; ++y) {
        const unsigned char *src = raw.Pixels + size_t(y) * size_t(raw.Width) * size_t(raw.Components);
        auto *dst = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < raw.Width; ++x, src += raw.Components) {
            // Adobe writes CMYK inverted; ink k darkens every channel.
            int c = src[0], m = src[1], ye = src[2], k = src[3];
            if (!raw.AdobeInverted) {
                c = 255 - c;
                m = 255 - m;
                ye = 255 - ye;
                k = 255 - k;
            }
            dst[x] = qRgb(c * k / 255, m * k / 255, ye * k / 255);
        }
    }
    std::free(raw.Pixels);
    image = picture;
    return true;
}

QByteArray EncodeJpeg(const QImage &image, int quality)
{
    if (image.isNull())
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // Scan lines of a QImage are padded to 4 bytes: hand libjpeg a packed copy.
    QByteArray packed;
    packed.resize(qsizetype(rgb.width()) * 3 * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(packed.data() + qsizetype(y) * rgb.width() * 3, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const bool ok = EncodeRaw(reinterpret_cast<const unsigned char *>(packed.constData()), rgb.width(), rgb.height(),
                              qBound(1, quality, 100), &out, &size);
    QByteArray bytes;
    if (ok && out)
        bytes = QByteArray(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}
