#include "platform/codepage.h"

#include <QList>
#include <iconv.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace cp936 {

namespace {
bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
}

QByteArray FromUnicode(const QString &text)
{
    QByteArray out;
    iconv_t cd = iconv_open("CP936", "UTF-32LE");
    if (cd == (iconv_t)-1)
        return text.toLatin1();
    const auto ucs = text.toUcs4();
    for (uint ch : ucs) {
        if (ch < 0x80) {
            out.append(char(ch));
            continue;
        }
        char in[4];
        uint32_t v = ch;
        std::memcpy(in, &v, 4);
        char buf[8];
        char *ip = in, *op = buf;
        size_t il = 4, ol = sizeof buf;
        if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.append('?');
        } else {
            out.append(buf, int(op - buf));
        }
    }
    iconv_close(cd);
    return out;
}

QString ToUnicode(const char *bytes, int maxLen)
{
    int n = 0;
    while (n < maxLen && bytes[n] != 0)
        ++n;
    QString out;
    iconv_t cd = iconv_open("UTF-32LE", "CP936");
    if (cd == (iconv_t)-1)
        return QString::fromLatin1(bytes, n);
    int i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        const int len = (IsLead(c) && i + 1 < n) ? 2 : 1;
        char *ip = const_cast<char *>(bytes + i);
        size_t il = size_t(len);
        char buf[8];
        char *op = buf;
        size_t ol = sizeof buf;
        if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 || op - buf < 4) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out.append(QChar('?'));
        } else {
            uint32_t v;
            std::memcpy(&v, buf, 4);
            out.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&v), 1));
        }
        i += len;
    }
    iconv_close(cd);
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
