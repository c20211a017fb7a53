/*
 * Runs the text helpers on fixed inputs and compares what they return with texts written out in
 * the tests. Most tests are tables: a local struct holds input and expected output, a loop makes
 * one call per row, and the number tests name the failing format. The expectations are exact, so a
 * change of rounding, unit or separator in a helper shows up as a changed string. The tests share
 * no objects; the one global they touch is Qt's default locale, which one test sets to German and
 * puts back at its end.
 */
#include <gtest/gtest.h>

#include "settings/texthelpers.h"

#include <QLocale>
#include <QTime>

TEST(TextHelpers, LineBreaksToAndFromIni)
{
    // Only the pair CR LF becomes ";;". A CR or LF standing alone passes through unchanged, as in
    // the third row.
    struct Case {
        const char16_t *Text, *Ini;
    } toIni[] = {
        {u"a\r\nb", u"a;;b"}, {u"a\r\n", u"a;;"}, {u"a\rb\nc", u"a\rb\nc"}, {u"\r\n\r\n", u";;;;"}, {u"", u""},
    };
    for (const Case &c : toIni)
        EXPECT_EQ(TextToIni(QString::fromUtf16(c.Text)), QString::fromUtf16(c.Ini));

    // Reading back takes semicolons in pairs from the left, so ";;;" is one line break followed by
    // a plain ";", and a single ";" stays. With true as second argument each pair gives one blank
    // instead.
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

// The cut is at the first dot, so later ones do not matter, and a text that starts with a dot
// leaves nothing.
TEST(TextHelpers, CutAtDot)
{
    EXPECT_EQ(CutAtDot(QStringLiteral("A123.45.6")), QStringLiteral("A123"));
    EXPECT_EQ(CutAtDot(QStringLiteral("A123")), QStringLiteral("A123"));
    EXPECT_EQ(CutAtDot(QStringLiteral(".A123")), QString());
    EXPECT_EQ(CutAtDot(QString()), QString());
}

TEST(TextHelpers, NumberedTextsTakeDecimalsWithAPointAndNeverMisuseAnArgument)
{
    struct Case {
        const char *format;
        std::initializer_list<QVariant> args;
        const char *expected;
    };
    const Case cases[] = {
        {"Mean = %1.2f", {0.456}, "Mean = 0.46"},
        {"Distributions discrepancy = %1.2f %%", {12.5}, "Distributions discrepancy = 12.50 %"},
        {"X=%2.1f %2.1f", {0.0, 12.2}, "X=0.0 12.2"},
        {"%6.3f|%f", {-1.5, 2.0}, "-1.500|2.000000"},
        {"Page %d Fig. %d", {2, 1}, "Page 2 Fig. 1"},
        // A language module's text with other conversions than the program passes: shown, never a crash.
        {"%s %n %p %1.2d", {0.5}, "0.5 %n %p %1.2d"},
        {"%1.2f %1.2f", {1.0}, "1.00 %1.2f"},
    };
    // German writes a decimal comma, so a formatter that followed the default locale would give
    // "0,46" in the first row. The old default is put back for the tests that run later.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German));
    for (const Case &c : cases)
        EXPECT_EQ(FormatNumberedText(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
    QLocale::setDefault(previous);
}

// A count's words agree with it ("{one|other}" after a %d), and an amount of bytes is shown in the unit it
// needs; a text without choices (as a language module's may be) is shown as it stands, and one that writes
// "%d MB" still gets whole megabytes.
TEST(TextHelpers, CountsInWordsThatAgreeAndSpaceInTheUnitItNeeds)
{
    // Amounts round up to the next whole unit: 457 * 1024 - 100 bytes are shown as 457 KB, and one
    // byte over 2 MB as 3 MB.
    const QVariant kb457 = QVariant::fromValue(TByteAmount{457 * 1024 - 100});
    const QVariant mb3 = QVariant::fromValue(TByteAmount{2 * 1024 * 1024 + 1});
    struct Case {
        const char *format;
        std::initializer_list<QVariant> args;
        const char *expected;
    };
    const Case cases[] = {
        {"%d {file was|files were} copied", {1}, "1 file was copied"},
        {"%d {file was|files were} copied", {2}, "2 files were copied"},
        {"%d {file was|files were} copied", {0}, "0 files were copied"},
        {"%d {file|files}, %d {file|files}, for {it|them}", {2, 1}, "2 files, 1 file, for it"},
        {"%d {file|files} in %s: {it is|they are}", {1, QStringLiteral("/a")}, "1 file in /a: it is"},
        // No count before it, or no choice: as it stands.
        {"{a|b} %d", {1}, "{a|b} 1"},
        {"%d {a|b|c} {a} {%d|b}", {1, 2}, "1 {a|b|c} {a} {2|b}"},
        {"%d files", {1}, "1 files"},
        {"%s more", {kb457}, "457 KB more"},
        {"%s more", {mb3}, "3 MB more"},
        {"%s", {QVariant::fromValue(TByteAmount{1})}, "1 KB"},
        {"%s", {QVariant::fromValue(TByteAmount{1024 * 1024})}, "1 MB"},
        {"%s", {QVariant::fromValue(TByteAmount{1024 * 1024 - 1})}, "1 MB"},
        {"%d MB more", {kb457}, "1 MB more"},
        {"%d MB more", {mb3}, "3 MB more"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatNumberedText(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected)) << c.format;
    // 1023 KB is the largest amount shown in KB. One byte more rounds up to 1024 KB, which is
    // written as 1 MB.
    EXPECT_EQ(ByteAmountText(1023 * 1024), QStringLiteral("1023 KB"));
    EXPECT_EQ(ByteAmountText(1023 * 1024 + 1), QStringLiteral("1 MB"));
}

TEST(TextHelpers, ShortTimeWithoutSeconds)
{
    const QTime t(15, 4, 37);
    struct Case {
        QLocale Locale;
        const char *Expected;
    } const cases[] = {
        {QLocale::c(), "15:04"}, // its short format holds seconds
        {QLocale(QLocale::German, QLocale::Germany), "15:04"},
        {QLocale(QLocale::Chinese, QLocale::China), "15:04"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.Locale.toString(t, ShortTimeFormatWithoutSeconds(c.Locale)), QLatin1String(c.Expected))
            << c.Locale.name().toStdString();
    // A 12-hour locale keeps its own order and marker, only the seconds go.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // 15:04:37 must start with "3:04" here. The marker's spelling is left open, and 37 can only
    // come from the seconds.
    const QString text = us.toString(t, ShortTimeFormatWithoutSeconds(us));
    EXPECT_TRUE(text.startsWith(QStringLiteral("3:04"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("37")));
}
