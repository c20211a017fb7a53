#pragma once
// The report's logo picture: the limits a logo meets wherever it comes from (a picture file chosen in the
// settings, the JPEG a protocol stores) and the making of the JPEG it is stored as.
#include "platform/logolimits.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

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

// Why a picture file is refused as a logo.
enum class LogoRefusal {
    None,          // taken
    Unreadable,    // no regular file, or it cannot be opened or read
    FileTooLarge,  // a picture file of more than kLogoMaxFileBytes
    TooManyPixels, // a picture whose header declares more than kJpegMaxPixels
    NoPicture,     // no picture the program reads (not one, cut short, corrupt)
};

// A picture file read for a logo, and what refused it.
struct TLogoFile {
    LogoRefusal Refusal = LogoRefusal::None;
    qint64 FileBytes = 0; // the file's size (Unreadable: 0)
    QSize Declared;       // the size the picture's header declares, when it was read
    QByteArray Bytes;     // the file's bytes (None)
    QImage Picture;       // the picture (None)
};

// Reads a picture file for a logo as ReadLogoFile and ReadLogoPicture do, and tells which limit refuses
// it: a file over kLogoMaxFileBytes is refused from its size and its header alone (NoPicture when that
// header is no picture's), a picture declaring more than kJpegMaxPixels from its header.
TLogoFile ReadLogo(const QString &path);
