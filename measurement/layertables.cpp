/*
 * Averages a layer's values over the electrode cells into one key, and turns a key into the pair
 * of bounds held in a table row. It also picks a colour scale by setting and builds the electrode
 * dot from a text pattern. The functions keep no state, so the fallback key comes in as an
 * argument.
 */
#include "measurement/layertables.h"

#include "platform/electrodemask.h"

#include <cmath>
#include <cstring>

const uint32_t *PaletteForColorCount(int colorCount)
{
    switch (colorCount) {
    case 0:
        return Palette16.data();
    case 1:
        return Palette32.data();
    case 2:
        return Palette64.data();
    default:
        return nullptr;
    }
}

int PaletteSize(const uint32_t *palette)
{
    // Compared by address, not by content: a copy of Palette64 would count as 16 colours.
    if (palette == Palette64.data())
        return 64;
    if (palette == Palette32.data())
        return 32;
    return 16;
}

ThresholdBounds LayerThresholds(float key)
{
    const double k = key; // NaN fails both comparisons below
    // The negated form sends NaN here too, before it could reach the cast to int.
    if (!(k >= 0.01 && k <= 0.89))
        return {kNoThreshold, kNoThreshold};
    // k x 100 lies in [1, 89] here; the row number is its integral part (rows counted from 1).
    const double product = k * 100.0;
    int row = static_cast<int>(product);
    if (row < 1)
        row = 1;
    if (row > int(ThresholdTable.size()))
        row = int(ThresholdTable.size());
    // Key 0.5f gives product 50, row 50 and index 49, so 0.82 and 0.92.
    const ThresholdRow &r = ThresholdTable[size_t(row - 1)];
    return {r.Lower, r.Upper};
}

float ReadLayerValue(const void *values, size_t index)
{
    float v;
    std::memcpy(&v, static_cast<const unsigned char *>(values) + index * sizeof(float), sizeof v);
    return v;
}

float ComputeLayerKey(const void *layer36x36, double correction, float previous)
{
    float sum = 0.0f;
    int count = 0;
    for (int i = 0; i < kLayerSide; ++i) {
        for (int j = 0; j < kLayerSide; ++j) {
            if (!IsElectrodeCell(i / 2, j / 2))
                continue;
            const float v = ReadLayerValue(layer36x36, size_t((kLayerSide - 1 - i) * kLayerSide + j));
            // Added in double and narrowed before summing; another order can round differently and
            // tip the key into a neighbouring row.
            sum += static_cast<float>(double(v) + correction);
            ++count;
        }
    }
    if (count > 1)
        return sum / float(count);
    return previous;
}

namespace {
// Rows 4 .. 11 of the dot, columns 4 .. 11: 'o' outline, 'y' fill.
constexpr const char *kDotRows[8] = {
    "..oooo..",
    ".oyyyyo.",
    "oyyyyyyo",
    "oyyyyyyo",
    "oyyyyyyo",
    "oyyyyyyo",
    ".oyyyyo.",
    "..oooo..",
};

constexpr std::array<uint8_t, kDotSize * kDotSize> MakeDot()
{
    std::array<uint8_t, kDotSize * kDotSize> dot{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const char ch = kDotRows[r][c];
            // The pattern's top left outline pixel, r 0 and c 2, lands at 4 * 16 + 6 = 70.
            dot[size_t((r + 4) * kDotSize + c + 4)] = ch == 'o' ? kDotOutline : ch == 'y' ? kDotFill : kDotClear;
        }
    return dot;
}
} // namespace

const std::array<uint8_t, kDotSize * kDotSize> ElectrodeDot = MakeDot();
