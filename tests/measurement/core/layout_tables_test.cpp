// The record layout and the colour and threshold tables checked whole against the tables they are
// written from: every header field's offset and size, all 64 colours and all 89 threshold rows.
#include <gtest/gtest.h>

#include <cstddef>

#include "measurement/izmerdata.h"
#include "measurement/layertables.h"

// Expands to three initialisers: the field's name as text, its real offset and its real size.
// Written after the expected offset and size, they fill the last three members of Row, so the
// order of the members there must stay as it is.
#define FIELD(name) #name, offsetof(IZMER_HEADER, name), sizeof(IZMER_HEADER::name)

// Compares each field with literal numbers and also walks the rows in order, so the table itself
// is checked for gaps and overlaps. Widening one field fails its own size check and the offset
// checks of the fields after it.
TEST(RecordLayout, EveryHeaderFieldAtItsOffsetWithItsSize)
{
    struct Row {
        size_t offset, size;
        const char *name;
        size_t actualOffset, actualSize;
    };
    // The offsets leave no room for alignment padding: BirthDay takes two bytes at 111 and
    // BirthYear four bytes at 113. A compiler's default alignment would move such fields if they
    // were plain integers.
    const Row rows[] = {
        {0, 12, FIELD(Magic)},
        {12, 98, FIELD(PatientName)},
        {110, 1, FIELD(BirthMonth)},
        {111, 2, FIELD(BirthDay)},
        {113, 4, FIELD(BirthYear)},
        {117, 12, FIELD(PatientCode)},
        {129, 128, FIELD(Comment)},
        {257, 4, FIELD(Phase1)},
        {261, 4, FIELD(Phase1Days)},
        {265, 4, FIELD(Phase2)},
        {269, 4, FIELD(Phase2Days)},
        {273, 4, FIELD(Postmenopause)},
        {277, 4, FIELD(PostmenopauseYears)},
        {281, 4, FIELD(Pregnancy)},
        {285, 4, FIELD(PregnancyWeeks)},
        {289, 4, FIELD(Lactation)},
        {293, 4, FIELD(LactationDays)},
        {297, 4, FIELD(LactationMonths)},
        {301, 1, FIELD(Position)},
        {302, 1, FIELD(Side)},
        {303, 1, FIELD(Shift)},
        {304, 1, FIELD(Asymmetry)},
        {305, 1, FIELD(Modality)},
        {306, 4, FIELD(FindingMean)},
        {310, 4, FIELD(FindingRMSD)},
        {314, 4, FIELD(FindingMax)},
        {318, 4, FIELD(FindingMin)},
        {322, 4, FIELD(FocusPresent)},
        {326, 4, FIELD(FocusMin)},
        {330, 4, FIELD(FocusMax)},
        {334, 4, FIELD(FocusMean)},
        {338, 4, FIELD(FindingExtremum)},
        {342, 4, FIELD(FindingDx)},
        {346, 4, FIELD(FindingDifference)},
        {350, 2, FIELD(Births)},
        {352, 1, FIELD(FindingLayer)},
        {353, 4, FIELD(LastMensesDate)},
        {357, 1, FIELD(Segment)},
        {358, 1, FIELD(Periods)},
        {359, 1, FIELD(Frequency)},
        {360, 1, FIELD(Current)},
        {361, 24, FIELD(Reserved)},
        {385, 4, FIELD(MeasurementStamp)},
        {389, 1, FIELD(DataPresent)},
    };
    // A row dropped from or added to the table stops the test here, before the walk.
    ASSERT_EQ(std::size(rows), 44u);
    size_t next = 0;
    for (const Row &r : rows) {
        EXPECT_EQ(r.actualOffset, r.offset) << r.name;
        EXPECT_EQ(r.actualSize, r.size) << r.name;
        // The expected offset must equal the end of the row before: Magic ends at 0 + 12 = 12,
        // where PatientName starts, and that ends at 12 + 98 = 110.
        EXPECT_EQ(r.offset, next) << r.name << " follows the previous field without a gap";
        next = r.offset + r.size;
    }
    // The last row ends at 389 + 1 = 390. A field appended to the header without a row here, or
    // padding at its end, shows up as a larger sizeof.
    EXPECT_EQ(next, sizeof(IZMER_HEADER));
}

TEST(LayerTables, Palette64Whole)
{
    // Written out as literals and not computed, because the steps are uneven: the low byte runs
    // FF, DF, EF, BF over entries 25 to 28, and entry 39 drops from 0F to 00 in entry 40.
    const uint32_t expected[64] = {
        0x00008F, 0x00009F, 0x0000AF, 0x0000BF, 0x0000CF, 0x0000DF, 0x0000EF, 0x0000FF,
        0x000FFF, 0x001FFF, 0x002FFF, 0x003FFF, 0x004FFF, 0x005FFF, 0x006FFF, 0x007FFF,
        0x008FFF, 0x009FFF, 0x00AFFF, 0x00BFFF, 0x00CFFF, 0x00DFFF, 0x00EFFF, 0x00FFFF,
        0x0FFFFF, 0x1FFFFF, 0x2FFFDF, 0x3FFFEF, 0x4FFFBF, 0x5FFFAF, 0x6FFF9F, 0x7FFF8F,
        0x8FFF7F, 0x9FFF6F, 0xAFFF5F, 0xBFFF4F, 0xCFFF3F, 0xDFFF2F, 0xEFFF1F, 0xFFFF0F,
        0xFFFF00, 0xFFEF00, 0xFFDF00, 0xFFCF00, 0xFFBF00, 0xFFAF00, 0xFF9F00, 0xFF8F00,
        0xFF7F00, 0xFF6F00, 0xFF5F00, 0xFF4F00, 0xFF3F00, 0xFF2F00, 0xFF1F00, 0xFF0F00,
        0xFF0000, 0xEF0000, 0xDF0000, 0xCF0000, 0xBF0000, 0xAF0000, 0x9F0000, 0x8F0000,
    };
    // The loop below runs to a fixed 64, so a shorter palette has to stop the test before it is
    // read past its end.
    ASSERT_EQ(Palette64.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(Palette64[i], expected[i]) << "entry " << i;
}

// Covers what a spot check can miss: the lower bound also repeats in rows 72 and 73 (1.03) and in
// rows 83 and 84 (1.13), and it skips from 0.59 to 0.61 between rows 28 and 29.
TEST(LayerTables, ThresholdTableWhole)
{
    // Row k: key k / 100, lower, upper, each the float32 nearest to the two-decimal value.
    const double expected[89][2] = {
        {0.31, 0.52}, // 1
        {0.32, 0.53}, // 2
        {0.33, 0.54}, // 3
        {0.34, 0.54}, // 4
        {0.35, 0.55}, // 5
        {0.36, 0.56}, // 6
        {0.37, 0.56}, // 7
        {0.38, 0.57}, // 8
        {0.39, 0.58}, // 9
        {0.40, 0.59}, // 10
        {0.41, 0.59}, // 11
        {0.43, 0.60}, // 12
        {0.44, 0.61}, // 13
        {0.45, 0.61}, // 14
        {0.46, 0.62}, // 15
        {0.47, 0.63}, // 16
        {0.48, 0.64}, // 17
        {0.49, 0.64}, // 18
        {0.50, 0.65}, // 19
        {0.51, 0.66}, // 20
        {0.52, 0.67}, // 21
        {0.53, 0.68}, // 22
        {0.54, 0.68}, // 23
        {0.55, 0.69}, // 24
        {0.56, 0.70}, // 25
        {0.57, 0.71}, // 26
        {0.58, 0.72}, // 27
        {0.59, 0.72}, // 28
        {0.61, 0.73}, // 29
        {0.62, 0.74}, // 30
        {0.63, 0.75}, // 31
        {0.64, 0.76}, // 32
        {0.65, 0.77}, // 33
        {0.66, 0.77}, // 34
        {0.67, 0.78}, // 35
        {0.68, 0.79}, // 36
        {0.69, 0.80}, // 37
        {0.70, 0.81}, // 38
        {0.71, 0.82}, // 39
        {0.72, 0.83}, // 40
        {0.73, 0.83}, // 41
        {0.74, 0.84}, // 42
        {0.75, 0.85}, // 43
        {0.76, 0.86}, // 44
        {0.77, 0.87}, // 45
        {0.78, 0.88}, // 46
        {0.79, 0.89}, // 47
        {0.80, 0.90}, // 48
        {0.81, 0.91}, // 49
        {0.82, 0.92}, // 50
        {0.83, 0.93}, // 51
        {0.84, 0.94}, // 52
        {0.85, 0.95}, // 53
        {0.86, 0.96}, // 54
        {0.87, 0.97}, // 55
        {0.88, 0.98}, // 56
        {0.88, 0.99}, // 57
        {0.89, 1.00}, // 58
        {0.90, 1.01}, // 59
        {0.91, 1.02}, // 60
        {0.92, 1.03}, // 61
        {0.93, 1.04}, // 62
        {0.94, 1.05}, // 63
        {0.95, 1.06}, // 64
        {0.96, 1.07}, // 65
        {0.97, 1.08}, // 66
        {0.98, 1.09}, // 67
        {0.99, 1.10}, // 68
        {1.00, 1.11}, // 69
        {1.01, 1.12}, // 70
        {1.02, 1.13}, // 71
        {1.03, 1.14}, // 72
        {1.03, 1.15}, // 73
        {1.04, 1.16}, // 74
        {1.05, 1.17}, // 75
        {1.06, 1.18}, // 76
        {1.07, 1.20}, // 77
        {1.08, 1.21}, // 78
        {1.09, 1.22}, // 79
        {1.10, 1.23}, // 80
        {1.11, 1.24}, // 81
        {1.12, 1.25}, // 82
        {1.13, 1.26}, // 83
        {1.13, 1.28}, // 84
        {1.14, 1.29}, // 85
        {1.15, 1.30}, // 86
        {1.16, 1.31}, // 87
        {1.17, 1.32}, // 88
        {1.18, 1.33}, // 89
    };
    // The size must be settled first, since the loop indexes 89 rows whatever the table holds.
    ASSERT_EQ(ThresholdTable.size(), 89u);
    for (size_t i = 0; i < 89; ++i) {
        // Row 29 holds the float nearest to 0.29, which lies slightly below 0.29 once widened to
        // double.
        EXPECT_EQ(ThresholdTable[i].Key, float(double(i + 1) / 100.0)) << "row " << i + 1;
        // The expected value is narrowed to float before comparing. The double 0.31 and the float
        // nearest to it differ, so without the cast a correct row would fail.
        EXPECT_EQ(ThresholdTable[i].Lower, float(expected[i][0])) << "row " << i + 1;
        EXPECT_EQ(ThresholdTable[i].Upper, float(expected[i][1])) << "row " << i + 1;
    }
}
