// 32-bit BMP files: headers byte for byte, rows bottom-up, pixels B, G, R, 0xFF.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/bmpimage.h"

TEST(Bmp32, HeadersRowsAndPixels)
{
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.setPixel(0, 0, qRgb(1, 2, 3));    // top left
    picture.setPixel(2, 1, qRgb(250, 9, 8));  // bottom right
    const QByteArray bytes = EncodeBmp32(picture);
    const int pixels = 3 * 2 * 4;
    ASSERT_EQ(bytes.size(), 54 + pixels);
    const unsigned char header[54] = {
        'B', 'M', 54 + pixels, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, // file header
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,                    // size, width, height (positive)
        1, 0, 32, 0, 0, 0, 0, 0, pixels, 0, 0, 0,               // planes, bits, BI_RGB, image size
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};        // resolution, colours
    EXPECT_EQ(bytes.left(54), QByteArray(reinterpret_cast<const char *>(header), 54));
    // The first stored row is the picture's bottom row.
    EXPECT_EQ(bytes.mid(54 + 8, 4), QByteArray("\x08\x09\xFA\xFF", 4));
    EXPECT_EQ(bytes.mid(54 + 12, 4), QByteArray("\x03\x02\x01\xFF", 4));
    // Qt reads it back upright.
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "BMP"));
    EXPECT_EQ(back.pixel(0, 0) & 0xFFFFFFu, 0x010203u);
    EXPECT_EQ(back.pixel(2, 1) & 0xFFFFFFu, 0xFA0908u);
    EXPECT_TRUE(EncodeBmp32(QImage()).isEmpty());
}
