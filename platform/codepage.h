#pragma once
// Code page 936 (the system code page of every stored text) to and from QString, through glibc iconv,
// with the Windows code page's mapping of the user-defined areas (AAA1..AFFE, F8A1..FEFE, A140..A7A0) to
// and from the private-use characters U+E000..U+E765, which glibc's table lacks.
#include <QByteArray>
#include <QString>

namespace cp936 {
// Unicode text to CP936 bytes; characters CP936 cannot hold become '?'.
QByteArray FromUnicode(const QString &text);
// CP936 bytes to Unicode text; stops at the first zero byte.
QString ToUnicode(const QByteArray &bytes);
QString ToUnicode(const char *bytes, int maxLen);
// The longest prefix of at most maxBytes bytes that does not split a double-byte character.
QByteArray Cut(const QByteArray &bytes, int maxBytes);
}
