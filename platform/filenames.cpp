/*
 * Converts file names between their raw bytes and QString so that bytes which are not UTF-8 are
 * kept: each such byte becomes a lone low surrogate from U+DC80 to U+DCFF, a code that decoded
 * UTF-8 never yields by itself. The way back turns these escapes into their bytes, and the display
 * form goes through those bytes to read the name as cp936.
 */
#include "platform/filenames.h"

#include "platform/codepage.h"

#include <algorithm>

QString FileNameFromBytes(const QByteArray &bytes)
{
    // Nearly every name is valid UTF-8: Qt's decoder then gives the same text.
    QString valid = QString::fromUtf8(bytes);
    // A name that really holds U+FFFD (EF BF BD) also goes on to the loop, which decodes it to the
    // same character.
    if (!valid.contains(QChar(QChar::ReplacementCharacter)))
        return valid;
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        // The length and smallest value of a well-formed sequence with this first byte.
        int len = 0;
        char32_t value = 0, least = 0;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, value = c & 0x1F, least = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, value = c & 0x0F, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, value = c & 0x07, least = 0x10000;
        // The length test comes first, so a sequence cut off by the end of the name is never read
        // past it.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            value = value << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        ok = ok && value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!ok) {
            // Here c is at least 0x80, so the escape stays in range. Only one byte is used up, and
            // the next is tried as a new start: C4 E3 41 gives U+DCC4, U+DCE3, "A".
            out.append(QChar(char16_t(0xDC00 + c)));
            ++i;
            continue;
        }
        out.append(QString::fromUcs4(&value, 1));
        i += len;
    }
    return out;
}

QString FileNameForDisplay(const QString &name)
{
    const bool escaped = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; });
    if (!escaped)
        return name;
    // The whole name is decoded anew, its valid UTF-8 parts included, so the result is not for
    // opening the file.
    return cp936::ToUnicode(FileNameBytes(name));
}

QByteArray FileNameBytes(const QString &name)
{
    const bool escaped = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; });
    if (!escaped)
        return name.toUtf8();
    QByteArray out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        if (u >= 0xDC80 && u <= 0xDCFF) {
            out.append(char(u - 0xDC00));
            continue;
        }
        // A pair is converted whole and its low half skipped, since that half may look like an
        // escape: U+10080 is D800 DC80.
        qsizetype len = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode()))
            len = 2;
        out.append(name.mid(i, len).toUtf8());
        i += len - 1;
    }
    return out;
}
