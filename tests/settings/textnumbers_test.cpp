/*
 * Searches the product's source texts for literal text numbers and looks each one up in
 * EnglishTexts, gathering the absent ones so that one run reports them all. A number passed as a
 * variable or an expression does not match the patterns. The lookup is a binary search, so it
 * relies on the strict order by Id that the second test checks. The last test goes through
 * LoadText instead, where a number without a text gives an empty string.
 */
#include <gtest/gtest.h>

#include "settings/Ucommon.h"
#include "settings/texts_en.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

// Every text number the program's sources ask for must be in the program's own table (3900 is left out
// of it on purpose: that caption is empty unless a language module supplies it).
TEST(TextNumbers, EveryNumberTheCodeAsksForIsInTheTable)
{
    // Number as the first argument, as the second (SetCaption(control, number)), the reader's Fail(number),
    // and the pairs of SetCaptions({{control, number}, ...}).
    const QRegularExpression call(QStringLiteral(
        R"((?:\bLoadText|\bRaiseOSErrorText|\bAdditionalKey|\bT|\bFail)\(\s*(\d+)\s*[,)]|\bSetCaption\(\s*[\w>.-]+\s*,\s*(\d+)\s*\))"));
    // The lazy group ends at the first "}" followed by ")", so {{a, 1}, {b, 2}} yields "{a, 1},
    // {b, 2}" for the pair pattern; the option lets a list span several lines.
    const QRegularExpression captionList(QStringLiteral(R"(\bSetCaptions\(\s*\{(.*?)\}\s*\))"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression pair(QStringLiteral(R"(\{\s*[\w>.-]+\s*,\s*(\d+)\s*\})"));
    const QSet<int> notInTable{3900};
    int calls = 0, captions = 0, fails = 0;
    QStringList missing;
    for (const char *folder : {"settings", "platform", "measurement", "acquisition", "workstation", "analysis",
                               "reports", "export", "capture", "tools"}) {
        QDirIterator it(QStringLiteral(ZIRA_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QString text = QString::fromUtf8(f.readAll());
            QList<int> ids;
            for (auto m = call.globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch found = m.next();
                // Only one alternative of the pattern matches at a time: an empty first group
                // means SetCaption, whose number is in the second.
                const bool caption = found.captured(1).isEmpty();
                ids << (caption ? found.captured(2) : found.captured(1)).toInt();
                captions += caption ? 1 : 0;
                fails += found.captured(0).startsWith(QLatin1String("Fail")) ? 1 : 0;
            }
            for (auto m = captionList.globalMatch(text); m.hasNext();) {
                const QString list = m.next().captured(1);
                for (auto p = pair.globalMatch(list); p.hasNext();) {
                    ids << p.next().captured(1).toInt();
                    ++captions;
                }
            }
            for (const int id : ids) {
                ++calls;
                if (notInTable.contains(id))
                    continue;
                const TextEntry *end = EnglishTexts + EnglishTextCount;
                // The search gives the first entry whose Id is not below the number: the end for
                // one above the largest Id, the next higher entry for a gap. The end must be ruled
                // out before Id is read.
                const TextEntry *e = std::lower_bound(EnglishTexts, end, id,
                                                      [](const TextEntry &t, int v) { return t.Id < v; });
                if (e == end || e->Id != id)
                    missing << QStringLiteral("%1 in %2").arg(id).arg(path);
            }
        }
    }
    // Without these lower bounds, a pattern that stopped matching would leave the missing list
    // empty and the test would pass having checked nothing.
    EXPECT_GT(calls, 50);
    EXPECT_GT(captions, 50) << "numbers of SetCaption and SetCaptions";
    EXPECT_GT(fails, 5) << "numbers of the reader's Fail";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}

TEST(TextNumbers, TableIsSortedWithoutDuplicates)
{
    // Strictly less fails on a repeated Id as well as on a descending one.
    for (int i = 1; i < EnglishTextCount; ++i)
        EXPECT_LT(EnglishTexts[i - 1].Id, EnglishTexts[i].Id) << EnglishTexts[i].Id;
}

TEST(TextNumbers, OwnTableTexts)
{
    EXPECT_EQ(LoadText(2500), QStringLiteral("Default program settings are used."));
    EXPECT_EQ(LoadText(700), QStringLiteral("CLOSE"));
    EXPECT_FALSE(LoadText(3901).isEmpty());
    EXPECT_FALSE(LoadText(3902).isEmpty());
    EXPECT_EQ(LoadText(3900), QString());
    EXPECT_EQ(LoadText(-12345), QString());
}
