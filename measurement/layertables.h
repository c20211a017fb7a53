#pragma once
// The constant tables every picture of a layer is coloured with: the three colour scales, the
// threshold table that grades layer values as benign or suspicious, the electrode dot, and the one
// per-layer key and threshold lookup that every window uses. The electrode grid itself is in
// platform/electrodemask.h.
#include <array>
#include <cstddef>
#include <cstdint>

#include "measurement/izmerdata.h"

// 64 colours 0x00RRGGBB (also the pixel value of a 32-bit scan line), dark blue through cyan and
// yellow to dark red; index 0 is the low end. Entries 26 and 27 really are 2FFFDF then 3FFFEF.
inline constexpr std::array<uint32_t, 64> Palette64 = {
    0x00008F, 0x00009F, 0x0000AF, 0x0000BF, 0x0000CF, 0x0000DF, 0x0000EF, 0x0000FF,
    0x000FFF, 0x001FFF, 0x002FFF, 0x003FFF, 0x004FFF, 0x005FFF, 0x006FFF, 0x007FFF,
    0x008FFF, 0x009FFF, 0x00AFFF, 0x00BFFF, 0x00CFFF, 0x00DFFF, 0x00EFFF, 0x00FFFF,
    0x0FFFFF, 0x1FFFFF, 0x2FFFDF, 0x3FFFEF, 0x4FFFBF, 0x5FFFAF, 0x6FFF9F, 0x7FFF8F,
    0x8FFF7F, 0x9FFF6F, 0xAFFF5F, 0xBFFF4F, 0xCFFF3F, 0xDFFF2F, 0xEFFF1F, 0xFFFF0F,
    0xFFFF00, 0xFFEF00, 0xFFDF00, 0xFFCF00, 0xFFBF00, 0xFFAF00, 0xFF9F00, 0xFF8F00,
    0xFF7F00, 0xFF6F00, 0xFF5F00, 0xFF4F00, 0xFF3F00, 0xFF2F00, 0xFF1F00, 0xFF0F00,
    0xFF0000, 0xEF0000, 0xDF0000, 0xCF0000, 0xBF0000, 0xAF0000, 0x9F0000, 0x8F0000,
};

// Every second entry of Palette64.
inline constexpr std::array<uint32_t, 32> Palette32 = {
    0x00008F, 0x0000AF, 0x0000CF, 0x0000EF, 0x000FFF, 0x002FFF, 0x004FFF, 0x006FFF,
    0x008FFF, 0x00AFFF, 0x00CFFF, 0x00EFFF, 0x0FFFFF, 0x2FFFDF, 0x4FFFBF, 0x6FFF9F,
    0x8FFF7F, 0xAFFF5F, 0xCFFF3F, 0xEFFF1F, 0xFFFF00, 0xFFDF00, 0xFFBF00, 0xFF9F00,
    0xFF7F00, 0xFF5F00, 0xFF3F00, 0xFF1F00, 0xFF0000, 0xDF0000, 0xBF0000, 0x9F0000,
};

// Every fourth entry of Palette64.
inline constexpr std::array<uint32_t, 16> Palette16 = {
    0x00008F, 0x0000CF, 0x000FFF, 0x004FFF, 0x008FFF, 0x00CFFF, 0x0FFFFF, 0x4FFFBF,
    0x8FFF7F, 0xCFFF3F, 0xFFFF00, 0xFFBF00, 0xFF7F00, 0xFF3F00, 0xFF0000, 0xBF0000,
};

// The colour scale for a colour count setting (0, 1, 2 for 16, 32, 64 colours); nullptr for any
// other value, in which case the caller keeps the table it has.
const uint32_t *PaletteForColorCount(int colorCount);
// Number of colours of one of the three tables above (16 for an unknown pointer).
int PaletteSize(const uint32_t *palette);

struct ThresholdRow {
    float Key;   // k / 100 for row k - 1
    float Lower; // benign values lie in Lower..Upper (both included)
    float Upper; // values above Upper are suspicious
};

// 89 rows, keys 0.01 .. 0.89; each value the float32 nearest to the two-decimal number. The steps
// are irregular on purpose (0.41 then 0.43, 0.88 twice, 1.18 then 1.20): keep them exactly.
inline constexpr std::array<ThresholdRow, 89> ThresholdTable = {{
    {0.01f, 0.31f, 0.52f},
    {0.02f, 0.32f, 0.53f},
    {0.03f, 0.33f, 0.54f},
    {0.04f, 0.34f, 0.54f},
    {0.05f, 0.35f, 0.55f},
    {0.06f, 0.36f, 0.56f},
    {0.07f, 0.37f, 0.56f},
    {0.08f, 0.38f, 0.57f},
    {0.09f, 0.39f, 0.58f},
    {0.10f, 0.40f, 0.59f},
    {0.11f, 0.41f, 0.59f},
    {0.12f, 0.43f, 0.60f},
    {0.13f, 0.44f, 0.61f},
    {0.14f, 0.45f, 0.61f},
    {0.15f, 0.46f, 0.62f},
    {0.16f, 0.47f, 0.63f},
    {0.17f, 0.48f, 0.64f},
    {0.18f, 0.49f, 0.64f},
    {0.19f, 0.50f, 0.65f},
    {0.20f, 0.51f, 0.66f},
    {0.21f, 0.52f, 0.67f},
    {0.22f, 0.53f, 0.68f},
    {0.23f, 0.54f, 0.68f},
    {0.24f, 0.55f, 0.69f},
    {0.25f, 0.56f, 0.70f},
    {0.26f, 0.57f, 0.71f},
    {0.27f, 0.58f, 0.72f},
    {0.28f, 0.59f, 0.72f},
    {0.29f, 0.61f, 0.73f},
    {0.30f, 0.62f, 0.74f},
    {0.31f, 0.63f, 0.75f},
    {0.32f, 0.64f, 0.76f},
    {0.33f, 0.65f, 0.77f},
    {0.34f, 0.66f, 0.77f},
    {0.35f, 0.67f, 0.78f},
    {0.36f, 0.68f, 0.79f},
    {0.37f, 0.69f, 0.80f},
    {0.38f, 0.70f, 0.81f},
    {0.39f, 0.71f, 0.82f},
    {0.40f, 0.72f, 0.83f},
    {0.41f, 0.73f, 0.83f},
    {0.42f, 0.74f, 0.84f},
    {0.43f, 0.75f, 0.85f},
    {0.44f, 0.76f, 0.86f},
    {0.45f, 0.77f, 0.87f},
    {0.46f, 0.78f, 0.88f},
    {0.47f, 0.79f, 0.89f},
    {0.48f, 0.80f, 0.90f},
    {0.49f, 0.81f, 0.91f},
    {0.50f, 0.82f, 0.92f},
    {0.51f, 0.83f, 0.93f},
    {0.52f, 0.84f, 0.94f},
    {0.53f, 0.85f, 0.95f},
    {0.54f, 0.86f, 0.96f},
    {0.55f, 0.87f, 0.97f},
    {0.56f, 0.88f, 0.98f},
    {0.57f, 0.88f, 0.99f},
    {0.58f, 0.89f, 1.00f},
    {0.59f, 0.90f, 1.01f},
    {0.60f, 0.91f, 1.02f},
    {0.61f, 0.92f, 1.03f},
    {0.62f, 0.93f, 1.04f},
    {0.63f, 0.94f, 1.05f},
    {0.64f, 0.95f, 1.06f},
    {0.65f, 0.96f, 1.07f},
    {0.66f, 0.97f, 1.08f},
    {0.67f, 0.98f, 1.09f},
    {0.68f, 0.99f, 1.10f},
    {0.69f, 1.00f, 1.11f},
    {0.70f, 1.01f, 1.12f},
    {0.71f, 1.02f, 1.13f},
    {0.72f, 1.03f, 1.14f},
    {0.73f, 1.03f, 1.15f},
    {0.74f, 1.04f, 1.16f},
    {0.75f, 1.05f, 1.17f},
    {0.76f, 1.06f, 1.18f},
    {0.77f, 1.07f, 1.20f},
    {0.78f, 1.08f, 1.21f},
    {0.79f, 1.09f, 1.22f},
    {0.80f, 1.10f, 1.23f},
    {0.81f, 1.11f, 1.24f},
    {0.82f, 1.12f, 1.25f},
    {0.83f, 1.13f, 1.26f},
    {0.84f, 1.13f, 1.28f},
    {0.85f, 1.14f, 1.29f},
    {0.86f, 1.15f, 1.30f},
    {0.87f, 1.16f, 1.31f},
    {0.88f, 1.17f, 1.32f},
    {0.89f, 1.18f, 1.33f},
}};

// Bounds a layer key selects; both 1.3 (nothing benign, nothing suspicious in a normal value range)
// when the key is outside 0.01 .. 0.89 or not a number.
struct ThresholdBounds {
    float Lower;
    float Upper;
};
inline constexpr float kNoThreshold = 1.3f;

// The one threshold lookup of the program. The key is compared with 0.01 and 0.89 in double
// precision, and the row is trunc(key x 100) with the product formed in double from the float32
// key: 0.29f is 0.2899999916... and selects the row of key 0.28; 0.01f lies below 0.01 in double.
ThresholdBounds LayerThresholds(float key);

// A cell (r, c) of a 36 x 36 layer (kLayerSide, izmerdata.h) lies in electrode cell (r / 2, c / 2).

// Reads value i of a little-endian float32 array at any alignment (record fields are packed).
float ReadLayerValue(const void *values, size_t index);

// The per-layer key: the mean of (value + correction, narrowed to float32), summed in float32 over
// the 1,024 cells inside the electrode disc, the grid row read mirrored (row 35 - i against mask
// row i / 2). Returns `previous` unchanged when fewer than two cells count (never, for the fixed
// mask; kept for the rule). layer36x36 is 36 x 36 little-endian float32 values, row after row.
float ComputeLayerKey(const void *layer36x36, double correction, float previous);

// The electrode dot: a yellow disc with a one-pixel black outline inside a 16 x 16 cell, as an
// ellipse drawn in the box (4, 4) - (12, 12) with right and bottom edges excluded. Pixels outside
// the dot keep what the picture had.
enum : uint8_t { kDotClear = 0, kDotOutline = 1, kDotFill = 2 };
inline constexpr int kDotSize = 16;
inline constexpr uint32_t kDotOutlineColour = 0x000000;
inline constexpr uint32_t kDotFillColour = 0xFFFF00;
extern const std::array<uint8_t, kDotSize * kDotSize> ElectrodeDot;
