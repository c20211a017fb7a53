// A protocol that follows its patient to a new code names the new code inside: only the text of the root's
// CODE children changes, every other byte of the file stays as it was.
#include "tests/reports/protocol_fixture.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {
// The document with its CODE field set.
TProtocolDocument WithCode(TProtocolDocument doc, const QString &code)
{
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stCODE")))] = code;
    return doc;
}

QString CodeOf(const QByteArray &bytes)
{
    QString code = QStringLiteral("<none>");
    for (const TProtocolElement &e : ParseProtocolXml(bytes, QString()).Elements)
        if (e.Name == QLatin1String("CODE"))
            code = e.Text;
    return code;
}

QByteArray Utf16(const QByteArray &utf8, QStringEncoder::Encoding encoding, bool bom)
{
    QStringEncoder encoder(encoding, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return encoder(QString::fromUtf8(utf8));
}
} // namespace

// A protocol the program wrote comes out as the program would write it for the new code, in the encoding
// it was written in.
TEST(ProtocolCode, AWrittenProtocolBecomesTheOneWrittenForTheNewCode)
{
    for (const char *encoding : {"gb2312", "UTF-8", "windows-1251"}) {
        SCOPED_TRACE(encoding);
        TProtocolDocument doc = GoldenDocument();
        doc.Encoding = QString::fromLatin1(encoding);
        if (doc.Encoding == QLatin1String("windows-1251"))
            doc.Values[3] = QStringLiteral("\u0418\u0432\u0430\u043d\u043e\u0432\u0430");
        const QByteArray before = WriteProtocolXml(WithCode(doc, QStringLiteral("12")));
        const std::optional<QByteArray> after = ProtocolWithCode(before, QStringLiteral("13"));
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after, WriteProtocolXml(WithCode(doc, QStringLiteral("13"))));
    }
    // A code with markup characters and characters beyond ASCII reads back as it is.
    const QByteArray before = WriteProtocolXml(WithCode(GoldenDocument(), QStringLiteral("12")));
    const QString odd = QStringLiteral("a<b>&c \u5f20");
    const std::optional<QByteArray> after = ProtocolWithCode(before, odd);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(CodeOf(*after), odd);
    EXPECT_TRUE(after->contains("<CODE>a&lt;b&gt;&amp;c &#24352;</CODE>"));
}

// Documents written elsewhere: only the text of a CODE child of the root changes, and the markup around it,
// comments, a document type, CDATA and CODE elements deeper down keep their bytes.
TEST(ProtocolCode, OnlyTheRootsCodeChildrenChange)
{
    const struct {
        const char *what;
        QByteArray before, after;
    } cases[] = {
        {"LF lines, no declaration, a CODE deeper down and in a comment",
         "<protocol>\n <!-- <CODE>12</CODE> -->\n <X><CODE>12</CODE></X>\n <CODE>12</CODE>\n</protocol>\n",
         "<protocol>\n <!-- <CODE>12</CODE> -->\n <X><CODE>12</CODE></X>\n <CODE>13</CODE>\n</protocol>\n"},
        {"attributes holding '>', blanks in the tags",
         "<?xml version='1.0'?><p a=\"CODE>\"><FIO b='x>y'>n</FIO><CODE  c=\"/>\" >12</CODE ></p>",
         "<?xml version='1.0'?><p a=\"CODE>\"><FIO b='x>y'>n</FIO><CODE  c=\"/>\" >13</CODE ></p>"},
        {"written empty, with and without attributes",
         "<p><CODE/><FIO/><CODE a='1' /></p>", "<p><CODE>13</CODE><FIO/><CODE a='1' >13</CODE></p>"},
        {"twice, the second as CDATA and a reference",
         "<p><CODE>12</CODE><AGE>5</AGE><CODE><![CDATA[1]]>&#50;</CODE></p>",
         "<p><CODE>13</CODE><AGE>5</AGE><CODE>13</CODE></p>"},
        {"a document type whose subset holds ']' and '>' in literals and comments",
         "<!DOCTYPE p [<!ELEMENT CODE (#PCDATA)><!-- ]> <CODE> --><!NOTATION n SYSTEM \"]>\">]>"
         "<p><CODE>12</CODE></p>",
         "<!DOCTYPE p [<!ELEMENT CODE (#PCDATA)><!-- ]> <CODE> --><!NOTATION n SYSTEM \"]>\">]>"
         "<p><CODE>13</CODE></p>"},
        {"a root named CODE is no child", "<CODE><FIO>12</FIO></CODE>", "<CODE><FIO>12</FIO></CODE>"},
        {"other names that reach the field stay", "<p><COD>12</COD><code>12</code></p>",
         "<p><COD>12</COD><code>12</code></p>"},
        {"no CODE", "<p>\r\n  <FIO>x</FIO>\r\n</p>\r\n", "<p>\r\n  <FIO>x</FIO>\r\n</p>\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QByteArray> after = ProtocolWithCode(c.before, QStringLiteral("13"));
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after, c.after);
    }
}

// UTF-16 keeps its byte order and its byte order mark.
TEST(ProtocolCode, Utf16KeepsItsByteOrderAndMark)
{
    const QByteArray before = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<protocol>\r\n  <FIO>\xE5\xBC\xA0</FIO>\r\n"
                              "  <CODE>12</CODE>\r\n</protocol>\r\n";
    QByteArray after = before;
    after.replace("<CODE>12</CODE>", "<CODE>13</CODE>");
    for (const auto encoding : {QStringEncoder::Utf16LE, QStringEncoder::Utf16BE})
        for (const bool bom : {true, false}) {
            SCOPED_TRACE(testing::Message() << "little endian " << (encoding == QStringEncoder::Utf16LE) << ", mark " << bom);
            const std::optional<QByteArray> out = ProtocolWithCode(Utf16(before, encoding, bom), QStringLiteral("13"));
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(*out, Utf16(after, encoding, bom));
        }
}

// Bytes the reader refuses are no protocol to rewrite.
TEST(ProtocolCode, WhatTheReaderRefusesHasNoRewrite)
{
    for (const QByteArray &bytes : {QByteArray("<p><CODE>12</p>"), QByteArray("not xml"), QByteArray(),
                                    QByteArray("<p><CODE a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8=''>12"
                                               "</CODE></p>")}) {
        SCOPED_TRACE(bytes.constData());
        EXPECT_FALSE(ProtocolWithCode(bytes, QStringLiteral("13")).has_value());
    }
}
