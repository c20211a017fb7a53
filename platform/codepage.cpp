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
