#include <gtest/gtest.h>

#include "platform/codepage.h"

TEST(CodePage936, ConvertsChineseBothWays)
{
    const QString text = QStringLiteral("病人 Zhang 汉字");
    const QByteArray bytes = cp936::FromUnicode(text);
    EXPECT_EQ(bytes, QByteArray("\xB2\xA1\xC8\xCB Zhang \xBA\xBA\xD7\xD6"));
    EXPECT_EQ(cp936::ToUnicode(bytes), text);
}

TEST(CodePage936, UnmappableCharactersBecomeQuestionMarks)
{
    // Thai and an emoji have no code in code page 936; each character gives one '?'.
    EXPECT_EQ(cp936::FromUnicode(QStringLiteral("a\u0E01b\U0001F600c")), QByteArray("a?b?c"));
    // A lead byte without its trail byte, and a byte pair that is no character.
    EXPECT_EQ(cp936::ToUnicode(QByteArray("ab\xBA")), QStringLiteral("ab?"));
    EXPECT_EQ(cp936::ToUnicode(QByteArray("\xFF" "a")), QStringLiteral("?a"));
    // A lead byte before a byte that cannot follow it: the second byte is kept.
    EXPECT_EQ(cp936::ToUnicode(QByteArray("\xBA" " x")), QStringLiteral("? x"));
    EXPECT_EQ(cp936::ToUnicode(QByteArray("\x80")), QStringLiteral("€"));
}

TEST(CodePage936, StopsAtTheFirstZeroByte)
{
    const char raw[] = {'a', char(0xBA), char(0xBA), 0, 'z'};
    EXPECT_EQ(cp936::ToUnicode(QByteArray(raw, 5)), QStringLiteral("a汉"));
    EXPECT_EQ(cp936::ToUnicode(raw, 2), QStringLiteral("a?"));
}

TEST(CodePage936, CutNeverSplitsADoubleByteCharacter)
{
    const QByteArray mixed = cp936::FromUnicode(QStringLiteral("ab汉字c"));
    struct Case {
        int Max;
        QByteArray Expected;
    } cases[] = {
        {0, ""},  {1, "a"}, {2, "ab"}, {3, "ab"}, {4, "ab\xBA\xBA"}, {5, "ab\xBA\xBA"},
        {6, "ab\xBA\xBA\xD7\xD6"}, {7, mixed}, {100, mixed}, {-1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cp936::Cut(mixed, c.Max), c.Expected) << "max " << c.Max;
    // A trail byte that looks like a lead byte must not shift the boundaries.
    const QByteArray twice = cp936::FromUnicode(QStringLiteral("汉汉汉"));
    EXPECT_EQ(cp936::Cut(twice, 5), twice.left(4));
}

// The user-defined areas map to the private-use characters as the Windows code page does: AAA1..AFFE
// from U+E000, F8A1..FEFE from U+E234, A140..A7A0 (no 7F) from U+E4C6, row after row; every one of
// the 1,894 characters both ways.
TEST(CodePage936, UserDefinedAreasMapToPrivateUseBothWays)
{
    struct Area {
        int firstLead, lastLead, firstTrail, lastTrail;
        char32_t firstChar;
    };
    char32_t next = 0;
    int count = 0;
    for (const Area &a : {Area{0xAA, 0xAF, 0xA1, 0xFE, 0xE000}, Area{0xF8, 0xFE, 0xA1, 0xFE, 0xE234},
                          Area{0xA1, 0xA7, 0x40, 0xA0, 0xE4C6}}) {
        if (next) {
            EXPECT_EQ(a.firstChar, next) << "areas follow each other";
        }
        char32_t ch = a.firstChar;
        for (int lead = a.firstLead; lead <= a.lastLead; ++lead)
            for (int trail = a.firstTrail; trail <= a.lastTrail; ++trail) {
                if (trail == 0x7F)
                    continue;
                const char bytes[] = {char(lead), char(trail)};
                const QByteArray b(bytes, 2);
                const QString text = QString::fromUcs4(&ch, 1);
                ASSERT_EQ(cp936::ToUnicode(b), text) << std::hex << lead << " " << trail;
                ASSERT_EQ(cp936::FromUnicode(text), b) << std::hex << uint32_t(ch);
                ++ch;
                ++count;
            }
        next = ch;
    }
    EXPECT_EQ(count, 1894);
    EXPECT_EQ(next, char32_t(0xE766));
    // In a name among other characters; the neighbours of the areas stay what they were.
    const QByteArray name("\xCD\xF5\xAA\xA1 x", 6);
    EXPECT_EQ(cp936::FromUnicode(cp936::ToUnicode(name)), name);
    EXPECT_EQ(cp936::ToUnicode(name), QString::fromUtf8("王\uE000 x"));
    EXPECT_NE(cp936::ToUnicode(QByteArray("\xAA\xA0")), QString(QChar(0xE000 - 1)));
}
