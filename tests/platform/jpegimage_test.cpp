// JPEG pictures that would hold the program are refused from their header or at their first fault, before
// the picture is decoded to its end.
#include "platform/jpegimage.h"
#include "tests/common/testjpeg.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {
QImage Gradient(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x + y) % 256));
    return picture;
}

// The same bytes with the frame header declaring another size.
QByteArray Declaring(QByteArray jpeg, int width, int height)
{
    for (qsizetype i = 0; i + 9 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && (uchar(jpeg[i + 1]) == 0xC0 || uchar(jpeg[i + 1]) == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A progressive JPEG of the picture, in the encoder's usual scans or in one scan per coefficient and
// component (190 scans).
QByteArray Progressive(const QImage &picture, bool scanPerCoefficient)
{
    std::vector<jpeg_scan_info> scans;
    return EncodeTestJpeg(picture, 75, [&](jpeg_compress_struct &info) {
        if (!scanPerCoefficient) {
            jpeg_simple_progression(&info);
            return;
        }
        scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
        for (int c = 0; c < 3; ++c)
            for (int k = 1; k < 64; ++k)
                scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
        info.scan_info = scans.data();
        info.num_scans = int(scans.size());
    });
}
} // namespace

TEST(JpegImage, PicturesThatWouldHoldTheProgramAreRefused)
{
    const QImage picture = Gradient(64, 48);
    const QByteArray jpeg = EncodeJpeg(picture);
    QImage decoded;
    ASSERT_TRUE(DecodeJpeg(jpeg, decoded));
    EXPECT_EQ(decoded.size(), QSize(64, 48));
    // A limit of the caller's, at the picture's size and below it.
    EXPECT_TRUE(DecodeJpeg(jpeg, decoded, 64 * 48));
    EXPECT_FALSE(DecodeJpeg(jpeg, decoded, 64 * 48 - 1));

    // A small file that declares a huge picture: refused from the header.
    EXPECT_FALSE(DecodeJpeg(Declaring(jpeg, 65000, 65000), decoded));
    EXPECT_FALSE(DecodeJpeg(Declaring(jpeg, 8000, 8000), decoded, 4000 * 4000));
    // One within the limits whose data ends long before the picture: refused at the end of the data (a
    // decoding to the end would take the time of a 64 megapixel picture).
    EXPECT_FALSE(DecodeJpeg(Declaring(jpeg, 8192, 8192), decoded));
    EXPECT_FALSE(DecodeJpeg(Declaring(Progressive(picture, false), 8192, 8192), decoded));

    // Progressive pictures: the usual scans are read, one of countless scans is refused.
    ASSERT_TRUE(DecodeJpeg(Progressive(picture, false), decoded));
    EXPECT_EQ(decoded.size(), QSize(64, 48));
    EXPECT_FALSE(DecodeJpeg(Progressive(picture, true), decoded));
    EXPECT_EQ(decoded.size(), QSize(64, 48)) << "a refused picture leaves the image as it was";
}

TEST(JpegImage, ColoursAndGreyComeOutInTheirChannels)
{
    // Red on the left, blue on the right, in full-colour sampling so that no colour bleeds across.
    QImage picture(32, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            picture.setPixel(x, y, x < 16 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QByteArray colour = EncodeTestJpeg(picture, 95, [](jpeg_compress_struct &info) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    });
    const QByteArray grey = EncodeTestJpeg(picture, 95, [](jpeg_compress_struct &info) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    });
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
               std::abs(qBlue(a) - qBlue(b)) <= 8 && qAlpha(a) == 255;
    };
    QImage decoded;
    ASSERT_TRUE(DecodeJpeg(colour, decoded));
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    EXPECT_TRUE(near(decoded.pixel(4, 8), qRgb(255, 0, 0))) << std::hex << decoded.pixel(4, 8);
    EXPECT_TRUE(near(decoded.pixel(28, 8), qRgb(0, 0, 255))) << std::hex << decoded.pixel(28, 8);
    // A grey picture: the same value in every channel (red's and blue's luminance).
    ASSERT_TRUE(DecodeJpeg(grey, decoded));
    const QRgb left = decoded.pixel(4, 8), right = decoded.pixel(28, 8);
    EXPECT_TRUE(near(left, qRgb(qRed(left), qRed(left), qRed(left))) && std::abs(qRed(left) - 76) <= 8)
        << std::hex << left;
    EXPECT_TRUE(near(right, qRgb(qRed(right), qRed(right), qRed(right))) && std::abs(qRed(right) - 29) <= 8)
        << std::hex << right;
}
