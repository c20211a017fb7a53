#pragma once
// The examination protocol file: one XML document of the protocol page's 69 value fields, in a fixed order,
// and the logo picture as base64 of its JPEG bytes. Plain data and functions; the form maps its fields.
#include "platform/logolimits.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>
#include <vector>

// How the page shows a field (the reader treats them alike; the form needs the kind).
enum class TProtocolFieldKind { Static, Menu, Edit, UnicodeEdit };

struct TProtocolField {
    const char *Element; // element name in the file
    const char *Field;   // control of the page
    TProtocolFieldKind Kind;
};

inline constexpr int kProtocolFieldCount = 69;
// The fields in file order.
extern const std::array<TProtocolField, kProtocolFieldCount> ProtocolFields;
// Index of a field by its control name, -1 when it is none of the 69.
int ProtocolFieldIndex(const QString &field);

// The encoding a new protocol is written in: the system code page 936 under its usual charset name.
inline constexpr const char *kNewProtocolEncoding = "gb2312";

// The protocol as it is saved: the texts of the 69 fields (index as in ProtocolFields), the logo's JPEG
// bytes (empty: no logo) and the encoding the document is written in. LogoText: the LOGO text of a read
// protocol whose logo could not be shown, written as it was read when there are no LogoJpeg bytes.
struct TProtocolDocument {
    QString Encoding = QString::fromLatin1(kNewProtocolEncoding);
    std::array<QString, kProtocolFieldCount> Values;
    QByteArray LogoJpeg;
    QString LogoText;
};

// The file's bytes: the declaration with version, encoding and standalone "no", the root `protocol` with
// one child per field (two blanks in, an empty text as <NAME></NAME>), LOGO last when there is a logo,
// every line ended by CR LF. Characters the encoding lacks are written as character references.
// Throws EOSError when the encoding is unknown.
QByteArray WriteProtocolXml(const TProtocolDocument &doc);

// One child element of the root, in file order.
struct TProtocolElement {
    QString Name;
    QString Text;
};
struct TParsedProtocol {
    QString Encoding; // as the declaration names it; "UTF-8" when it names none
    std::vector<TProtocolElement> Elements;
};
// Parses a protocol document: decoded whole from the encoding its declaration names (UTF-16 by its byte
// order mark; code page 936 for gb2312 and GBK) into UTF-8, looked over (ProtocolMarkupAcceptable), and
// exactly that text parsed (no network, no DTD loading, no entity expansion: only the character data of each
// child counts). Any root name is accepted. Throws EOSError with text 2634 and `path` when the bytes do not
// decode whole, are no well-formed document, or one that would hold the program.
TParsedProtocol ParseProtocolXml(const QByteArray &bytes, const QString &path);

// Protocol elements carry no attributes and a protocol holds some seventy elements: a start tag with more
// attributes than this, or a document with more markup nodes (elements, comments, processing instructions,
// CDATA sections, entity references, declarations), is refused before the XML library sees it. The library's
// time grows with the square of the attributes on one tag and its tree with every node.
inline constexpr int kProtocolMaxAttributes = 8;
inline constexpr int kProtocolMaxNodes = 4096;
// True when the document decodes whole and its markup, as the parser will read it, stays within the limits
// above: the encoding is UTF-8, UTF-16 or one that reads ASCII text as it stands (the code pages, GBK and the
// like; not UTF-7, not the escape-sequence encodings), at most kProtocolMaxBytes, the internal DTD subset
// declares no attribute lists and no internal entities (whose text the library would parse as markup), and
// no text is longer than the XML library takes but that of a LOGO element.
bool ProtocolMarkupAcceptable(const QByteArray &bytes);
// The UTF-8 text ParseProtocolXml gives the XML library and the library's options for it; false when the
// document is refused before parsing.
bool ProtocolXmlText(const QByteArray &bytes, QByteArray &utf8, int &options);

// The indexes of the fields that an element of that name fills: every field whose name, after its
// two-letter kind prefix, begins with the name (so ZAKL fills stZAKL, edZAKL_L and edZAKL_R). Case-sensitive;
// LOGO is not a field element.
std::vector<int> ProtocolFieldsReachedBy(const QString &element);
// The document's fields after applying the elements in file order to `values` (a repeated element: the
// last; ZAKL_L after ZAKL gives edZAKL_L its own text). The LOGO element is not applied here.
void ApplyProtocolElements(const std::vector<TProtocolElement> &elements,
                           std::array<QString, kProtocolFieldCount> &values);

// The bytes of a LOGO text: base64, every character outside the alphabet skipped.
QByteArray DecodeLogoText(const QString &text);
// The largest logo picture decoded (width x height, 8 megapixels): one that declares more is refused from its
// header, so that no logo holds the program for long (the worst accepted one reads in about half a second).
// A larger picture chosen as the logo is scaled down to fit before it is stored, and so is one whose JPEG
// is larger than kLogoMaxJpegBytes: every protocol the program writes stays within kProtocolMaxBytes.
inline constexpr qint64 kProtocolLogoMaxPixels = kLogoMaxPixels;

// The bytes of a protocol file whose root's CODE children (the page's patient code) hold code instead, and
// nothing else changed: the declaration, the encoding, the layout, every other element and the logo keep
// their bytes (a UTF-16 document keeps its byte order and its byte order mark). A document without CODE
// stays as it is. No value when the bytes are no protocol the reader accepts.
std::optional<QByteArray> ProtocolWithCode(const QByteArray &bytes, const QString &code);

// Reads a protocol file: only a regular file, at most kProtocolMaxBytes. Throws EOSError 158 (cannot be
// opened, no regular file), 156 (read error) or 2634 (too large), each with the path.
QByteArray ReadProtocolFile(const QString &path);
inline constexpr qint64 kProtocolMaxBytes = 16LL * 1024 * 1024;
// The base64 of the largest logo stored leaves the fields four MiB.
static_assert((kLogoMaxJpegBytes + 2) / 3 * 4 + 4LL * 1024 * 1024 <= kProtocolMaxBytes);
// Writes the bytes through a temporary file and a rename; throws EOSError 157 with the path and the system's
// reason when any step fails (the old file is then as it was; a file this user may not write is never
// replaced), and EFileNotOnDisk (settings/fileerror.h) when only the flush of its folder failed (the new
// version has its name, but the disk did not confirm it).
void WriteProtocolFile(const QString &path, const QByteArray &bytes);
