#include <gtest/gtest.h>

#include "settings/Ucommon.h"
#include "settings/texts_en.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {
// The numbers of the texts a language module holds (the texts the program shares with its language modules;
// 3900 is only in the modules). A number outside these is one of our own and must be marked OWN in the table,
// or a language module in use leaves its text empty.
constexpr std::pair<int, int> kModuleNumbers[] = {
    {10, 17}, {20, 25}, {100, 152}, {154, 178}, {180, 181}, {183, 187}, {189, 195}, {197, 218}, {222, 245},
    {300, 301}, {400, 413}, {415, 421}, {500, 509}, {600, 601}, {700, 700}, {702, 702}, {704, 706}, {709, 709},
    {800, 811}, {900, 904}, {908, 909}, {1000, 1006}, {1100, 1129}, {1200, 1203}, {1205, 1223}, {1225, 1259},
    {1261, 1261}, {1263, 1275}, {1300, 1300}, {1400, 1400}, {1500, 1511}, {1600, 1616}, {1700, 1701}, {1800, 1801},
    {1803, 1808}, {1811, 1812}, {1817, 1817}, {1820, 1829}, {1831, 1831}, {1833, 1835}, {1900, 1903}, {2000, 2003},
    {2013, 2014}, {2016, 2018}, {2020, 2021}, {2046, 2046}, {2050, 2050}, {2200, 2200}, {2300, 2304}, {2306, 2306},
    {2350, 2351}, {2400, 2401}, {2404, 2406}, {2408, 2408}, {2411, 2419}, {2421, 2426}, {2430, 2431}, {2500, 2501},
    {2600, 2631}, {2633, 2647}, {2700, 2700}, {2704, 2707}, {2711, 2712}, {2802, 2802}, {2804, 2804}, {2900, 2902},
    {2905, 2908}, {2910, 2913}, {3000, 3004}, {3100, 3105}, {3107, 3122}, {3125, 3127}, {3200, 3200}, {3203, 3204},
    {3300, 3301}, {3400, 3403}, {3500, 3505}, {3702, 3707}, {3800, 3806}, {3900, 3902}, {4000, 4054}, {4056, 4064},
    {10200, 10208}, {10210, 10211}, {12000, 12081}, {20003, 20003}, {20005, 20014}, {20018, 20018}, {25000, 25012},
    {25014, 25017}, {25019, 25032}, {25034, 25038}, {25040, 25073}, {25100, 25102}, {25104, 25106}, {25109, 25111},
    {25113, 25113}, {25119, 25121}, {25124, 25125}, {25128, 25129}, {25141, 25142}, {25145, 25147}
};

bool IsModuleNumber(int id)
{
    return std::any_of(std::begin(kModuleNumbers), std::end(kModuleNumbers),
                       [id](const std::pair<int, int> &r) { return r.first <= id && id <= r.second; });
}

struct TextUse {
    int Id;
    QString Path;
};

struct SourceScan {
    QList<TextUse> Uses;
    int Calls = 0, Captions = 0, Fails = 0, Choices = 0, Constants = 0;
};

// Every text number the program's sources ask for: the number as the first argument, as the second
// (SetCaption(control, number)), the reader's Fail(number), the pairs of SetCaptions({{control, number}, ...}),
// both numbers of LoadText(condition ? number : number) and a named constant LoadText(kName) defined in the
// same file as kName = number.
SourceScan ScanSources()
{
    const QRegularExpression call(QStringLiteral(
        R"((?:\bLoadText|\bLoadWholeText|\bRaiseOSErrorText|\bAdditionalKey|\bT|\bFail)\(\s*(\d+)\s*[,)]|\bSetCaption\(\s*[\w>.-]+\s*,\s*(\d+)\s*\))"));
    const QRegularExpression captionList(QStringLiteral(R"(\bSetCaptions\(\s*\{(.*?)\}\s*\))"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression pair(QStringLiteral(R"(\{\s*[\w>.-]+\s*,\s*(\d+)\s*\})"));
    const QRegularExpression choice(
        QStringLiteral(R"(\bLoad(?:Whole)?Text\([^()]*\?\s*(\d+)\s*:\s*(\d+)\s*\))"));
    const QRegularExpression named(QStringLiteral(R"(\bLoad(?:Whole)?Text\(\s*(k\w+)\s*\))"));
    SourceScan scan;
    for (const char *folder : {"settings", "platform", "measurement", "acquisition", "workstation", "analysis",
                               "reports", "export", "capture", "tools"}) {
        QDirIterator it(QStringLiteral(ZIRA_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QString text = QString::fromUtf8(f.readAll());
            auto use = [&](int id) {
                scan.Uses.push_back({id, path});
                ++scan.Calls;
            };
            for (auto m = call.globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch found = m.next();
                const bool caption = found.captured(1).isEmpty();
                use((caption ? found.captured(2) : found.captured(1)).toInt());
                scan.Captions += caption ? 1 : 0;
                scan.Fails += found.captured(0).startsWith(QLatin1String("Fail")) ? 1 : 0;
            }
            for (auto m = captionList.globalMatch(text); m.hasNext();) {
                const QString list = m.next().captured(1);
                for (auto p = pair.globalMatch(list); p.hasNext();) {
                    use(p.next().captured(1).toInt());
                    ++scan.Captions;
                }
            }
            for (auto m = choice.globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch found = m.next();
                use(found.captured(1).toInt());
                use(found.captured(2).toInt());
                ++scan.Choices;
            }
            for (auto m = named.globalMatch(text); m.hasNext();) {
                const QString name = m.next().captured(1);
                const QRegularExpressionMatch value =
                    QRegularExpression(QStringLiteral(R"(\b%1\s*=\s*(\d+)\s*;)").arg(name)).match(text);
                EXPECT_TRUE(value.hasMatch()) << name.toStdString() << " in " << path.toStdString()
                                              << ": a text number's constant is defined where it is used";
                if (value.hasMatch()) {
                    use(value.captured(1).toInt());
                    ++scan.Constants;
                }
            }
        }
    }
    return scan;
}
} // namespace

// Every text number the program's sources ask for must be in the program's own table (3900 is left out
// of it on purpose: that caption is empty unless a language module supplies it).
TEST(TextNumbers, EveryNumberTheCodeAsksForIsInTheTable)
{
    const SourceScan scan = ScanSources();
    const QSet<int> notInTable{3900};
    QStringList missing;
    for (const TextUse &u : scan.Uses)
        if (!notInTable.contains(u.Id) && !FindTextEntry(u.Id))
            missing << QStringLiteral("%1 in %2").arg(u.Id).arg(u.Path);
    EXPECT_GT(scan.Calls, 50);
    EXPECT_GT(scan.Captions, 50) << "numbers of SetCaption and SetCaptions";
    EXPECT_GT(scan.Fails, 5) << "numbers of the reader's Fail";
    EXPECT_GT(scan.Choices, 5) << "numbers of LoadText(condition ? number : number)";
    EXPECT_GE(scan.Constants, 1) << "numbers of LoadText(kName)";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}

// A number the code asks for that no language module holds is empty whenever a module is in use, unless
// the table marks it as our own.
TEST(TextNumbers, EveryNumberTheCodeAsksForIsAModulesOrMarkedOwn)
{
    const SourceScan scan = ScanSources();
    QStringList stray;
    for (const TextUse &u : scan.Uses)
        if (!IsModuleNumber(u.Id) && !IsOwnTextNumber(u.Id))
            stray << QStringLiteral("%1 in %2").arg(u.Id).arg(u.Path);
    EXPECT_TRUE(stray.isEmpty()) << "neither a language module's number nor marked OWN in the table:\n"
                                 << stray.join(u'\n').toStdString();
}

// Each entry of the table is either a language module's number or marked own, never both; numbers from
// 30000 on are always our own.
TEST(TextNumbers, TableEntriesAreAModulesOrOwn)
{
    int owns = 0;
    for (int i = 0; i < EnglishTextCount; ++i) {
        const TextEntry &e = EnglishTexts[i];
        SCOPED_TRACE(e.Id);
        EXPECT_NE(IsModuleNumber(e.Id), e.Own);
        if (e.Id >= 30000) {
            EXPECT_TRUE(e.Own);
        }
        EXPECT_EQ(IsOwnTextNumber(e.Id), e.Own);
        EXPECT_EQ(FindTextEntry(e.Id), &e);
        owns += e.Own ? 1 : 0;
    }
    // Inside the modules' blocks too (the simulated device's texts).
    for (const int id : {2305, 2490, 2491, 30100, 30261})
        EXPECT_TRUE(IsOwnTextNumber(id)) << id;
    for (const int id : {10, 700, 2304, 2306, 3900, 25147, 29999, 30000, 30103, 99999, -1})
        EXPECT_FALSE(IsOwnTextNumber(id)) << id;
    EXPECT_GT(owns, 20);
}

TEST(TextNumbers, TableIsSortedWithoutDuplicates)
{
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
