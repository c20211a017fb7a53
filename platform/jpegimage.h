#pragma once
// JPEG pictures through libjpeg: the bytes of a JPEG file to a picture and a picture to JPEG bytes. Used
// wherever the program stores or reads a picture as JPEG (the protocol's logo, saved 3D pictures).
#include <QByteArray>
#include <QImage>

// The largest picture decoded (width x height): a file that claims more is refused from its header,
// before any memory is taken for it or any time spent on it.
inline constexpr qint64 kJpegMaxPixels = 64LL * 1024 * 1024;
// The most scans a progressive picture may have (encoders write about ten).
inline constexpr int kJpegMaxScans = 100;

// Decodes JPEG data. False (image untouched) when the bytes are no complete JPEG picture: not JPEG at
// all, cut short, corrupt, of more scans than kJpegMaxScans, or larger than maxPixels (never more than
// kJpegMaxPixels).
bool DecodeJpeg(const QByteArray &bytes, QImage &image, qint64 maxPixels = kJpegMaxPixels);
// Encodes a picture as baseline JPEG of the given quality (1..100); empty for a null picture.
QByteArray EncodeJpeg(const QImage &image, int quality = 90);
