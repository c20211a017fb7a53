#pragma once
// 32-bit BMP files: a picture to the bytes of a BMP file as a 32-bit DIB keeps it (BITMAPFILEHEADER,
// BITMAPINFOHEADER of 40 bytes, BI_RGB, no colour table, rows bottom-up with a positive height, every
// pixel B, G, R and a fourth byte 0xFF). Used wherever the program saves a picture as BMP.
#include <QByteArray>
#include <QImage>

// Empty for a null picture.
QByteArray EncodeBmp32(const QImage &image);

inline constexpr int kBmpFileHeaderBytes = 14;
inline constexpr int kBmpInfoHeaderBytes = 40;
