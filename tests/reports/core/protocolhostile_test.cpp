// Protocol files made to hold the program: the look over the bytes refuses them before the XML library
// parses them, and accepts every file of the format, whatever its encoding.
#include "tests/reports/protocol_fixture.h"

#include "settings/Ucommon.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {
QByteArray Attributes(int count)
{
    QByteArray tag;
    for (int i = 0; i < count; ++i)
        tag += " a" + QByteArray::number(i) + "=\"1\"";
    return tag;
}

QByteArray Repeated(const QByteArray &part, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += part;
    return out;
}

// Refused with text 2634 naming the file, or parsed.
bool Refused(const QByteArray &bytes)
{
    const QString path = QStringLiteral("/base/7.xml");
    try {
        ParseProtocolXml(bytes, path);
        return false;
    } catch (const EOSError &e) {
        EXPECT_EQ(e.Text, FormatNumberedText(LoadText(2634), {path}));
        return true;
    }
}

QString FioOf(const QByteArray &bytes)
{
    for (const TProtocolElement &e : ParseProtocolXml(bytes, QString()).Elements)
        if (e.Name == QLatin1String("FIO"))
            return e.Text;
    return QStringLiteral("<none>");
}
} // namespace

TEST(ProtocolHostile, MarkupThatWouldHoldTheParserIsRefused)
{
    const int many = kProtocolMaxNodes + 1;
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        // The parser compares every attribute with all before it: this one alone takes it many seconds.
        {"50000 attributes", "<protocol><FIO" + Attributes(50000) + ">x</FIO></protocol>"},
        {"one attribute too many", "<protocol><FIO" + Attributes(kProtocolMaxAttributes + 1) + "/></protocol>"},
        {"attributes on the root", "<protocol" + Attributes(kProtocolMaxAttributes + 1) + "></protocol>"},
        {"values holding '>'", "<protocol><FIO" + Repeated(" a=\">\"", kProtocolMaxAttributes + 1) + "/></protocol>"},
        {"namespace declarations", "<protocol><FIO" + Repeated(" xmlns:n=\"u\"", 20) + "/></protocol>"},
        {"many elements", "<protocol>" + Repeated("<A/>", many) + "</protocol>"},
        {"many nested", "<protocol>" + Repeated("<A>", many) + "</protocol>"},
        {"many comments", "<protocol>" + Repeated("<!---->", many) + "</protocol>"},
        {"many instructions", "<protocol>" + Repeated("<?p?>", many) + "</protocol>"},
        {"many CDATA", "<protocol>" + Repeated("<![CDATA[]]>", many) + "</protocol>"},
        {"many references",
         "<!DOCTYPE protocol [<!ENTITY e SYSTEM \"e.txt\">]><protocol><FIO>" + Repeated("&e;", many) +
             "</FIO></protocol>"},
        // Attributes the document type adds to each element are compared alike.
        {"declared attributes",
         "<!DOCTYPE protocol [<!ATTLIST FIO" + Repeated(" a CDATA \"1\"", 3) + ">]><protocol><FIO/></protocol>"},
        // An internal entity's text is parsed as markup where it is used, character references made '<'.
        {"markup in an entity",
         "<!DOCTYPE protocol [<!ENTITY e \"&#60;A" + Attributes(50) + "/>\">]><protocol><FIO>&e;</FIO></protocol>"},
        {"parameter entity", "<!DOCTYPE protocol [<!ENTITY % p '<!ATTLIST FIO a CDATA \"1\">'> %p;]><protocol/>"},
        // Encodings in which markup hides from a look at the bytes.
        {"UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><protocol><FIO" +
                      Repeated(" a+AD0AIg-1+ACI-", kProtocolMaxAttributes + 1) + "/></protocol>"},
        {"ISO-2022-JP", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><protocol><FIO>\x1b$B\x30\x21\x1b(B</FIO></protocol>"},
        {"switched to UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>\0<\0p\0/\0>\0"},
        {"UCS-4", QByteArray("\0\0\0<\0\0\0p\0\0\0/\0\0\0>", 16)},
        {"EBCDIC", QByteArray("\x4C\x6F\xA7\x94\x93\x40", 6)},
        {"oversize", "<protocol><LOGO>" + QByteArray(kProtocolMaxBytes, 'A') + "</LOGO></protocol>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes.size() <= kProtocolMaxBytes) {
            EXPECT_FALSE(ProtocolMarkupAcceptable(c.bytes));
        }
        EXPECT_TRUE(Refused(c.bytes));
    }
    // In UTF-16 the attributes are counted all the same.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    const QByteArray wide = utf16(QString::fromLatin1("<protocol><FIO" + Attributes(50000) + ">x</FIO></protocol>"));
    EXPECT_TRUE(Refused(wide));
}

TEST(ProtocolHostile, EveryFileOfTheFormatIsStillRead)
{
    const QByteArray golden = ReadBytes(ReportsFixture("protocol_golden.xml"));
    EXPECT_TRUE(ProtocolMarkupAcceptable(golden));
    const int most = kProtocolMaxNodes - 1; // the root is one node
    const struct {
        const char *what;
        QByteArray bytes;
        QString fio;
    } cases[] = {
        {"as many attributes as allowed", "<protocol><FIO" + Attributes(kProtocolMaxAttributes) + ">x</FIO></protocol>",
         QStringLiteral("x")},
        {"'=' and '>' in values and text",
         "<protocol b='x=>y'><FIO a=\"=>=\" c = '1'>a=b=c&gt;&amp;&#61;</FIO></protocol>", QStringLiteral("a=b=c>&=")},
        {"as many elements as allowed", "<protocol>" + Repeated("<A/>", most - 1) + "<FIO>y</FIO></protocol>",
         QStringLiteral("y")},
        {"'=' in comments, instructions and CDATA",
         "<?xml version=\"1.0\"?><!--" + Repeated("a=1 ", 100) + "--><protocol><?p " + Repeated("a=1 ", 100) +
             "?><FIO><![CDATA[" + Repeated("<a=1>", 100) + "]]></FIO></protocol>",
         Repeated("<a=1>", 100)},
        {"document type with element declarations",
         "<!DOCTYPE protocol [<!ELEMENT protocol ANY><!ENTITY s SYSTEM \"a'b\">]><protocol><FIO>z</FIO></protocol>",
         QStringLiteral("z")},
        {"windows-1251", "<?xml version='1.0' encoding='windows-1251'?><protocol><FIO>\xC0=\xFF</FIO></protocol>",
         QStringLiteral("\u0410=\u044f")},
        {"GBK with '=' after a lead byte",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><protocol><FIO a=\"\xD5\xC5\">\xD5\xC5=</FIO></protocol>",
         QStringLiteral("\u5f20=")},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF<protocol><FIO>\xC4\x82</FIO></protocol>", QStringLiteral("\u0102")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ProtocolMarkupAcceptable(c.bytes));
        EXPECT_EQ(FioOf(c.bytes), c.fio);
    }
    // A protocol saved as UTF-16, with and without a byte order mark, either byte order.
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><protocol><FIO a='1'>\u5f20</FIO></protocol>");
    for (auto [encoding, bom] : {std::pair{QStringEncoder::Utf16LE, true}, {QStringEncoder::Utf16BE, true},
                                 {QStringEncoder::Utf16LE, false}, {QStringEncoder::Utf16BE, false}}) {
        QStringEncoder encoder(encoding, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
        const QByteArray bytes = encoder(text);
        SCOPED_TRACE(bytes.left(8).toHex().toStdString());
        EXPECT_TRUE(ProtocolMarkupAcceptable(bytes));
        EXPECT_EQ(FioOf(bytes), QStringLiteral("\u5f20"));
    }
}

namespace {
// A character of the encoding whose second byte is `trail`, as the reader decodes it (one character from the
// two bytes); empty when the encoding has none or the reader does not take the encoding.
QByteArray DoubleByteEndingIn(const QByteArray &encoding, char trail)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><protocol><FIO>";
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        const QByteArray ch = QByteArray(1, char(lead)) + trail;
        try {
            if (FioOf(head + ch + "</FIO></protocol>").toUcs4().size() == 1)
                return ch;
        } catch (const EOSError &) {
        }
    }
    return {};
}
} // namespace

TEST(ProtocolHostile, MarkupHiddenBehindADoubleByteCharacterIsCounted)
{
    // A look at the bytes takes the second byte of the character for the markup it spells (the end of a
    // CDATA section or of an instruction, the start of a comment) and misses the markup after it; the
    // parser reads it all. Every such document must be refused, whatever the encoding.
    const QByteArray encodings[] = {"gb2312", "GBK", "GB18030", "Shift_JIS", "CP932", "EUC-JP", "Big5",
                                    "BIG5-HKSCS", "CP950", "EUC-KR", "CP949", "JOHAB", "EUC-TW"};
    const QByteArray attributes = Attributes(10000);
    const QByteArray elements = Repeated("<A/>", kProtocolMaxNodes + 1);
    // Each hiding: the trail byte and the document around the character and the hidden markup.
    const struct {
        char trail;
        QByteArray (*document)(const QByteArray &ch, const QByteArray &attributes, const QByteArray &elements);
    } hidings[] = {
        {']', [](const QByteArray &ch, const QByteArray &a, const QByteArray &e) -> QByteArray {
             return "<protocol><FIO><![CDATA[ " + ch + "]> <!-- ]]><A" + a + "/>" + e + "</FIO></protocol>";
         }},
        {'?', [](const QByteArray &ch, const QByteArray &a, const QByteArray &e) -> QByteArray {
             return "<protocol><?p " + ch + "> <!-- ?><A" + a + "/>" + e + "</protocol>";
         }},
        {'>', [](const QByteArray &ch, const QByteArray &a, const QByteArray &e) -> QByteArray {
             return "<protocol><FIO " + ch + "=\" <!-- \"" + a + ">" + e + "</FIO></protocol>";
         }},
        {'<', [](const QByteArray &ch, const QByteArray &a, const QByteArray &e) -> QByteArray {
             return "<protocol><FIO>" + ch + "!-- </FIO><A" + a + "/>" + e + "</protocol>";
         }},
    };
    QStringList tried;
    for (const QByteArray &encoding : encodings) {
        const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
        for (const auto &h : hidings) {
            const QByteArray ch = DoubleByteEndingIn(encoding, h.trail);
            if (ch.isEmpty())
                continue;
            tried << QString::fromLatin1(encoding + " " + h.trail);
            const std::pair<const char *, QByteArray> hidden[] = {{"attributes", declaration + h.document(ch, attributes, "")},
                                                                  {"elements", declaration + h.document(ch, "", elements)}};
            for (const auto &[what, bytes] : hidden) {
                SCOPED_TRACE(tried.last().toStdString() + " hiding " + what);
                EXPECT_FALSE(ProtocolMarkupAcceptable(bytes));
                EXPECT_TRUE(Refused(bytes));
            }
            // The same document without the hidden markup is a protocol that reads.
            EXPECT_TRUE(ProtocolMarkupAcceptable(declaration + h.document(ch, "", ""))) << tried.last().toStdString();
        }
    }
    // The double-byte encodings of the reader that have an ASCII second byte, at the least.
    for (const char *expected : {"gb2312 ]", "GBK ]", "GB18030 ]", "Shift_JIS ]", "Big5 ]"})
        EXPECT_TRUE(tried.contains(QLatin1String(expected))) << expected << " in " << tried.join(", ").toStdString();
}

TEST(ProtocolHostile, OnlyNamesOfEncodingsAreResolved)
{
    // The system's converter makes sense of names outside the declaration's grammar (suffixes, paths) and of
    // any length; such a name is refused before any converter is asked.
    const QByteArray names[] = {"ISO_8859-1//TRANSLIT", "UTF-8//IGNORE", "windows-1251/", "1251",
                                "ISO-8859-1" + QByteArray(40, '-'), "gb 2312"};
    for (const QByteArray &name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(Refused("<?xml version=\"1.0\" encoding=\"" + name + "\"?><protocol><FIO>x</FIO></protocol>"));
    }
    // The names a protocol is written in, in any case.
    for (const QByteArray name : {"gb2312", "GBK", "windows-1251", "iso-8859-5", "UTF-8", "Shift_JIS"})
        EXPECT_EQ(FioOf("<?xml version=\"1.0\" encoding=\"" + name + "\"?><protocol><FIO>x</FIO></protocol>"),
                  QStringLiteral("x"))
            << name.toStdString();
}

TEST(ProtocolHostile, OnlyTheLogoTextMayBeLongerThanTheXmlLibraryTakes)
{
    // The library takes ten million bytes in one text unless told otherwise; a logo photograph's base64 is
    // longer. Only the LOGO text is let through, in any encoding; any other text that long is refused.
    const QByteArray text(10000001, 'A');
    for (const QByteArray declaration : {"", "<?xml version=\"1.0\" encoding=\"gb2312\"?>"}) {
        const TParsedProtocol logo =
            ParseProtocolXml(declaration + "<protocol><FIO>x</FIO><LOGO>" + text + "</LOGO></protocol>", QString());
        ASSERT_EQ(logo.Elements.size(), 2u);
        EXPECT_EQ(logo.Elements[1].Text.size(), text.size());
        EXPECT_TRUE(Refused(declaration + "<protocol><FIO>" + text + "</FIO><LOGO>x</LOGO></protocol>"));
        EXPECT_TRUE(Refused(declaration + "<protocol><LOGO/><FIO>" + text + "</FIO></protocol>"));
    }
}

TEST(ProtocolHostile, ALongDocumentIsTakenOrRefusedAsTheXmlLibraryAlwaysDid)
{
    // Past ten million bytes of UTF-8 the library (unless a LOGO text lifted its limits) refuses a document
    // where it would look back further than that: one of plain ASCII texts, long or short, is refused; one
    // of ten million bytes, one of double-byte texts the library reads in pieces and one with a long LOGO
    // text are read.
    const QByteArray five(5000000, 'a');
    const QByteArray gb2312 = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    const struct {
        const char *what;
        QByteArray bytes;
        bool read;
    } cases[] = {
        {"three long texts", "<protocol><FIO>" + five + "</FIO><ADDR>" + five + "</ADDR><POL>" + five.left(1000000) +
                                 "</POL></protocol>",
         false},
        {"many short texts", "<protocol>" + Repeated("<FIO>" + five.left(2700) + "</FIO>", 4000) + "</protocol>", false},
        {"ten million bytes", "<protocol><FIO>" + QByteArray(10000000 - 32, 'a') + "</FIO></protocol>", true},
        {"double-byte texts", gb2312 + "<protocol><FIO>" + Repeated("\xD5\xC5", 3300000) + "</FIO><ADDR>" +
                                  Repeated("\xD5\xC5", 2000000) + "</ADDR></protocol>",
         true},
        {"a long logo", "<protocol><FIO>x</FIO><LOGO>" + QByteArray(12000000, 'Q') + "</LOGO><ADDR>y</ADDR></protocol>",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Refused(c.bytes), !c.read);
    }
}
