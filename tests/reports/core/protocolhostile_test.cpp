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
        if (c.bytes.size() <= kProtocolMaxBytes)
            EXPECT_FALSE(ProtocolMarkupAcceptable(c.bytes));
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
