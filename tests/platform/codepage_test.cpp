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
