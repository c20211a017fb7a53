#include "platform/codepage.h"

#include <QList>

#include <iconv.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace cp936 {

namespace {
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The user-defined areas of the code page, which the Windows code page maps to the private-use
// characters from U+E000 on, area after area, row after row (glibc's table has no mapping for them):
// AAA1..AFFE and F8A1..FEFE with trail bytes A1..FE, then A140..A7A0 with trail bytes 40..A0 (7F left out).
struct UserArea {
    unsigned char FirstLead, LastLead, FirstTrail, LastTrail;
    char32_t FirstChar;
    int TrailsPerRow() const { return LastTrail - FirstTrail + 1 - (FirstTrail <= 0x7F && LastTrail >= 0x7F ? 1 : 0); }
    int Size() const { return (LastLead - FirstLead + 1) * TrailsPerRow(); }
};
constexpr UserArea kUserAreas[] = {
    {0xAA, 0xAF, 0xA1, 0xFE, 0xE000},
    {0xF8, 0xFE, 0xA1, 0xFE, 0xE234},
    {0xA1, 0xA7, 0x40, 0xA0, 0xE4C6},
};

// The private-use character of a user-defined double byte, or 0 when the bytes are outside the areas.
char32_t UserAreaChar(unsigned char lead, unsigned char trail)
{
    for (const UserArea &a : kUserAreas) {
        if (lead < a.FirstLead || lead > a.LastLead || trail < a.FirstTrail || trail > a.LastTrail || trail == 0x7F)
            continue;
        const int column = trail - a.FirstTrail - (a.FirstTrail < 0x7F && trail > 0x7F ? 1 : 0);
        return a.FirstChar + char32_t((lead - a.FirstLead) * a.TrailsPerRow() + column);
    }
    return 0;
}

// The double byte of a private-use character of the areas; false for any other character.
bool UserAreaBytes(char32_t ch, char out[2])
{
    for (const UserArea &a : kUserAreas) {
        if (ch < a.FirstChar || ch >= a.FirstChar + char32_t(a.Size()))
            continue;
        const int index = int(ch - a.FirstChar);
        int trail = a.FirstTrail + index % a.TrailsPerRow();
        if (a.FirstTrail < 0x7F && trail >= 0x7F)
            ++trail;
        out[0] = char(a.FirstLead + index / a.TrailsPerRow());
        out[1] = char(trail);
        return true;
    }
    return false;
}

// An iconv descriptor opened on first use: pure ASCII text never needs one.
class Converter {
public:
    Converter(const char *to, const char *from) : To(to), From(from) {}
    ~Converter()
    {
        if (Cd != iconv_t(-1))
            iconv_close(Cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    // Converts one character; false when it has no mapping (or iconv is not available).
    bool Convert(const char *in, size_t inLen, char *out, size_t outSize, size_t &outLen)
    {
        if (!Tried) {
            Tried = true;
            Cd = iconv_open(To, From);
        }
        if (Cd == iconv_t(-1))
            return false;
        char *ip = const_cast<char *>(in);
        char *op = out;
        size_t il = inLen, ol = outSize;
        if (iconv(Cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) {
            iconv(Cd, nullptr, nullptr, nullptr, nullptr);
            return false;
        }
        outLen = size_t(op - out);
        return true;
    }

private:
    const char *To, *From;
    iconv_t Cd = iconv_t(-1);
    bool Tried = false;
};
} // namespace

QByteArray FromUnicode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    Converter conv("CP936", "UTF-32LE");
    for (uint ch : text.toUcs4()) {
        if (ch < 0x80) {
            out.append(char(ch));
            continue;
        }
        char in[4];
        if (UserAreaBytes(char32_t(ch), in)) {
            out.append(in, 2);
            continue;
        }
        const uint32_t v = uint32_t(ch);
        std::memcpy(in, &v, 4);
        char buf[8];
        size_t len = 0;
        if (conv.Convert(in, 4, buf, sizeof buf, len) && len > 0)
            out.append(buf, qsizetype(len));
        else
            out.append('?');
    }
    return out;
}

QString ToUnicode(const char *bytes, int maxLen)
{
    int n = 0;
    while (n < maxLen && bytes[n] != 0)
        ++n;
    QString out;
    out.reserve(n);
    Converter conv("UTF-32LE", "CP936");
    int i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        // A lead byte without a valid trail byte stands alone; the next byte is read on its own.
        const int len = (IsLead(c) && i + 1 < n && IsTrail(static_cast<unsigned char>(bytes[i + 1]))) ? 2 : 1;
        if (len == 2) {
            if (const char32_t u = UserAreaChar(c, static_cast<unsigned char>(bytes[i + 1]))) {
                out.append(QString::fromUcs4(&u, 1));
                i += 2;
                continue;
            }
        }
        char buf[8];
        size_t outLen = 0;
        if (conv.Convert(bytes + i, size_t(len), buf, sizeof buf, outLen) && outLen == 4) {
            uint32_t v;
            std::memcpy(&v, buf, 4);
            const char32_t u = char32_t(v);
            out.append(QString::fromUcs4(&u, 1));
        } else {
            out.append(QChar(u'?'));
        }
        i += len;
    }
    return out;
}

QString ToUnicode(const QByteArray &bytes) { return ToUnicode(bytes.constData(), int(bytes.size())); }

QByteArray Cut(const QByteArray &bytes, int maxBytes)
{
    if (maxBytes <= 0)
        return {};
    if (bytes.size() <= maxBytes)
        return bytes;
    int i = 0;
    while (i < maxBytes) {
        const int len = IsLead(static_cast<unsigned char>(bytes[i])) ? 2 : 1;
        if (i + len > maxBytes)
            break;
        i += len;
    }
    return bytes.left(i);
}

} // namespace cp936
