// The statistics read-out: the texts every window shows for a cell set's statistics, a selection's extent
// and a distributions discrepancy, stated as the user reads them.
#include <gtest/gtest.h>

#include <QLocale>

#include <limits>

#include "measurement/layerhistogram.h"
#include "measurement/statisticsreadout.h"

namespace {

// Pins the wording and the two-decimal rounding of the read-out by comparing literal texts with
// what the formatting functions return. One test walks the table below through both the combined
// builder and the five single-text functions. Others start from a histogram's LayerStatistics,
// which StatisticsValuesOf turns into plain values first, or go back from shown texts to numbers.
// The selection extent and the discrepancy have their own expectations. The last test swaps the
// process-wide default locale for a moment and has to put it back.
struct StatisticsCase {
    const char *what;
    // Filled by position: mean, R.M.S.D., minimum, maximum, extremum. Reordering the fields of
    // StatisticsValues would shift the numbers of the rows without a compile error.
    StatisticsValues values;
    StatisticsTexts expected;
};

// The row of default values has to stay first, because the test below also uses it by index.
// Rounding is to the nearest hundredth, so 0.0049 shows as 0.00 and 0.0051 as 0.01, and a small
// negative such as -0.004 keeps its sign as -0.00.
const StatisticsCase kStatisticsCases[] = {
    {"nothing counted",
     {},
     {"Mean = 0.00", "R.M.S.D. = 0.00", "Min. = 0.00", "Max. = 0.00", "Extremum = 0.00"}},
    {"typical layer",
     {0.3149, 0.0512, 0.1, 0.9, 35.0 / 71.0},
     {"Mean = 0.31", "R.M.S.D. = 0.05", "Min. = 0.10", "Max. = 0.90", "Extremum = 0.49"}},
    {"rounding up at the third decimal",
     {0.4951, 0.0049, 0.0051, 0.9999, 1.0},
     {"Mean = 0.50", "R.M.S.D. = 0.00", "Min. = 0.01", "Max. = 1.00", "Extremum = 1.00"}},
    {"negative values (a correction below zero)",
     {-0.25, 0.0, -1.5, -0.004, 0.0},
     {"Mean = -0.25", "R.M.S.D. = 0.00", "Min. = -1.50", "Max. = -0.00", "Extremum = 0.00"}},
    {"large values keep every digit before the point",
     {12345.678, 1000.0, 99999.994, 1e6, 0.0},
     {"Mean = 12345.68", "R.M.S.D. = 1000.00", "Min. = 99999.99", "Max. = 1000000.00", "Extremum = 0.00"}},
};

TEST(StatisticsReadout, FiveTextsOfOneSetOfStatistics)
{
    for (const StatisticsCase &c : kStatisticsCases) {
        SCOPED_TRACE(c.what);
        const StatisticsTexts t = StatisticsTextsOf(c.values);
        EXPECT_EQ(t.Average, c.expected.Average);
        EXPECT_EQ(t.RMSD, c.expected.RMSD);
        EXPECT_EQ(t.Min, c.expected.Min);
        EXPECT_EQ(t.Max, c.expected.Max);
        EXPECT_EQ(t.Extremum, c.expected.Extremum);
        // The single texts are the same texts.
        EXPECT_EQ(MeanText(c.values.Mean), c.expected.Average);
        EXPECT_EQ(RmsdText(c.values.RMSD), c.expected.RMSD);
        EXPECT_EQ(MinText(c.values.Min), c.expected.Min);
        EXPECT_EQ(MaxText(c.values.Max), c.expected.Max);
        EXPECT_EQ(ExtremumText(c.values.Extremum), c.expected.Extremum);
    }
    // ZeroStatisticsTexts takes no values, so it is held to the texts that default values produce.
    EXPECT_EQ(ZeroStatisticsTexts(), kStatisticsCases[0].expected);
}

TEST(StatisticsReadout, ACellSetsStatisticsAsShown)
{
    // An empty histogram: no cell counted, the minimum still at its start 1, no extremum.
    LayerStatistics empty;
    // The start value 1 of the minimum passes through both steps, so an empty histogram's texts
    // differ from ZeroStatisticsTexts in that one entry.
    const StatisticsTexts e = StatisticsTextsOf(StatisticsValuesOf(empty));
    EXPECT_EQ(e, (StatisticsTexts{"Mean = 0.00", "R.M.S.D. = 0.00", "Min. = 1.00", "Max. = 0.00", "Extremum = 0.00"}));

    // Float32 statistics; the extremum is the value of its bin (bin / 71), never the bin's number.
    struct {
        // Bin -1 means no extremum and reads the same as bin 0. For the others the bin is divided
        // by 71: 1 / 71 = 0.014 shows 0.01, 35 / 71 = 0.493 shows 0.49, and 36 / 71 = 0.507 shows
        // 0.51.
        int bin;
        const char *expected;
    } const extrema[] = {{-1, "Extremum = 0.00"}, {0, "Extremum = 0.00"},  {1, "Extremum = 0.01"},
                         {35, "Extremum = 0.49"}, {36, "Extremum = 0.51"}, {71, "Extremum = 1.00"}};
    for (const auto &x : extrema) {
        LayerStatistics s;
        s.Count = 12;
        // 0.625 is exact in binary, so this is a true tie: the expected 0.63 pins rounding up,
        // where rounding half to even would give 0.62.
        s.Mean = 0.625f;
        s.RMSD = 0.0725f;
        s.Min = 0.3f;
        s.Max = 0.7f;
        s.Extremum = x.bin;
        const StatisticsTexts t = StatisticsTextsOf(StatisticsValuesOf(s));
        EXPECT_EQ(t.Extremum, QString::fromLatin1(x.expected)) << x.bin;
        EXPECT_EQ(t.Average, QStringLiteral("Mean = 0.63"));
        EXPECT_EQ(t.RMSD, QStringLiteral("R.M.S.D. = 0.07"));
        EXPECT_EQ(t.Min, QStringLiteral("Min. = 0.30"));
        EXPECT_EQ(t.Max, QStringLiteral("Max. = 0.70"));
    }
}

TEST(StatisticsReadout, SelectionExtentAndDiscrepancy)
{
    EXPECT_EQ(SelectionExtentText(), QStringLiteral("Hist.: X=0.0 12.2, Y=0.0 12.2 (12.2, 12.2) cm"));
    // The order is X from, X to, Y from, Y to, width, height, with one decimal each. 3.05 shows as
    // 3.0 because the nearest double lies just below 3.05.
    EXPECT_EQ(SelectionExtentText({1.0167, 5.9292, 0.0, 3.05, 4.9125, 3.05}),
              QStringLiteral("Hist.: X=1.0 5.9, Y=0.0 3.0 (4.9, 3.0) cm"));
    // A selection of no size still gets its full text; only a missing discrepancy gives an empty
    // one.
    EXPECT_EQ(SelectionExtentText({0.0, 0.0, 0.0, 0.0, 0.0, 0.0}),
              QStringLiteral("Hist.: X=0.0 0.0, Y=0.0 0.0 (0.0, 0.0) cm"));

    struct {
        // A fraction, shown as a percentage: 0.123456 becomes 12.35 %, and 0.00004 is 0.004 %,
        // which rounds to 0.00.
        std::optional<double> discrepancy;
        const char *full, *narrow;
    } const cases[] = {
        {0.0, "Distributions discrepancy = 0.00 %", "Dist. discr.=0.00%"},
        {0.5, "Distributions discrepancy = 50.00 %", "Dist. discr.=50.00%"},
        {1.0, "Distributions discrepancy = 100.00 %", "Dist. discr.=100.00%"},
        {0.123456, "Distributions discrepancy = 12.35 %", "Dist. discr.=12.35%"},
        {0.00004, "Distributions discrepancy = 0.00 %", "Dist. discr.=0.00%"},
        {std::nullopt, "", ""}, // nothing to compare with: no text, never a perfect match
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(DiscrepancyText(c.discrepancy, DiscrepancyWidth::Full), QString::fromLatin1(c.full));
        EXPECT_EQ(DiscrepancyText(c.discrepancy, DiscrepancyWidth::Narrow), QString::fromLatin1(c.narrow));
        // Without a width argument the full wording is expected. The guard is needed because an
        // empty optional must not be dereferenced.
        if (c.discrepancy) {
            EXPECT_EQ(DiscrepancyText(*c.discrepancy), QString::fromLatin1(c.full));
        }
    }
}

// An export takes the values the user saw: read back from the texts on screen.
TEST(StatisticsReadout, ValuesReadBackFromTheTextsShown)
{
    struct {
        StatisticsField field;
        const char *text;
        // Empty when the text holds no number, which keeps "nothing shown" apart from a shown
        // 0.00.
        std::optional<double> expected;
    } const cases[] = {
        {StatisticsField::Mean, "Mean = 0.37", 0.37},
        {StatisticsField::RMSD, "R.M.S.D. = 0.05", 0.05},
        {StatisticsField::Min, "Min. = -1.50", -1.5},
        {StatisticsField::Max, "Max. = 1000000.00", 1e6},
        {StatisticsField::Extremum, "Extremum = 0.49", 0.49},
        {StatisticsField::Mean, "", std::nullopt},
        {StatisticsField::Mean, "Mean = ", std::nullopt},
        {StatisticsField::Max, "Max. = n/a", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShownStatisticsValue(c.field, QString::fromLatin1(c.text)), c.expected) << c.text;
    // Whatever the read-out shows reads back as the value rounded to two places.
    const StatisticsTexts t = StatisticsTextsOf(StatisticsValues{0.3149, 0.0512, 0.1, 0.9, 35.0 / 71.0});
    // The original 0.3149 is gone; only the two shown decimals come back. An empty result would
    // fail here too, since an empty optional never equals a number.
    EXPECT_EQ(ShownStatisticsValue(StatisticsField::Mean, t.Average), 0.31);
    EXPECT_EQ(ShownStatisticsValue(StatisticsField::RMSD, t.RMSD), 0.05);
    EXPECT_EQ(ShownStatisticsValue(StatisticsField::Min, t.Min), 0.1);
    EXPECT_EQ(ShownStatisticsValue(StatisticsField::Max, t.Max), 0.9);
    EXPECT_EQ(ShownStatisticsValue(StatisticsField::Extremum, t.Extremum), 0.49);

    struct {
        const char *text;
        // In per cent, as shown, not the fraction that DiscrepancyText takes. Both wordings are
        // read without telling the function which one it gets.
        std::optional<double> expected;
    } const discrepancies[] = {
        {"Distributions discrepancy = 12.35 %", 12.35},
        {"Dist. discr.=5.00%", 5.0},
        {"Dist. discr.=100.00%", 100.0},
        {"", std::nullopt}, // no comparison shown
        {"Distributions discrepancy = %", std::nullopt},
    };
    for (const auto &c : discrepancies)
        EXPECT_EQ(ShownDiscrepancyPercent(QString::fromLatin1(c.text)), c.expected) << c.text;
    EXPECT_EQ(ShownDiscrepancyPercent(DiscrepancyText(0.123456, DiscrepancyWidth::Full)), 12.35);
    EXPECT_EQ(ShownDiscrepancyPercent(DiscrepancyText(0.05, DiscrepancyWidth::Narrow)), 5.0);
}

TEST(StatisticsReadout, NumbersKeepTheirPointInAnyLocale)
{
    // A default-constructed QLocale copies the current default, so it has to be made before the
    // default is changed.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // German writes a decimal comma, so formatting that followed the default locale would give
    // 0,31 here. The texts are made now and compared after the default is restored.
    const QString mean = MeanText(0.3149), extent = SelectionExtentText(),
                  discrepancy = DiscrepancyText(0.5, DiscrepancyWidth::Narrow);
    // Later tests in the same process would otherwise run with the German default.
    QLocale::setDefault(saved);
    EXPECT_EQ(mean, QStringLiteral("Mean = 0.31"));
    EXPECT_EQ(extent, QStringLiteral("Hist.: X=0.0 12.2, Y=0.0 12.2 (12.2, 12.2) cm"));
    EXPECT_EQ(discrepancy, QStringLiteral("Dist. discr.=50.00%"));
}

} // namespace
