/*
 * Pins the conversion of CRLF line breaks to ";;" in INI values and back, and the cutting of a
 * text before its first dot.
 */
#include <gtest/gtest.h>

#include "settings/texthelpers.h"

TEST(TextHelpers, LineBreaksToAndFromIni)
{
    struct Case {
        const char16_t *Text, *Ini;
    } toIni[] = {
        {u"a\r\nb", u"a;;b"}, {u"a\r\n", u"a;;"}, {u"a\rb\nc", u"a\rb\nc"}, {u"\r\n\r\n", u";;;;"}, {u"", u""},
    };
    // Only a whole CRLF pair becomes ";;"; a lone CR or LF passes through unchanged.
    for (const Case &c : toIni)
        EXPECT_EQ(TextToIni(QString::fromUtf16(c.Text)), QString::fromUtf16(c.Ini));

    // Pairs are taken from the left, so ";;;" gives one break and a remaining ";".
    struct Back {
        const char16_t *Ini, *Text, *OneLine;
    } back[] = {
        {u"a;;b", u"a\r\nb", u"a b"},
        {u";;;;", u"\r\n\r\n", u"  "},
        {u";;;", u"\r\n;", u" ;"},
        {u"a;;", u"a\r\n", u"a "},
        {u";", u";", u";"},
        {u"", u"", u""},
    };
    for (const Back &c : back) {
        EXPECT_EQ(IniToText(QString::fromUtf16(c.Ini)), QString::fromUtf16(c.Text));
        EXPECT_EQ(IniToText(QString::fromUtf16(c.Ini), true), QString::fromUtf16(c.OneLine));
    }
}

TEST(TextHelpers, CutAtDot)
{
    EXPECT_EQ(CutAtDot(QStringLiteral("A123.45.6")), QStringLiteral("A123"));
    EXPECT_EQ(CutAtDot(QStringLiteral("A123")), QStringLiteral("A123"));
    EXPECT_EQ(CutAtDot(QStringLiteral(".A123")), QString());
    EXPECT_EQ(CutAtDot(QString()), QString());
}
