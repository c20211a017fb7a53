// The protocol file: the bytes of a new protocol, reading back, the reading rule of the elements, encodings,
// and files that are not what they should be.
#include "platform/filecopy.h"
#include "tests/reports/protocol_fixture.h"

#include "platform/jpegimage.h"
#include "settings/Ucommon.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <cerrno>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
QStringList ElementNames(const TParsedProtocol &p)
{
    QStringList names;
    for (const auto &e : p.Elements)
        names << e.Name;
    return names;
}

QString ValueOf(const TParsedProtocol &p, const char *name)
{
    for (const auto &e : p.Elements)
        if (e.Name == QLatin1String(name))
            return e.Text;
    return QStringLiteral("<none>");
}

std::array<QString, kProtocolFieldCount> Applied(const TParsedProtocol &p)
{
    std::array<QString, kProtocolFieldCount> values;
    ApplyProtocolElements(p.Elements, values);
    return values;
}

QString Field(const std::array<QString, kProtocolFieldCount> &values, const char *field)
{
    return values[size_t(ProtocolFieldIndex(QString::fromLatin1(field)))];
}
} // namespace

TEST(ProtocolFile, NewProtocolEqualsTheGoldenFileAndReadsBack)
{
    const TProtocolDocument doc = GoldenDocument();
    const QByteArray bytes = WriteProtocolXml(doc);
    EXPECT_EQ(bytes, ReadBytes(ReportsFixture("protocol_golden.xml")));
    // The characters as the code page holds them, and a reference for one it lacks.
    EXPECT_TRUE(bytes.contains("<FIO>\xD5\xC5 \x86\xB4 &#258;</FIO>"));
    EXPECT_TRUE(bytes.contains("<POL></POL>"));

    const TParsedProtocol back = ParseProtocolXml(bytes, QStringLiteral("golden"));
    EXPECT_EQ(back.Encoding, QStringLiteral("gb2312"));
    QStringList expected;
    for (const auto &f : ProtocolFields)
        expected << QString::fromLatin1(f.Element);
    expected << QStringLiteral("LOGO");
    EXPECT_EQ(ElementNames(back), expected);
    EXPECT_EQ(Applied(back), doc.Values);
    EXPECT_EQ(DecodeLogoText(ValueOf(back, "LOGO")), doc.LogoJpeg);

    // Without a logo there is no LOGO element: 69 children.
    TProtocolDocument plain = doc;
    plain.LogoJpeg.clear();
    const TParsedProtocol noLogo = ParseProtocolXml(WriteProtocolXml(plain), QString());
    EXPECT_EQ(noLogo.Elements.size(), size_t(kProtocolFieldCount));
    EXPECT_FALSE(WriteProtocolXml(plain).contains("LOGO"));
}

TEST(ProtocolFile, LoadingAndSavingAgainGivesOneSet)
{
    const QByteArray first = WriteProtocolXml(GoldenDocument());
    const TParsedProtocol parsed = ParseProtocolXml(first, QString());
    TProtocolDocument again;
    again.Encoding = parsed.Encoding;
    again.Values = Applied(parsed);
    again.LogoJpeg = DecodeLogoText(ValueOf(parsed, "LOGO"));
    EXPECT_EQ(WriteProtocolXml(again), first);
}

TEST(ProtocolFile, ForeignEncodingIsReadAndKept)
{
    // A protocol written in windows-1251 reads its Cyrillic text and is saved back in windows-1251.
    const QByteArray cyrillic = "\xC8\xE2\xE0\xED\xEE\xE2\xE0"; // "Иванова"
    const QByteArray file = "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"no\"?>\r\n<protocol>\r\n"
                            "  <FIO>" + cyrillic + "</FIO>\r\n  <CODE>77</CODE>\r\n</protocol>\r\n";
    const TParsedProtocol p = ParseProtocolXml(file, QString());
    EXPECT_EQ(p.Encoding, QStringLiteral("windows-1251"));
    EXPECT_EQ(ValueOf(p, "FIO"), QStringLiteral("\u0418\u0432\u0430\u043d\u043e\u0432\u0430"));
    TProtocolDocument doc;
    doc.Encoding = p.Encoding;
    doc.Values = Applied(p);
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("edADDR")))] = QStringLiteral("\u5f20"); // not in 1251
    const QByteArray saved = WriteProtocolXml(doc);
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"no\"?>\r\n"));
    EXPECT_TRUE(saved.contains("<FIO>" + cyrillic + "</FIO>"));
    EXPECT_TRUE(saved.contains("<ADDR>&#24352;</ADDR>"));
    EXPECT_EQ(ValueOf(ParseProtocolXml(saved, QString()), "ADDR"), QStringLiteral("\u5f20"));

    // A GBK character in a file that names gb2312 reads (the name stands for code page 936).
    const QByteArray gbk = "<?xml version=\"1.0\" encoding=\"GB2312\"?><protocol><FIO>\x86\xB4</FIO></protocol>";
    EXPECT_EQ(ValueOf(ParseProtocolXml(gbk, QString()), "FIO"), QStringLiteral("\u5586"));
    // No declaration: UTF-8, and it stays UTF-8.
    const TParsedProtocol utf8 = ParseProtocolXml("<protocol><FIO>\xC4\x82</FIO></protocol>", QString());
    EXPECT_EQ(utf8.Encoding, QStringLiteral("UTF-8"));
    TProtocolDocument u;
    u.Encoding = utf8.Encoding;
    u.Values = Applied(utf8);
    EXPECT_TRUE(WriteProtocolXml(u).contains("<FIO>\xC4\x82</FIO>"));
}

TEST(ProtocolFile, ElementsReachFieldsByTheirNames)
{
    struct Case {
        const char *Name;
        QStringList Fields;
    };
    const Case cases[] = {
        {"ZAKL", {"stZAKL", "edZAKL_L", "edZAKL_R"}},
        {"FE_R", {"stFE_R", "stFE_RZ"}},
        {"ZAKL_L", {"edZAKL_L"}},
        {"SE1_L", {"stSE1_L"}},
        {"LOGO", {}},
        {"logo", {}},      // other case: a field element that matches nothing
        {"LFIO", {}},      // a caption of the page
        {"VHI_L", {}},
        {"Unknown", {}},
    };
    for (const Case &c : cases) {
        QStringList got;
        for (int i : ProtocolFieldsReachedBy(QString::fromLatin1(c.Name)))
            got << QString::fromLatin1(ProtocolFields[size_t(i)].Field);
        EXPECT_EQ(got, c.Fields) << c.Name;
    }

    // A file without ZAKL_L and FE_RZ: the shorter names fill them; a repeated element: the last; other
    // names, in any order, change nothing.
    const QByteArray file = "<?xml version=\"1.0\"?><root><FE_R>0.05</FE_R><ZAKL>Reproductive period.</ZAKL>"
                            "<ZAKL_R>own</ZAKL_R><logo>x</logo><LFIO>caption</LFIO><Other>y</Other>"
                            "<CODE>1</CODE><CODE>2</CODE></root>";
    const auto values = Applied(ParseProtocolXml(file, QString()));
    EXPECT_EQ(Field(values, "stZAKL"), QStringLiteral("Reproductive period."));
    EXPECT_EQ(Field(values, "edZAKL_L"), QStringLiteral("Reproductive period."));
    EXPECT_EQ(Field(values, "edZAKL_R"), QStringLiteral("own"));
    EXPECT_EQ(Field(values, "stFE_RZ"), QStringLiteral("0.05"));
    EXPECT_EQ(Field(values, "stCODE"), QStringLiteral("2"));
    int filled = 0;
    for (const QString &v : values)
        filled += v.isEmpty() ? 0 : 1;
    EXPECT_EQ(filled, 6);
}

TEST(ProtocolFile, LogoTextSkipsWhatIsNoBase64)
{
    const QByteArray jpeg = ReadBytes(ReportsFixture("logo.jpg"));
    QString text = QString::fromLatin1(jpeg.toBase64());
    for (int at = text.size() - 10; at > 0; at -= 40)
        text.insert(at, QStringLiteral("\r\n "));
    EXPECT_EQ(DecodeLogoText(text), jpeg);
    QImage picture;
    EXPECT_TRUE(DecodeJpeg(DecodeLogoText(text), picture));
    EXPECT_EQ(picture.size(), QSize(8, 6));
    // A JPEG cut short or not JPEG at all is refused.
    EXPECT_FALSE(DecodeJpeg(jpeg.left(jpeg.size() / 2), picture));
    EXPECT_FALSE(DecodeJpeg(QByteArray("\x89PNG\r\n\x1a\n0000"), picture));
    EXPECT_FALSE(DecodeJpeg(QByteArray(), picture));
}

TEST(ProtocolFile, LogoTextIsTheBase64OfItsAlphabetAlone)
{
    // Padding, line breaks and any character outside the alphabet (one whose low byte is a letter of it
    // too) are skipped; bits left over at the end make no byte.
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("QUJD"), "ABC"},
        {QStringLiteral("QU\r\nJ D\t"), "ABC"},
        {QStringLiteral("Q\u0141U\uFF2AJD\u5f20"), "ABC"},
        {QStringLiteral("QQ==QUJD"), QByteArray("A\x04\x14$", 4)},
        {QStringLiteral("QUJ"), "AB"},
        {QStringLiteral("QQ"), "A"},
        {QStringLiteral("Q"), ""},
        {QString(), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecodeLogoText(c.text), c.bytes) << c.text.toStdString();
}

TEST(ProtocolFile, AnElementsTextIsItsOwnCharacterDataInOrder)
{
    // Text, CDATA sections and references make the text, whatever stands between them; the text of the
    // elements inside a child, of the root itself and of an external entity is no child's.
    const QByteArray bytes = "<!DOCTYPE protocol [<!ENTITY e SYSTEM \"e.txt\">]><protocol>top<FIO>a<b>inner</b>c"
                             "<![CDATA[d<e>]]>&amp;<!--x-->f&#x5f20;<?p q?>g&e;h</FIO><G><H>deep</H></G>"
                             "<ADDR>  </ADDR><POL/>tail</protocol>";
    const TParsedProtocol p = ParseProtocolXml(bytes, QString());
    EXPECT_EQ(ElementNames(p), QStringList({QStringLiteral("FIO"), QStringLiteral("G"), QStringLiteral("ADDR"),
                                            QStringLiteral("POL")}));
    EXPECT_EQ(ValueOf(p, "FIO"), QStringLiteral("acd<e>&f\u5f20gh"));
    EXPECT_EQ(ValueOf(p, "G"), QString());
    EXPECT_EQ(ValueOf(p, "ADDR"), QStringLiteral("  "));
    EXPECT_EQ(ValueOf(p, "POL"), QString());
    // Blanks between elements a declaration gives element content only are text all the same.
    const QByteArray declared = "<!DOCTYPE protocol [<!ELEMENT FIO (A)*><!ELEMENT A EMPTY>]>"
                                "<protocol><FIO> <A/>\r\n<A/> </FIO></protocol>";
    EXPECT_EQ(ValueOf(ParseProtocolXml(declared, QString()), "FIO"), QStringLiteral(" \n "));
}

TEST(ProtocolFile, CodePage936ReadsAsItsCharactersWhereverTheyStand)
{
    // ASCII alone, before, between and after double-byte characters (runs of every length around eight),
    // and the single bytes the code page maps: each reads as its characters.
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    const QString zhang = QStringLiteral("\u5f20");
    for (int run = 0; run <= 17; ++run) {
        const QByteArray ascii(run, 'a');
        const QString asciiText = QString::fromLatin1(ascii);
        const struct {
            QByteArray fio;
            QString text;
        } cases[] = {
            {ascii, asciiText},
            {ascii + "\xD5\xC5", asciiText + zhang},
            {"\xD5\xC5" + ascii + "\xD5\xC5" + ascii, zhang + asciiText + zhang + asciiText},
            {ascii + "\x80\x80\x80", asciiText + QStringLiteral("\u20ac\u20ac\u20ac")},
        };
        for (const auto &c : cases)
            EXPECT_EQ(ValueOf(ParseProtocolXml(declaration + "<protocol><FIO>" + c.fio + "</FIO></protocol>", QString()),
                              "FIO"),
                      c.text)
                << run << " " << c.fio.toHex().toStdString();
    }
    // A document of nothing but euro signs: three bytes of UTF-8 for each byte.
    const QByteArray euros(3000, '\x80');
    EXPECT_EQ(ValueOf(ParseProtocolXml(declaration + "<protocol><FIO>" + euros + "</FIO></protocol>", QString()), "FIO"),
              QString(3000, QChar(0x20ac)));
    // A lead byte without its trail, at the end or before markup, and a byte the code page lacks.
    for (const QByteArray &bad : {QByteArray("<protocol><FIO>x</FIO></protocol>\xD5"),
                                  QByteArray("<protocol><FIO>\xD5</FIO></protocol>"),
                                  QByteArray("<protocol><FIO>\xFF</FIO></protocol>")})
        EXPECT_THROW(ParseProtocolXml(declaration + bad, QString()), EOSError) << bad.toHex().toStdString();
}

TEST(ProtocolFile, NoWellFormedDocumentIsAClearError)
{
    const QByteArray golden = ReadBytes(ReportsFixture("protocol_golden.xml"));
    const QByteArray cases[] = {
        golden.left(golden.size() / 2), // cut short
        QByteArray(),
        QByteArray("not xml at all"),
        QByteArray("<?xml version=\"1.0\" encoding=\"no-such-charset\"?><protocol/>"),
        QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?><protocol><FIO>\xFF\xFF</FIO></protocol>"),
    };
    const QString expected = FormatNumberedText(LoadText(2634), {QStringLiteral("/base/1.xml")});
    for (const QByteArray &bytes : cases) {
        try {
            ParseProtocolXml(bytes, QStringLiteral("/base/1.xml"));
            ADD_FAILURE() << "accepted: " << bytes.left(60).toStdString();
        } catch (const EOSError &e) {
            EXPECT_EQ(e.Text, expected);
        }
    }
}

TEST(ProtocolFile, EntitiesAndExternalDocumentsAreNeverExpanded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(WriteBytesTo(dir.filePath(QStringLiteral("secret.txt")), "secret"));
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE protocol [<!ENTITY s SYSTEM \"file://" +
                                QFile::encodeName(dir.filePath(QStringLiteral("secret.txt"))) +
                                "\">]><protocol><FIO>a&s;b</FIO></protocol>";
    EXPECT_EQ(ValueOf(ParseProtocolXml(external, QString()), "FIO"), QStringLiteral("ab"));
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE protocol [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">")
                      .arg(i)
                      .arg(i - 1)
                      .toLatin1();
    laughs += "]><protocol><FIO>&l9;</FIO><CODE>5</CODE></protocol>";
    try {
        const TParsedProtocol p = ParseProtocolXml(laughs, QString());
        EXPECT_TRUE(ValueOf(p, "FIO").isEmpty());
        EXPECT_EQ(ValueOf(p, "CODE"), QStringLiteral("5"));
    } catch (const EOSError &) {
        // refusing the document is as good
    }
}

TEST(ProtocolFile, OnlyRegularFilesOfSensibleSizeAreRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("1.xml"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("2.xml"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString large = dir.filePath(QStringLiteral("3.xml"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kProtocolMaxBytes + 1));
    }
    const std::pair<QString, int> cases[] = {{fifo, 158}, {folder, 158}, {dir.filePath(QStringLiteral("none.xml")), 158},
                                            {large, 2634}};
    for (const auto &[path, text] : cases) {
        try {
            ReadProtocolFile(path);
            ADD_FAILURE() << path.toStdString();
        } catch (const EOSError &e) {
            EXPECT_EQ(e.Text, FormatNumberedText(LoadText(text), {path}));
        }
    }
}

TEST(ProtocolFile, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("12.xml"));
    ASSERT_TRUE(WriteBytesTo(path, "old protocol"));
    const QByteArray bytes = WriteProtocolXml(GoldenDocument());
    // A file size limit below the new file's size makes the write fail, also for root.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto *previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        WriteProtocolFile(path, bytes);
    } catch (const EOSError &e) {
        message = e.Text;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, FormatNumberedText(LoadText(157), {path}) + '\n' + SystemErrorReason(EFBIG));
    EXPECT_EQ(ReadBytes(path), QByteArray("old protocol"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("12.xml")});
    WriteProtocolFile(path, bytes);
    EXPECT_EQ(ReadBytes(path), bytes);
}
