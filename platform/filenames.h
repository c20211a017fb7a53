#pragma once
// File names kept as the file system's own bytes, also when they are not valid UTF-8 (names copied from
// Windows in code page 936). Such a name becomes a QString whose invalid bytes are the characters
// U+DC80..U+DCFF, one per byte, and goes back to exactly its bytes: open every name from a directory
// listing through FileNameBytes, never through QFile's own encoding. Below every other file unit of
// platform: it calls none of them (only the code page's conversion, for showing a name).
#include <QByteArray>
#include <QString>

// The name's bytes as a QString: valid UTF-8 is decoded, every other byte b becomes U+DC00 + b.
QString FileNameFromBytes(const QByteArray &bytes);
// The bytes of a name made by FileNameFromBytes (or any text: it is encoded in UTF-8).
QByteArray FileNameBytes(const QString &name);
// A name made by FileNameFromBytes as the user reads it: a name that is not UTF-8 is read as code page
// 936 (the system code page of every name copied from Windows); any other name is returned as it is.
// For showing only: open the file through the name itself.
QString FileNameForDisplay(const QString &name);
