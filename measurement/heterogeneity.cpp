/*
 * Measures how much the two directions of each electrode pair differ and presents the result as
 * numbers, a picture and texts. RawBlockUsable is the check to make before HeterogeneityIndexes,
 * whose 256 values feed both IndexGridOf and IndexStatisticsOf. PaintIndexMapImage instead takes
 * an already interpolated 288 x 288 field and needs the same contact flags, while IndexCursorText
 * reads the grid, so the cursor shows an electrode's own value and not the interpolated one.
 */
#include "measurement/heterogeneity.h"

#include <algorithm>
#include <cmath>

#include "measurement/Upatientdata.h"
#include "platform/electrodemask.h"
#include "measurement/layerrender.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

namespace {
bool HasContact(const uint8_t *flags, int k)
{
    // The flags cover the 18 x 18 grid, so the electrode number has to be turned into its cell
    // first.
    return flags[ElectrodeRows[size_t(k)] * 18 + ElectrodeColumns[size_t(k)]] != 0;
}
} // namespace

bool RawBlockUsable(const RawBlock &raw)
{
    for (int i = 0; i < kFrames; ++i)
        if (raw[size_t(i * kSamplesPerFrame + i)] != 0)
            return false;
    // An all-zero block passes the diagonal test and is refused here.
    return std::any_of(raw.begin(), raw.end(), [](uint16_t v) { return v != 0; });
}

std::array<float, 256> HeterogeneityIndexes(const RawBlock &raw, const uint8_t *flags)
{
    std::array<float, 256> index{};
    for (int k = 0; k < 256; ++k) {
        if (!HasContact(flags, k))
            continue;
        float sum = 0.0f;
        int count = 0;
        for (int m = 0; m < 256; ++m) {
            if (m == k || !HasContact(flags, m))
                continue;
            const int w = raw[size_t(k * kSamplesPerFrame + m)], a = raw[size_t(m * kSamplesPerFrame + k)];
            if (w == 0 && a == 0)
                continue; // no signal either way: nothing to compare
            // The divisor is above 0, since both values are unsigned and not both 0. Example: 80
            // against 100 adds 0.2; a value against 0 adds the full 1, so the index stays within 0
            // to 100.
            sum += float(std::abs(w - a)) / float(std::max(w, a));
            ++count;
        }
        index[size_t(k)] = count ? sum * 100.0f / float(count) : 0.0f;
    }
    return index;
}

std::array<float, 18 * 18> IndexGridOf(const std::array<float, 256> &indexes)
{
    std::array<float, 18 * 18> grid{};
    for (int k = 0; k < 256; ++k)
        grid[size_t(ElectrodeRows[size_t(k)] * 18 + ElectrodeColumns[size_t(k)])] = indexes[size_t(k)];
    return grid;
}

IndexStatistics IndexStatisticsOf(const std::array<float, 256> &indexes)
{
    IndexStatistics s;
    float sum = 0.0f;
    for (float v : indexes) {
        // 0 marks an electrode without contact, but a perfectly reciprocal one has 0 too and is
        // left out as well.
        if (v == 0.0f)
            continue;
        s.Min = std::min(s.Min, v);
        s.Max = std::max(s.Max, v);
        sum += v;
        ++s.Count;
    }
    s.Mean = s.Count ? sum / float(s.Count) : 0.0f;
    return s;
}

int IndexBand(float value)
{
    const float f = 4.0f * value;
    // Written as a negation so that NaN, which fails every comparison, ends here. Both limits are
    // tested before the cast, as converting an out-of-range float to int is undefined. Example:
    // 1.3 gives 5.2, band 5; from 1.75 on it is band 7.
    if (!(f >= 0.0f))
        return 0; // negative or NaN
    if (f >= float(kIndexBands - 1))
        return kIndexBands - 1;
    return int(f);
}

QImage PaintIndexMapImage(const float *image288, const uint8_t *flags, const std::array<int32_t, kIndexBands> &bands)
{
    std::array<uint32_t, kIndexBands> colour{};
    for (int j = 0; j < kIndexBands; ++j)
        colour[size_t(j)] = BgrColor(bands[size_t(j)]).rgb();
    QImage picture(kLayerPictureSide, kLayerPictureSide, QImage::Format_RGB32);
    for (int y = 0; y < kLayerPictureSide; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(picture.scanLine(y));
        const int r = y / kLayerCellPixels;
        for (int x = 0; x < kLayerPictureSide; ++x) {
            const int c = x / kLayerCellPixels;
            // The cell decides between white and colour, the single pixel decides the band, so one
            // cell can show several bands.
            if (!IsElectrodeCell(r, c) || flags[r * 18 + c] == 0)
                row[x] = 0xFFFFFFFFu;
            else
                row[x] = colour[size_t(IndexBand(image288[y * kLayerPictureSide + x]))];
        }
    }
    // Drawn last, because the loop above writes every pixel.
    DrawElectrodeDots(picture, flags);
    return picture;
}

QString IndexCursorText(int x, int y, const std::array<float, 18 * 18> &grid)
{
    // Rounds down to the 16-pixel cell corner: x = 100 gives 96, shown as 96 * 12.2 / 272 = 4.31
    // cm.
    const int cx = x & ~15, cy = y & ~15;
    const float scale = 1.0f / 272.0f;
    float across = float(cx) * 12.2f;
    across = across * scale;
    float up = float(272 - cy) * 12.2f;
    up = up * scale;
    // Clamped so that a point outside the map still reads a valid grid cell.
    const int r = std::clamp(y / 16, 0, 17), c = std::clamp(x / 16, 0, 17);
    const float hi = grid[size_t(r * 18 + c)];
    return FormatNumberedText(LoadText(3300), {double(across), double(up), double(hi)});
}

QString IndexMapTitle(int patientCount, const QString &code, const QString &date)
{
    if (patientCount < 2)
        return LoadText(170) + QStringLiteral(": ") + date;
    return LoadText(169) + QStringLiteral(": ") + code + QStringLiteral(". ") + LoadText(170) + QStringLiteral(": ") + date;
}
