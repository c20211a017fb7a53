/*
 * Checks the colour palettes, the threshold rows, the electrode dot bitmap and the key computed
 * from one layer image, mostly by exact comparison. The key is a mean over the layer cells inside
 * the electrode disc, and the lookup turns a key into a lower and an upper bound, so the last test
 * follows a damaged value through both steps. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/electrodemask.h"
#include "measurement/layertables.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

TEST(LayerTables, SmallPalettesAreEverySecondAndFourthColour)
{
    for (size_t i = 0; i < Palette32.size(); ++i)
        EXPECT_EQ(Palette32[i], Palette64[2 * i]) << i;
    for (size_t i = 0; i < Palette16.size(); ++i)
        EXPECT_EQ(Palette16[i], Palette64[4 * i]) << i;
    EXPECT_EQ(Palette64[0], 0x00008Fu);
    // The low byte does not fall evenly here: it goes from DF in entry 26 up to EF in entry 27. An
    // even ramp would give other values.
    EXPECT_EQ(Palette64[26], 0x2FFFDFu);
    EXPECT_EQ(Palette64[27], 0x3FFFEFu);
    EXPECT_EQ(Palette64[63], 0x8F0000u);
    // Index 15 is entry 60 of the large palette, so the 16-colour palette ends at BF0000 and does
    // not reach 8F0000.
    EXPECT_EQ(Palette16[15], 0xBF0000u);
    for (uint32_t c : Palette64)
        EXPECT_EQ(c & 0xFF000000u, 0u);
    // The argument is a choice, not a number of colours: 0 selects the 16 colours, 2 the 64, and 3
    // gives a null pointer.
    EXPECT_EQ(PaletteForColorCount(0), Palette16.data());
    EXPECT_EQ(PaletteForColorCount(2), Palette64.data());
    EXPECT_EQ(PaletteForColorCount(3), nullptr);
    EXPECT_EQ(PaletteSize(Palette32.data()), 32);
}

TEST(LayerTables, ThresholdRowsKeepTheirIrregularSteps)
{
    for (size_t i = 0; i < ThresholdTable.size(); ++i) {
        EXPECT_EQ(ThresholdTable[i].Key, float((i + 1) / 100.0)) << i;
        EXPECT_LT(ThresholdTable[i].Lower, ThresholdTable[i].Upper) << i;
    }
    // key: lower, upper, exactly as the float32 nearest to the two-decimal value.
    struct Row { int k; double lower, upper; };
    // These rows sit where the steps break: the lower bound jumps from 0.41 to 0.43 after row 11
    // and stays at 0.88 for rows 56 and 57, and the upper bound jumps from 1.18 to 1.20 after row
    // 76.
    const Row rows[] = {{1, 0.31, 0.52}, {11, 0.41, 0.59}, {12, 0.43, 0.60}, {56, 0.88, 0.98},
                        {57, 0.88, 0.99}, {76, 1.06, 1.18}, {77, 1.07, 1.20}, {89, 1.18, 1.33}};
    for (const Row &r : rows) {
        EXPECT_EQ(ThresholdTable[size_t(r.k - 1)].Lower, float(r.lower)) << r.k;
        EXPECT_EQ(ThresholdTable[size_t(r.k - 1)].Upper, float(r.upper)) << r.k;
    }
}

TEST(LayerTables, ThresholdLookupFormsTheRowInDouble)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float key; double lower, upper; };
    // The expected row is key * 100 cut to a whole number in double. Keys below 0.01, above 0.89
    // or not finite get 1.3 for both bounds.
    const Case cases[] = {
        {0.5f, 0.82, 0.92},
        {0.29f, 0.59, 0.72},  // 0.28999999... in double: the row of key 0.28
        {0.89f, 1.17, 1.32},  // 0.88999998...: row of 0.88
        {0.0100001f, 0.31, 0.52},
        {0.01f, 1.3, 1.3},    // 0.0099999998 lies below 0.01 in double
        {0.899f, 1.3, 1.3},
        {0.005f, 1.3, 1.3},
        {nan, 1.3, 1.3},
        {inf, 1.3, 1.3},
        {-inf, 1.3, 1.3},
        {-0.5f, 1.3, 1.3},
    };
    for (const Case &c : cases) {
        const ThresholdBounds b = LayerThresholds(c.key);
        EXPECT_EQ(b.Lower, float(c.lower)) << c.key;
        EXPECT_EQ(b.Upper, float(c.upper)) << c.key;
    }
}

TEST(LayerTables, ElectrodeDotIsAnOutlinedDiscInItsBox)
{
    int fill = 0, outline = 0;
    for (int r = 0; r < kDotSize; ++r)
        for (int c = 0; c < kDotSize; ++c) {
            const uint8_t kind = ElectrodeDot[size_t(r * kDotSize + c)];
            // The box covers rows and columns 4 to 11, so 15 - r and 15 - c mirror a cell within
            // it.
            const bool inBox = r >= 4 && r < 12 && c >= 4 && c < 12;
            if (!inBox) {
                EXPECT_EQ(kind, kDotClear) << r << "," << c;
                continue;
            }
            // Symmetric about both axes of the box.
            EXPECT_EQ(kind, ElectrodeDot[size_t((15 - r) * kDotSize + c)]);
            EXPECT_EQ(kind, ElectrodeDot[size_t(r * kDotSize + 15 - c)]);
            if (kind == kDotFill) {
                ++fill;
                // The fill never touches the untouched part of the cell: the outline closes it.
                const int d[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
                for (auto &o : d)
                    EXPECT_NE(ElectrodeDot[size_t((r + o[0]) * kDotSize + c + o[1])], kDotClear) << r << "," << c;
            } else if (kind == kDotOutline) {
                ++outline;
            }
        }
    // Of the 64 cells in the box these counts leave 12, three in each quarter by symmetry.
    EXPECT_EQ(fill, 32);
    EXPECT_EQ(outline, 20);
    // The outline reaches every side of the box.
    EXPECT_EQ(ElectrodeDot[4 * kDotSize + 7], kDotOutline);
    EXPECT_EQ(ElectrodeDot[11 * kDotSize + 8], kDotOutline);
    EXPECT_EQ(ElectrodeDot[7 * kDotSize + 4], kDotOutline);
    EXPECT_EQ(ElectrodeDot[8 * kDotSize + 11], kDotOutline);
}

namespace {
// Stores the values row by row as raw floats starting at byte 1, so callers must pass data() + 1.
// The copy goes through memcpy because that address need not suit a float.
std::vector<unsigned char> LayerBytes(float (*value)(int row, int col))
{
    std::vector<unsigned char> bytes(kLayerCells * 4 + 1); // +1: read from an odd address below
    for (int r = 0; r < kLayerSide; ++r)
        for (int c = 0; c < kLayerSide; ++c) {
            const float v = value(r, c);
            std::memcpy(bytes.data() + 1 + (r * kLayerSide + c) * 4, &v, 4);
        }
    return bytes;
}
} // namespace

TEST(LayerTables, LayerKeyIsTheCorrectedMeanInsideTheDisc)
{
    // Inside the disc 0.5, outside 9: only the 1,024 disc cells count.
    auto disc = LayerBytes([](int r, int c) { return IsElectrodeCell(r / 2, c / 2) ? 0.5f : 9.0f; });
    // Adding 0.5 up to 512 loses nothing in float32, so this mean can be compared exactly.
    EXPECT_EQ(ComputeLayerKey(disc.data() + 1, 0.0, 7.0f), 0.5f);
    EXPECT_NEAR(ComputeLayerKey(disc.data() + 1, -0.15, 7.0f), 0.35, 1e-4); // float32 sum drifts a little

    // The sum runs in float32, rows mirrored: compare with the same sum written out.
    auto ramp = LayerBytes([](int r, int c) { return 0.001f * float(r * 36 + c) + 0.1f; });
    float sum = 0.0f;
    int n = 0;
    for (int i = 0; i < 36; ++i)
        for (int j = 0; j < 36; ++j)
            if (IsElectrodeCell(i / 2, j / 2)) {
                // Mask row i takes data row 35 - i. The correction is added in double and the
                // result narrowed before summing; another order or rounding could change the last
                // bits.
                sum += float(double(0.001f * float((35 - i) * 36 + j) + 0.1f) + 0.05);
                ++n;
            }
    // One electrode covers 2 by 2 cells, so 1,024 cells stand for 256 electrodes.
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(ComputeLayerKey(ramp.data() + 1, 0.05, 0.0f), sum / 1024.0f);

    // A damaged value spoils the key, and the lookup then grades nothing.
    auto damaged = LayerBytes([](int r, int c) {
        return r == 18 && c == 18 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
    });
    const float key = ComputeLayerKey(damaged.data() + 1, 0.0, 0.0f);
    // NaN survives addition, so a single bad cell in the disc is enough.
    EXPECT_TRUE(std::isnan(key));
    EXPECT_EQ(LayerThresholds(key).Lower, kNoThreshold);
}
