#pragma once
// JPEG bytes made with libjpeg's own encoder, for tests and benchmarks that need what the program's
// encoder never writes: full-colour sampling, progressive scans, scan scripts of their own.
#include <QByteArray>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>

// libjpeg's encoder over rows handed out one at a time: row(y) is line y, in the colour space and with the
// components given; setup changes the encoder's settings after the defaults and before compressing.
inline QByteArray EncodeJpegRows(int width, int height, int components, J_COLOR_SPACE space,
                                 const std::function<void(jpeg_compress_struct &)> &setup,
                                 const std::function<JSAMPROW(int)> &row)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    if (setup)
        setup(info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = row(int(info.next_scanline));
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// The picture as RGB at the quality given; setup changes the encoder's settings after the defaults (its
// sampling, its scans) and before compressing. A scan script it sets must outlive the call.
inline QByteArray EncodeTestJpeg(const QImage &picture, int quality,
                                 const std::function<void(jpeg_compress_struct &)> &setup = {})
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    return EncodeJpegRows(
        rgb.width(), rgb.height(), 3, JCS_RGB,
        [&](jpeg_compress_struct &info) {
            jpeg_set_quality(&info, quality, TRUE);
            if (setup)
                setup(info);
        },
        [&](int y) { return const_cast<uchar *>(rgb.constScanLine(y)); });
}

// A JPEG of one grey level, written row by row: a picture of any size (beyond what a QImage of it would
// take in memory) in little time and few bytes.
inline QByteArray EncodePlainGreyJpeg(int width, int height, int grey = 128)
{
    std::vector<JSAMPLE> line(static_cast<size_t>(width), static_cast<JSAMPLE>(grey));
    return EncodeJpegRows(width, height, 1, JCS_GRAYSCALE, {}, [&](int) { return line.data(); });
}
