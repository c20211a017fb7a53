#pragma once
// The report's logo picture: the limits a logo meets wherever it comes from (a picture file chosen in the
// settings, the JPEG a protocol stores) and the making of the JPEG it is stored as.
#include "platform/logolimits.h"

#include <QByteArray>
#include <QString>

class QImage;

// Reads a picture file for a logo: only a regular file of at most kLogoMaxFileBytes. False when it cannot.
bool ReadLogoFile(const QString &path, QByteArray &bytes);
// The picture of a file's bytes, within the decoding limits: JPEG data through DecodeJpeg (at most
// kJpegMaxPixels, its scans bounded; JPEG data it refuses is no picture), another kind through Qt's readers
// when its header declares at most kJpegMaxPixels. False when the bytes are no such picture.
bool ReadLogoPicture(const QByteArray &file, QImage &picture);
// The JPEG bytes a picture file is stored as a logo: a JPEG within both limits gives its own bytes
// unchanged; a larger picture, or another kind, is scaled down as needed and encoded until it fits.
// picture: the logo as stored. False when the bytes are no picture (ReadLogoPicture).
bool MakeLogoJpeg(const QByteArray &file, QByteArray &jpeg, QImage &picture);
