#include "reports/protocolfile.h"

#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cstring>
#include <memory>
#include <mutex>

using K = TProtocolFieldKind;

const std::array<TProtocolField, kProtocolFieldCount> ProtocolFields = {{
    {"LPUN", "stLPUN", K::Static},
    {"LPUO", "stLPUO", K::Static},
    {"LPUA", "stLPUA", K::Static},
    {"FIO", "edFIO", K::UnicodeEdit},
    {"ADDR", "edADDR", K::UnicodeEdit},
    {"POL", "edPOL", K::UnicodeEdit},
    {"CODE", "stCODE", K::Static},
    {"AGE", "stAGE", K::Static},
    {"WES", "edWES", K::Edit},
    {"CICL", "stCICL", K::Menu},
    {"GORM", "edGORM", K::UnicodeEdit},
    {"PORAZH", "edPORAZH", K::UnicodeEdit},
    {"OIE_L", "stOIE_L", K::Menu},
    {"OIE_R", "stOIE_R", K::Menu},
    {"SMZH_L", "stSMZH_L", K::Menu},
    {"SMZH_R", "stSMZH_R", K::Menu},
    {"ZMS_L", "stZMS_L", K::Menu},
    {"ZMS_R", "stZMS_R", K::Menu},
    {"KMZH_L", "stKMZH_L", K::Menu},
    {"KMZH_R", "stKMZH_R", K::Menu},
    {"S_L", "edS_L", K::UnicodeEdit},
    {"S_R", "edS_R", K::UnicodeEdit},
    {"K_L", "stK_L", K::Menu},
    {"K_R", "stK_R", K::Menu},
    {"R_L", "edR_L", K::UnicodeEdit},
    {"R_R", "edR_R", K::UnicodeEdit},
    {"F_L", "stF_L", K::Menu},
    {"F_R", "stF_R", K::Menu},
    {"KWO_L", "stKWO_L", K::Menu},
    {"KWO_R", "stKWO_R", K::Menu},
    {"VES_L", "stVES_L", K::Menu},
    {"VES_R", "stVES_R", K::Menu},
    {"OTIPK_L", "stOTIPK_L", K::Menu},
    {"OTIPK_R", "stOTIPK_R", K::Menu},
    {"SE1_L", "stSE1_L", K::Static},
    {"SE1_R", "stSE1_R", K::Static},
    {"SE2_L", "stSE2_L", K::Static},
    {"SE2_R", "stSE2_R", K::Static},
    {"SE_L", "stSE_L", K::Static},
    {"SE_R", "stSE_R", K::Static},
    {"SRE1", "stSRE1", K::Static},
    {"SRE2", "stSRE2", K::Static},
    {"SRE0", "stSRE0", K::Static},
    {"RG1", "stRG1", K::Static},
    {"RG2", "stRG2", K::Static},
    {"RG0", "stRG0", K::Static},
    {"FE_L", "stFE_L", K::Static},
    {"FE_R", "stFE_R", K::Static},
    {"VE_L", "stVE_L", K::Static},
    {"VE_R", "stVE_R", K::Static},
    {"ZAKL", "stZAKL", K::Menu},
    {"TIP_L", "stTIP_L", K::Menu},
    {"VE_GRANITSI_L", "stVE_GRANITSI_L", K::Menu},
    {"VE_ZAKL_L", "stVE_ZAKL_L", K::Static},
    {"ZAKL_L", "edZAKL_L", K::UnicodeEdit},
    {"TIP_R", "stTIP_R", K::Menu},
    {"VE_GRANITSI_R", "stVE_GRANITSI_R", K::Menu},
    {"VE_ZAKL_R", "stVE_ZAKL_R", K::Static},
    {"ZAKL_R", "edZAKL_R", K::UnicodeEdit},
    {"BAL", "stBAL", K::Menu},
    {"BIEIM_KATEG", "stBIEIM_KATEG", K::Static},
    {"BIEIM_DIAGNOZ_S", "stBIEIM_DIAGNOZ_S", K::Menu},
    {"BIEIM_DIAGNOZ_T", "edBIEIM_DIAGNOZ_T", K::UnicodeEdit},
    {"RECOM_S", "stRECOM_S", K::Menu},
    {"RECOM_T", "edRECOM_T", K::UnicodeEdit},
    {"DATE", "stDATE", K::Static},
    {"DOCTOR", "stDOCTOR", K::Static},
    {"FE_RZ", "stFE_RZ", K::Static},
    {"RAST", "stRAST", K::Static},
}};

int ProtocolFieldIndex(const QString &field)
{
    for (int i = 0; i < kProtocolFieldCount; ++i)
        if (field == QLatin1String(ProtocolFields[size_t(i)].Field))
            return i;
    return -1;
}

namespace {
// ---- code page 936 for libxml2: the name "gb2312" (and "GBK") stands for the Windows code page both ways,
// so older files with GBK characters read and every character of the code page is written as itself.

// Length of the UTF-8 sequence a lead byte starts (0 for a byte no sequence starts with).
int Utf8Length(unsigned char c)
{
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// The loop of writing: ASCII bytes pass as they are, every other character goes through convert,
// which returns how many input bytes it took (0: the character is not whole in this chunk, it comes with
// the next one; -1: it has no form in the other encoding) with the output bytes in bytes.
template <class Convert>
int ConvertChunk(unsigned char *out, int *outlen, const unsigned char *in, int *inlen, Convert convert)
{
    if (!in || !inlen || !out || !outlen) {
        if (outlen)
            *outlen = 0;
        if (inlen)
            *inlen = 0;
        return 0;
    }
    int i = 0, o = 0;
    const int n = *inlen, room = *outlen;
    int result = 0;
    while (i < n) {
        const unsigned char c = in[i];
        if (c < 0x80) {
            if (o + 1 > room)
                break;
            out[o++] = c;
            ++i;
            continue;
        }
        QByteArray bytes;
        const int len = convert(in + i, n - i, bytes);
        if (len < 0) {
            result = -2;
            break;
        }
        if (len == 0)
            break;
        if (o + bytes.size() > room)
            break;
        std::memcpy(out + o, bytes.constData(), size_t(bytes.size()));
        o += int(bytes.size());
        i += len;
    }
    *inlen = i;
    *outlen = o;
    return result < 0 ? result : o;
}

// Code page 936 to Unicode, every byte and double byte at once, from the program's own converter: 0 where
// the bytes are no character. Index: a single byte 0x80..0xFF as it is, a double byte as lead * 256 + trail.
const std::vector<char32_t> &Cp936Table()
{
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> t(0x10000, 0);
        // All double bytes of valid lead and trail in one run of the converter, then the two single bytes
        // no character starts with a lead of (0x80, 0xFF): each gives one character, '?' when it has none.
        QByteArray all;
        std::vector<int> index;
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F) {
                    all.append(char(lead)).append(char(trail));
                    index.push_back(lead * 256 + trail);
                }
        for (int single : {0x80, 0xFF}) {
            all.append(char(single));
            index.push_back(single);
        }
        const QList<uint> chars = cp936::ToUnicode(all).toUcs4();
        if (chars.size() != qsizetype(index.size()))
            return t; // the converter is not available: nothing above ASCII reads
        for (size_t i = 0; i < index.size(); ++i)
            if (chars[qsizetype(i)] != '?')
                t[size_t(index[i])] = char32_t(chars[qsizetype(i)]);
        return t;
    }();
    return table;
}

// Decodes code page 936 into UTF-8 from `in`, written at `out` (`room` bytes); false at bytes that are no
// character (a lead byte without its trail byte, a byte the code page does not map). `taken` is how many
// bytes were read and `written` how many were written: a lead byte at the end stays unread when `more`
// (its trail comes with the next chunk), and so does the rest from the first character there is no room
// for (a byte gives at most three bytes of UTF-8).
bool Cp936ToUtf8(const unsigned char *in, qsizetype n, bool more, char *out, qsizetype room, qsizetype &written,
                 qsizetype &taken)
{
    const std::vector<char32_t> &table = Cp936Table();
    char *o = out;
    char *const end = out + room;
    qsizetype i = 0;
    bool ok = true;
    while (i < n) {
        const unsigned char c = in[i];
        if (c < 0x80) {
            if (o == end)
                break;
            *o++ = char(c);
            ++i;
            continue;
        }
        char32_t ch = table[c];
        qsizetype len = 1;
        if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 >= n) {
                ok = more;
                break;
            }
            ch = table[size_t(c) * 256 + in[i + 1]];
            len = 2;
        }
        if (ch == 0) {
            ok = false;
            break;
        }
        if (end - o < (ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4))
            break;
        if (ch < 0x800) {
            *o++ = char(0xC0 | (ch >> 6));
        } else if (ch < 0x10000) {
            *o++ = char(0xE0 | (ch >> 12));
            *o++ = char(0x80 | ((ch >> 6) & 0x3F));
        } else {
            *o++ = char(0xF0 | (ch >> 18));
            *o++ = char(0x80 | ((ch >> 12) & 0x3F));
            *o++ = char(0x80 | ((ch >> 6) & 0x3F));
        }
        *o++ = char(0x80 | (ch & 0x3F));
        i += len;
    }
    taken = i;
    written = o - out;
    return ok;
}

int Cp936Input(unsigned char *out, int *outlen, const unsigned char *in, int *inlen)
{
    if (!in || !inlen || !out || !outlen) {
        if (outlen)
            *outlen = 0;
        if (inlen)
            *inlen = 0;
        return 0;
    }
    // At most a third of the room in input bytes: a byte gives at most three bytes of UTF-8.
    const qsizetype n = std::min<qsizetype>(*inlen, *outlen / 3);
    qsizetype taken = 0, written = 0;
    const bool ok = Cp936ToUtf8(in, n, true, reinterpret_cast<char *>(out), *outlen, written, taken);
    *inlen = int(taken);
    *outlen = int(written);
    return ok ? int(written) : -2;
}

int Cp936Output(unsigned char *out, int *outlen, const unsigned char *in, int *inlen)
{
    return ConvertChunk(out, outlen, in, inlen, [](const unsigned char *at, int available, QByteArray &bytes) {
        const int len = Utf8Length(at[0]);
        if (len == 0)
            return -1;
        if (len > available)
            return 0;
        bytes = cp936::FromUnicode(QString::fromUtf8(reinterpret_cast<const char *>(at), len));
        if (bytes == "?" || bytes.isEmpty())
            return -1; // libxml2 writes the character as a character reference
        return len;
    });
}

void SilentXmlError(void *, const char *, ...) {}

void InitXml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // A new handler is registered by its creation; registered handlers are found by their upper-case
        // names before iconv is asked.
        xmlNewCharEncodingHandler("GB2312", Cp936Input, Cp936Output);
        xmlNewCharEncodingHandler("GBK", Cp936Input, Cp936Output);
        // The library's own messages (encoding errors of a bad file) would go to standard error; a bad
        // file is reported to the user by the caller.
        xmlSetGenericErrorFunc(nullptr, SilentXmlError);
    });
}

bool IsUtf8Name(const QString &encoding)
{
    const QString e = encoding.trimmed().toUpper();
    return e == QLatin1String("UTF-8") || e == QLatin1String("UTF8");
}

// Characters XML 1.0 cannot hold (control characters other than tab, line feed and carriage return, the
// non-characters U+FFFE and U+FFFF) are left out: the file must read back.
QString XmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const ushort u = ch.unicode();
        if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF)
            continue;
        out.append(ch);
    }
    return out;
}

struct WriterDeleter {
    void operator()(xmlTextWriter *w) const { xmlFreeTextWriter(w); }
};
struct BufferDeleter {
    void operator()(xmlBuffer *b) const { xmlBufferFree(b); }
};
struct DocDeleter {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

const xmlChar *X(const QByteArray &b) { return reinterpret_cast<const xmlChar *>(b.constData()); }
} // namespace

QByteArray WriteProtocolXml(const TProtocolDocument &doc)
{
    InitXml();
    const QString encoding = doc.Encoding.isEmpty() ? QString::fromLatin1(kNewProtocolEncoding) : doc.Encoding;
    const QByteArray encodingName = encoding.toLatin1();
    xmlCharEncodingHandler *encoder = nullptr;
    if (!IsUtf8Name(encoding)) {
        encoder = xmlFindCharEncodingHandler(encodingName.constData());
        if (!encoder)
            throw EOSError(QStringLiteral("Unknown encoding %1.").arg(encoding));
    }
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    xmlOutputBuffer *out = buffer ? xmlOutputBufferCreateBuffer(buffer.get(), encoder) : nullptr;
    if (!out) {
        if (encoder)
            xmlCharEncCloseFunc(encoder);
        throw EOSError(QStringLiteral("Out of memory."));
    }
    {
        std::unique_ptr<xmlTextWriter, WriterDeleter> writer(xmlNewTextWriter(out));
        if (!writer) {
            xmlOutputBufferClose(out);
            throw EOSError(QStringLiteral("Out of memory."));
        }
        xmlTextWriter *w = writer.get();
        bool ok = true;
        auto raw = [&](const char *text) { ok = ok && xmlTextWriterWriteRaw(w, BAD_CAST text) >= 0; };
        // The declaration and the line layout are written as they stand, so that every line ends in CR LF
        // (the writer's own indentation would end lines in LF) and the bytes pass through the encoder.
        const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"" + encodingName + "\" standalone=\"no\"?>\r\n";
        raw(declaration.constData());
        ok = ok && xmlTextWriterStartElement(w, BAD_CAST "protocol") >= 0;
        auto element = [&](const char *name, const QString &text) {
            raw("\r\n  ");
            const QByteArray utf8 = XmlSafe(text).toUtf8();
            ok = ok && xmlTextWriterWriteElement(w, BAD_CAST name, X(utf8)) >= 0;
        };
        for (int i = 0; i < kProtocolFieldCount; ++i)
            element(ProtocolFields[size_t(i)].Element, doc.Values[size_t(i)]);
        if (!doc.LogoJpeg.isEmpty())
            element("LOGO", QString::fromLatin1(doc.LogoJpeg.toBase64()));
        else if (!doc.LogoText.isEmpty())
            element("LOGO", doc.LogoText);
        raw("\r\n");
        ok = ok && xmlTextWriterEndElement(w) >= 0;
        raw("\r\n");
        ok = ok && xmlTextWriterFlush(w) >= 0;
        if (!ok)
            throw EOSError(QStringLiteral("The protocol cannot be written in the encoding %1.").arg(encoding));
    } // freeing the writer closes the output buffer, which flushes the encoder into the buffer
    return QByteArray(reinterpret_cast<const char *>(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
}

namespace {
// ---- the look over the bytes before parsing

bool StartsWith(const QByteArray &b, qsizetype at, const char *text)
{
    const qsizetype n = qsizetype(std::strlen(text));
    return at + n <= b.size() && std::memcmp(b.constData() + at, text, size_t(n)) == 0;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// How many bytes from the start are ASCII (below 0x80): eight at a time, then one by one.
qsizetype AsciiLength(const unsigned char *b, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, b + i, sizeof word);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (i < n && b[i] < 0x80)
        ++i;
    return i;
}

// Where the next of the text starts at or after from, or the size when there is none.
qsizetype Find(const QByteArray &b, const char *text, qsizetype from)
{
    const qsizetype at = b.indexOf(text, from);
    return at < 0 ? b.size() : at;
}

// Past the quoted literal that starts at i (the quote itself), or the size when it is not closed.
qsizetype PastLiteral(const QByteArray &b, qsizetype i)
{
    const qsizetype end = b.indexOf(b[i], i + 1);
    return end < 0 ? b.size() : end + 1;
}

// The encoding the declaration names; empty when there is none. False when the declaration names one in
// a way this look cannot tell (the library would then read another name than this one).
bool DeclaredEncoding(const QByteArray &b, QByteArray &name)
{
    name.clear();
    const qsizetype start = StartsWith(b, 0, "\xEF\xBB\xBF") ? 3 : 0;
    if (!StartsWith(b, start, "<?xml"))
        return true;
    const qsizetype end = Find(b, "?>", start);
    const qsizetype at = b.left(end).indexOf("encoding", start);
    if (at < 0)
        return true;
    qsizetype i = at + 8;
    while (i < end && IsXmlSpace(b[i]))
        ++i;
    if (i >= end || b[i] != '=')
        return false;
    ++i;
    while (i < end && IsXmlSpace(b[i]))
        ++i;
    if (i >= end || (b[i] != '"' && b[i] != '\''))
        return false;
    const qsizetype close = b.indexOf(b[i], i + 1);
    if (close < 0 || close > end)
        return false;
    name = b.mid(i + 1, close - i - 1);
    return true;
}

bool IsUtf8Label(const QByteArray &name)
{
    const QByteArray n = name.toUpper();
    return name.isEmpty() || n == "UTF-8" || n == "UTF8";
}

// Whether a name may name an encoding at all: the declaration's grammar (a letter, then letters, digits,
// '.', '_' and '-') and at most 40 characters, the longest registered charset name. Other names are never
// handed to the converters, which would try to make sense of them.
bool IsEncodingName(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')))
            return false;
    }
    return true;
}

bool IsCp936Label(const QByteArray &upper) { return upper == "GB2312" || upper == "GBK"; }

// The text every encoding a protocol may be written in reads as it stands: the printable ASCII characters
// but backslash and tilde (two code pages put the yen sign and the overline there; neither is markup), tab,
// line feed, carriage return, and last escape, alone (where an escape sequence may start, it is not whole).
// Stateful encodings (escape sequences, UTF-7) and ones whose units are wider than a byte read it otherwise.
QByteArray AsciiProbeText()
{
    QByteArray text;
    for (char c = 0x20; c < 0x7F; ++c)
        if (c != '\\' && c != '~')
            text.append(c);
    return text + "\t\n\r\x1B";
}

struct XmlFreeDeleter {
    void operator()(xmlChar *p) const { xmlFree(p); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFreeDeleter>;

// Converts all of `bytes` into UTF-8 through the handler: the converter's own buffer is handed over as it
// is (`text`, its bytes `utf8` reads in place), no copy. False when any byte is no character of it or the
// text ends inside a character.
bool ConvertToUtf8(xmlCharEncodingHandler *handler, const QByteArray &bytes, XmlText &text, QByteArray &utf8)
{
    text.reset();
    utf8.clear();
    if (bytes.isEmpty())
        return true;
    // The converter reads the bytes where they lie (a buffer over them moves its start as it reads).
    xmlBuffer *in = xmlBufferCreateStatic(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
    xmlBuffer *out = xmlBufferCreateSize(size_t(bytes.size()) * 2 + 64);
    bool ok = in && out;
    if (out) // one block from its start, which the caller frees
        xmlBufferSetAllocationScheme(out, XML_BUFFER_ALLOC_EXACT);
    while (ok && xmlBufferLength(in) > 0) {
        const int before = xmlBufferLength(in);
        // Below 0: bytes that are no character; no progress: a character cut off at the end.
        ok = xmlCharEncInFunc(handler, out, in) >= 0 && xmlBufferLength(in) < before;
    }
    if (ok) {
        const int length = xmlBufferLength(out);
        text.reset(xmlBufferDetach(out));
        ok = text != nullptr;
        if (ok)
            utf8 = QByteArray::fromRawData(reinterpret_cast<const char *>(text.get()), length);
    }
    if (in)
        xmlBufferFree(in);
    if (out)
        xmlBufferFree(out);
    return ok;
}

// Whether a protocol may be written in the encoding: the probe text reads through its converter as it
// stands. One converter per name and answer, both answers kept (the names come from files: the cache
// holds at most 256 names, others are probed each time, in the time of opening one converter).
bool AsciiTransparent(const QByteArray &encoding)
{
    if (IsUtf8Label(encoding))
        return true;
    if (!IsEncodingName(encoding))
        return false;
    static std::mutex lock;
    static QHash<QByteArray, bool> known;
    const QByteArray key = encoding.toUpper();
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto it = known.constFind(key);
        if (it != known.constEnd())
            return *it;
    }
    bool transparent = false;
    if (xmlCharEncodingHandler *handler = xmlFindCharEncodingHandler(encoding.constData())) {
        const QByteArray probe = AsciiProbeText();
        XmlText text;
        QByteArray read;
        transparent = ConvertToUtf8(handler, probe, text, read) && read == probe;
        xmlCharEncCloseFunc(handler);
    }
    const std::lock_guard<std::mutex> guard(lock);
    if (known.size() < 256)
        known.insert(key, transparent);
    return transparent;
}

// Longest character data of one text the XML library takes without lifting its limits.
constexpr qsizetype kXmlTextLimit = XML_MAX_TEXT_LENGTH;

// The markup of UTF-8 text, looked over as the parser meets it. A text (the character data between two
// pieces of markup, CDATA sections included) longer than the library's limit is refused, unless it is the
// text of a LOGO element: then longLogo is set and the library's limits are lifted for the parse.
bool MarkupWithinLimits(const QByteArray &b, bool &longLogo)
{
    longLogo = false;
    const qsizetype n = b.size();
    int nodes = 0;
    auto node = [&] { return ++nodes <= kProtocolMaxNodes; };
    qsizetype run = 0; // bytes of the text the library is building
    bool inLogo = false;
    auto endText = [&] {
        const bool over = run > kXmlTextLimit;
        run = 0;
        if (over && inLogo)
            longLogo = true;
        return !over || inLogo;
    };
    qsizetype i = 0;
    while (i < n) {
        const char c = b[i];
        if (c == '&') {
            // A reference to an entity of the document's own becomes a node; the five predefined ones
            // and character references are text (a character at most four bytes).
            ++i;
            if (i < n && b[i] == '#') {
                run += 4;
            } else if (StartsWith(b, i, "amp;") || StartsWith(b, i, "lt;") || StartsWith(b, i, "gt;") ||
                       StartsWith(b, i, "quot;") || StartsWith(b, i, "apos;")) {
                run += 1;
            } else if (i < n) {
                if (!endText() || !node())
                    return false;
            }
            continue;
        }
        if (c != '<') {
            // Plain text up to the next markup or reference.
            const char *const data = b.constData();
            qsizetype j = i + 1;
            while (j < n && data[j] != '<' && data[j] != '&')
                ++j;
            run += j - i;
            i = j;
            continue;
        }
        if (StartsWith(b, i, "<![CDATA[")) {
            // Read as text of the element (CDATA sections are merged into its text).
            const qsizetype end = Find(b, "]]>", i + 9);
            run += end - (i + 9);
            i = end + 3;
            if (!node())
                return false;
            continue;
        }
        if (!endText())
            return false;
        if (StartsWith(b, i, "<!--")) {
            i = Find(b, "-->", i + 4) + 3;
            if (!node())
                return false;
        } else if (StartsWith(b, i, "<?")) {
            i = Find(b, "?>", i + 2) + 2;
            if (!node())
                return false;
        } else if (StartsWith(b, i, "<!")) {
            // A declaration: the document type (its internal subset's declarations follow one by one),
            // an element type, a notation, an entity or an attribute list.
            if (!node() || StartsWith(b, i, "<!ATTLIST"))
                return false;
            const bool doctype = StartsWith(b, i, "<!DOCTYPE");
            if (StartsWith(b, i, "<!ENTITY")) {
                qsizetype j = i + 8;
                while (j < n && IsXmlSpace(b[j]))
                    ++j;
                if (j < n && b[j] == '%')
                    ++j;
                while (j < n && IsXmlSpace(b[j]))
                    ++j;
                while (j < n && !IsXmlSpace(b[j]) && b[j] != '"' && b[j] != '\'')
                    ++j;
                while (j < n && IsXmlSpace(b[j]))
                    ++j;
                if (j < n && (b[j] == '"' || b[j] == '\''))
                    return false; // an internal entity: its text would be parsed where it is used
            }
            qsizetype j = i + 2;
            while (j < n && b[j] != '>' && !(doctype && b[j] == '[')) {
                if (b[j] == '"' || b[j] == '\'')
                    j = PastLiteral(b, j);
                else
                    ++j;
            }
            i = j + 1;
        } else if (StartsWith(b, i, "</")) {
            i = Find(b, ">", i + 2) + 1;
            inLogo = false;
        } else {
            // A start tag: every attribute has its '='; values are skipped whole ('>' may stand in them).
            if (!node())
                return false;
            qsizetype j = i + 1;
            while (j < n && !IsXmlSpace(b[j]) && b[j] != '>' && b[j] != '/' && b[j] != '<')
                ++j;
            const QByteArray name = b.mid(i + 1, j - i - 1);
            inLogo = name == "LOGO" || name.endsWith(":LOGO");
            int attributes = 0;
            while (j < n && b[j] != '>' && b[j] != '<') {
                if (b[j] != '=') {
                    ++j;
                    continue;
                }
                if (++attributes > kProtocolMaxAttributes)
                    return false;
                ++j;
                while (j < n && IsXmlSpace(b[j]))
                    ++j;
                if (j < n && (b[j] == '"' || b[j] == '\''))
                    j = PastLiteral(b, j);
            }
            // An empty element holds no text.
            if (j > i + 1 && j < n && b[j] == '>' && b[j - 1] == '/')
                inLogo = false;
            i = j < n && b[j] == '<' ? j : j + 1;
        }
    }
    return endText();
}

// The document decoded whole into UTF-8, its declared encoding, and whether its markup stays within the
// limits (see ProtocolMarkupAcceptable). False when it does not decode whole.
struct TDecoded {
    XmlText Converted; // the converter's buffer, when Utf8 reads it in place
    QByteArray Utf8;
    QByteArray Declared;
    bool LongLogo = false;
};
bool DecodeDocument(const QByteArray &bytes, TDecoded &out)
{
    InitXml();
    if (bytes.size() > kProtocolMaxBytes)
        return false;
    auto at = [&](int k) { return k < bytes.size() ? (unsigned char)bytes[k] : 0x100; };
    // UTF-16, with a byte order mark or starting with '<': the parser would read it so whatever the
    // declaration says; a declaration that names another encoding is refused.
    const bool le = (at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0x3C && at(1) == 0 && at(2) == 0x3F && at(3) == 0);
    const bool be = (at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == 0x3C && at(2) == 0 && at(3) == 0x3F);
    // The four-byte forms and EBCDIC are not read; no protocol is written in them.
    const bool wide = at(0) == 0 || at(1) == 0 || at(2) == 0 || at(3) == 0;
    const bool ebcdic = at(0) == 0x4C && at(1) == 0x6F && at(2) == 0xA7 && at(3) == 0x94;
    if (!le && !be && (wide || ebcdic))
        return false;
    if (le || be) {
        QStringDecoder decoder(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        out.Utf8 = QString(decoder(bytes)).toUtf8();
        if (decoder.hasError() || !DeclaredEncoding(out.Utf8, out.Declared))
            return false;
        const QByteArray upper = out.Declared.toUpper();
        if (!out.Declared.isEmpty() && upper != "UTF-16" && upper != "UTF16" && upper != (le ? "UTF-16LE" : "UTF-16BE"))
            return false;
        return true;
    }
    if (!DeclaredEncoding(bytes, out.Declared))
        return false;
    const bool bom = StartsWith(bytes, 0, "\xEF\xBB\xBF");
    if (IsUtf8Label(out.Declared)) {
        out.Utf8 = bytes;
        return QByteArrayView(bytes).isValidUtf8();
    }
    // A byte order mark of UTF-8 before a declaration of another encoding: no telling which one holds.
    if (bom || !AsciiTransparent(out.Declared))
        return false;
    if (IsCp936Label(out.Declared.toUpper())) {
        // ASCII reads as it stands: a document of nothing else (every new protocol but for its non-ASCII
        // field texts, and the logo) is its own UTF-8. Else the ASCII before the first other byte is copied
        // and the rest decoded in one pass, into room for ASCII and double-byte characters (three bytes for
        // two); single-byte characters beyond ASCII, three bytes each, may make room for the most the rest
        // can give.
        const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
        const qsizetype n = bytes.size();
        const qsizetype ascii = AsciiLength(in, n);
        if (ascii == n) {
            out.Utf8 = bytes;
            return true;
        }
        QByteArray utf8(ascii + (n - ascii) / 2 * 3 + 4, Qt::Uninitialized);
        std::memcpy(utf8.data(), in, size_t(ascii));
        qsizetype read = ascii, written = ascii;
        while (read < n) {
            if (written + 4 > utf8.size())
                utf8.resize(written + (n - read) * 3 + 4);
            qsizetype taken = 0, made = 0;
            const bool ok = Cp936ToUtf8(in + read, n - read, false, utf8.data() + written, utf8.size() - written,
                                        made, taken);
            read += taken;
            written += made;
            if (!ok)
                return false;
        }
        utf8.truncate(written);
        out.Utf8 = std::move(utf8);
        return true;
    }
    xmlCharEncodingHandler *handler = xmlFindCharEncodingHandler(out.Declared.constData());
    if (!handler)
        return false;
    const bool ok = ConvertToUtf8(handler, bytes, out.Converted, out.Utf8);
    xmlCharEncCloseFunc(handler);
    return ok;
}

// The parser reads exactly the decoded text: UTF-8, whatever the declaration names; no network, no
// messages. Its limits are lifted only for a document whose LOGO text is longer than the library takes.
int ParseOptions(bool longLogo)
{
    return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_IGNORE_ENC |
           (longLogo ? XML_PARSE_HUGE : 0);
}

// The decoded document when its markup stays within the limits.
bool DecodeWithinLimits(const QByteArray &bytes, TDecoded &out)
{
    return DecodeDocument(bytes, out) && MarkupWithinLimits(out.Utf8, out.LongLogo);
}
} // namespace

bool ProtocolMarkupAcceptable(const QByteArray &bytes)
{
    TDecoded decoded;
    return DecodeWithinLimits(bytes, decoded);
}

bool ProtocolXmlText(const QByteArray &bytes, QByteArray &utf8, int &options)
{
    TDecoded decoded;
    if (!DecodeWithinLimits(bytes, decoded))
        return false;
    // A copy of its own when the text lies in the converter's buffer, which goes with `decoded`.
    utf8 = decoded.Converted ? QByteArray(decoded.Utf8.constData(), decoded.Utf8.size()) : decoded.Utf8;
    options = ParseOptions(decoded.LongLogo);
    return true;
}

namespace {
// The character data of the root's children, taken as the parser reads it: each child's own text (not that
// of the elements inside it) goes straight into one string, so the library makes no text node of it and
// no copy of a long text stands between the document and the string. Any other character data goes to the
// library's tree builder as usual. The parser calls the same function for all character data (as its tree
// builder does), so it tells no blanks apart; the look over the markup has let through no text longer
// than the library would take into one node.
struct TTextCapture {
    xmlParserCtxt *Context = nullptr;
    std::vector<QString> Texts; // a child's text is at the index its node's _private holds, less one
};

void CaptureCharacters(void *context, const xmlChar *chars, int length)
{
    auto *ctxt = static_cast<xmlParserCtxt *>(context);
    auto *capture = static_cast<TTextCapture *>(ctxt->_private);
    xmlNode *node = ctxt->node;
    const bool rootChild = capture && capture->Context == ctxt && node && node->type == XML_ELEMENT_NODE &&
                           node->parent && node->parent->type == XML_ELEMENT_NODE && node->parent->parent &&
                           node->parent->parent == reinterpret_cast<xmlNode *>(ctxt->myDoc);
    if (!rootChild) {
        xmlSAX2Characters(context, chars, length);
        return;
    }
    // The parser hands over whole characters only.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(chars), length);
    if (!node->_private) {
        capture->Texts.push_back(text);
        node->_private = reinterpret_cast<void *>(quintptr(capture->Texts.size()));
    } else {
        capture->Texts[size_t(quintptr(node->_private) - 1)] += text;
    }
}

struct ContextDeleter {
    void operator()(xmlParserCtxt *c) const { xmlFreeParserCtxt(c); }
};

void CaptureTexts(xmlParserCtxt *context, TTextCapture &capture)
{
    capture.Context = context;
    context->_private = &capture;
    context->sax->characters = CaptureCharacters;
    context->sax->ignorableWhitespace = CaptureCharacters;
}

// What a memory input reads once it is at its end: nothing more.
int NoMoreInput(void *, char *, int) { return 0; }

// The decoded text parsed, its root's children's texts taken into `capture`; no document when it is not
// well-formed. The parser is told the text is UTF-8 (so it ignores the declared encoding), in one of two
// ways that read alike. Named UTF-8, the library puts the whole text through its converter, a copy; the
// input then counts as read from the first look on, and the library refuses to look more than
// XML_MAX_LOOKUP_LIMIT bytes back or ahead while it parses (but with XML_PARSE_HUGE). When the text's
// first four bytes can only be taken for UTF-8 and no byte order mark (which the converter would drop
// first) starts it, the parser reads the text where the memory input put it with no encoding named, the
// input marked as read as the converter's would be, so that the same look-back limit holds.
xmlDoc *ParseText(const QByteArray &utf8, int options, TTextCapture &capture)
{
    const auto at = [&](int k) { return (unsigned char)utf8[k]; };
    const bool plain = utf8.size() >= 4 && at(0) != 0 && at(1) != 0 && at(2) != 0 && at(3) != 0 &&
                       !(at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) &&
                       !(at(0) == 0x4C && at(1) == 0x6F && at(2) == 0xA7 && at(3) == 0x94);
    if (!plain) {
        std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
        if (!context)
            return nullptr;
        CaptureTexts(context.get(), capture);
        return xmlCtxtReadMemory(context.get(), utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options);
    }
    std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlCreateMemoryParserCtxt(utf8.constData(), int(utf8.size())));
    if (!context || !context->input || !context->input->buf)
        return nullptr;
    context->input->buf->readcallback = NoMoreInput;
    xmlCtxtUseOptions(context.get(), options);
    CaptureTexts(context.get(), capture);
    xmlParseDocument(context.get());
    xmlDoc *doc = context->myDoc;
    context->myDoc = nullptr;
    if (doc && !context->wellFormed && !context->recovery) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}
} // namespace

TParsedProtocol ParseProtocolXml(const QByteArray &bytes, const QString &path)
{
    TDecoded decoded;
    if (!DecodeWithinLimits(bytes, decoded))
        throw EOSError(FormatNumberedText(LoadText(2634), {path}));
    TTextCapture capture;
    std::unique_ptr<xmlDoc, DocDeleter> doc(ParseText(decoded.Utf8, ParseOptions(decoded.LongLogo), capture));
    const xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root)
        throw EOSError(FormatNumberedText(LoadText(2634), {path}));
    TParsedProtocol parsed;
    parsed.Encoding = decoded.Declared.isEmpty() ? QStringLiteral("UTF-8") : QString::fromLatin1(decoded.Declared);
    for (const xmlNode *child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        TProtocolElement e;
        e.Name = QString::fromUtf8(reinterpret_cast<const char *>(child->name));
        // Only the element's own character data: an entity reference is not expanded.
        if (child->_private)
            e.Text = std::move(capture.Texts[size_t(quintptr(child->_private) - 1)]);
        parsed.Elements.push_back(std::move(e));
    }
    return parsed;
}

namespace {
// ---- rewriting the patient code in place

// Where a CODE child of the root holds its text: from Start to End (the start of its end tag), or, written
// empty, the "/>" at Start.
struct CodeText {
    qsizetype Start = 0, End = 0;
    bool Empty = false;
};

// Past the markup that begins with open at i and ends with close; -1 when it does not end.
qsizetype PastMarkup(const QByteArray &b, qsizetype i, const char *open, const char *close)
{
    const qsizetype end = b.indexOf(close, i + qsizetype(std::strlen(open)));
    return end < 0 ? -1 : end + qsizetype(std::strlen(close));
}

// Past a document type declaration at i, its internal subset included (whose literals, comments and
// processing instructions may hold '>' and ']'); -1 when it does not end.
qsizetype PastDoctype(const QByteArray &b, qsizetype i)
{
    const qsizetype n = b.size();
    qsizetype j = i + 2;
    while (j >= 0 && j < n && b[j] != '>') {
        if (b[j] == '"' || b[j] == '\'') {
            j = PastLiteral(b, j);
        } else if (b[j] == '[') {
            ++j;
            while (j >= 0 && j < n && b[j] != ']') {
                if (StartsWith(b, j, "<!--"))
                    j = PastMarkup(b, j, "<!--", "-->");
                else if (StartsWith(b, j, "<?"))
                    j = PastMarkup(b, j, "<?", "?>");
                else if (b[j] == '"' || b[j] == '\'')
                    j = PastLiteral(b, j);
                else
                    ++j;
            }
            if (j >= 0)
                ++j;
        } else {
            ++j;
        }
    }
    return j < 0 || j >= n ? -1 : j + 1;
}

// The CODE children of the root in bytes whose markup is ASCII (the document's own encoding when that keeps
// ASCII as it is, else its UTF-8 form). False when the markup does not read as one well-formed root.
bool FindRootCodes(const QByteArray &b, std::vector<CodeText> &found)
{
    const qsizetype n = b.size();
    int depth = 0;
    qsizetype open = -1; // the text start of the CODE child the scan is in
    for (qsizetype i = 0; i < n;) {
        if (b[i] != '<') {
            ++i;
            continue;
        }
        if (StartsWith(b, i, "<!--"))
            i = PastMarkup(b, i, "<!--", "-->");
        else if (StartsWith(b, i, "<![CDATA["))
            i = PastMarkup(b, i, "<![CDATA[", "]]>");
        else if (StartsWith(b, i, "<?"))
            i = PastMarkup(b, i, "<?", "?>");
        else if (StartsWith(b, i, "<!"))
            i = depth == 0 ? PastDoctype(b, i) : -1;
        else if (StartsWith(b, i, "</")) {
            const qsizetype close = b.indexOf('>', i);
            if (close < 0 || --depth < 0)
                return false;
            if (depth == 1 && open >= 0) {
                found.push_back({open, i, false});
                open = -1;
            }
            i = close + 1;
        } else {
            qsizetype j = i + 1;
            while (j < n && !IsXmlSpace(b[j]) && b[j] != '/' && b[j] != '>')
                ++j;
            const QByteArray name = b.mid(i + 1, j - i - 1);
            while (j < n && b[j] != '>')
                j = b[j] == '"' || b[j] == '\'' ? PastLiteral(b, j) : j + 1;
            if (j >= n)
                return false;
            const bool empty = b[j - 1] == '/';
            if (depth == 1 && name == "CODE") {
                if (empty)
                    found.push_back({j - 1, j - 1, true});
                else
                    open = j + 1;
            }
            if (!empty)
                ++depth;
            i = j + 1;
        }
        if (i < 0)
            return false;
    }
    return depth == 0 && open < 0;
}

// The code as character data: markup characters escaped, every character beyond ASCII and every control
// character as a character reference, so that it reads the same in any encoding.
QByteArray CodeCharacterData(const QString &code)
{
    QByteArray out;
    for (const char32_t c : XmlSafe(code).toUcs4()) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c < 0x20 || c >= 0x7F)
            out += "&#" + QByteArray::number(uint(c)) + ';';
        else
            out += char(c);
    }
    return out;
}
} // namespace

std::optional<QByteArray> ProtocolWithCode(const QByteArray &bytes, const QString &code)
{
    TParsedProtocol before;
    try {
        before = ParseProtocolXml(bytes, QString());
    } catch (const EOSError &) {
        return std::nullopt;
    }
    // UTF-16 is scanned in its UTF-8 form and written back in its own byte order.
    auto at = [&](int k) { return k < bytes.size() ? (unsigned char)bytes[k] : 0x100; };
    const bool le = (at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0x3C && at(1) == 0 && at(2) == 0x3F && at(3) == 0);
    const bool be = (at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == 0x3C && at(2) == 0 && at(3) == 0x3F);
    const qsizetype bom = (le || be) && (at(0) == 0xFF || at(0) == 0xFE) ? 2 : 0;
    QByteArray work = bytes;
    if (le || be) {
        QStringDecoder decoder(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        work = QString(decoder(bytes.mid(bom))).toUtf8();
        if (decoder.hasError())
            return std::nullopt;
    }
    std::vector<CodeText> found;
    if (!FindRootCodes(work, found))
        return std::nullopt;
    if (found.empty())
        return bytes;
    const QByteArray text = CodeCharacterData(code);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (it->Empty)
            work.replace(it->Start, 2, ">" + text + "</CODE>");
        else
            work.replace(it->Start, it->End - it->Start, text);
    }
    QByteArray out = work;
    if (le || be) {
        QStringEncoder encoder(le ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
        out = bytes.left(bom) + QByteArray(encoder(QString::fromUtf8(work)));
    }
    // The reader must see the document as before but for the code; anything else keeps the file as it is.
    TParsedProtocol after;
    try {
        after = ParseProtocolXml(out, QString());
    } catch (const EOSError &) {
        return std::nullopt;
    }
    if (after.Encoding != before.Encoding || after.Elements.size() != before.Elements.size())
        return std::nullopt;
    for (size_t i = 0; i < after.Elements.size(); ++i) {
        const TProtocolElement &a = after.Elements[i], &b = before.Elements[i];
        const bool isCode = b.Name == QLatin1String("CODE");
        if (a.Name != b.Name || a.Text != (isCode ? XmlSafe(code) : b.Text))
            return std::nullopt;
    }
    return out;
}

std::vector<int> ProtocolFieldsReachedBy(const QString &element)
{
    std::vector<int> reached;
    if (element.isEmpty() || element == QLatin1String("LOGO"))
        return reached;
    for (int i = 0; i < kProtocolFieldCount; ++i)
        if (QString::fromLatin1(ProtocolFields[size_t(i)].Field).mid(2).startsWith(element))
            reached.push_back(i);
    return reached;
}

void ApplyProtocolElements(const std::vector<TProtocolElement> &elements,
                           std::array<QString, kProtocolFieldCount> &values)
{
    for (const TProtocolElement &e : elements)
        for (int i : ProtocolFieldsReachedBy(e.Name))
            values[size_t(i)] = e.Text;
}

QByteArray DecodeLogoText(const QString &text)
{
    // One pass over the characters, six bits each, a byte out whenever eight are in (bits left over at the
    // end are dropped, as padding is skipped like any other character outside the alphabet).
    QByteArray bytes(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    char *out = bytes.data();
    uint bits = 0;
    int count = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        uint value;
        if (u >= 'A' && u <= 'Z')
            value = u - 'A';
        else if (u >= 'a' && u <= 'z')
            value = u - 'a' + 26;
        else if (u >= '0' && u <= '9')
            value = u - '0' + 52;
        else if (u == '+')
            value = 62;
        else if (u == '/')
            value = 63;
        else
            continue;
        bits = (bits << 6) | value;
        count += 6;
        if (count >= 8) {
            count -= 8;
            *out++ = char(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

QByteArray ReadProtocolFile(const QString &path)
{
    QFile file;
    if (OpenRegularFile(file, path) != RegularFileStatus::Opened)
        throw EOSError(FormatNumberedText(LoadText(158), {path}));
    if (file.size() > kProtocolMaxBytes)
        throw EOSError(FormatNumberedText(LoadText(2634), {path}));
    const QByteArray bytes = file.read(kProtocolMaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw EOSError(FormatNumberedText(LoadText(156), {path}));
    if (bytes.size() > kProtocolMaxBytes)
        throw EOSError(FormatNumberedText(LoadText(2634), {path}));
    return bytes;
}

void WriteProtocolFile(const QString &path, const QByteArray &bytes)
{
    // The protocol lives in the patients base: a link there is replaced, never written through.
    if (path.isEmpty())
        throw EOSError(FormatNumberedText(LoadText(157), {path}));
    bool named = false;
    if (!ReplaceArchiveFileContents(path, bytes, &named))
        RaiseSaveFailure(157, path, named, errno);
}
