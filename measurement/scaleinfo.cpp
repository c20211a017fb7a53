/*
 * Turns a layer panel's display state into the picture and the two captions of the conductivity
 * scale. ScaleInfoOf copies the settings into a plain ScaleInfoValues, and the other functions
 * work from that alone. ScaleColumns decides one colour per column; ScalePicture calls it once and
 * repeats the result on each row. The two text functions put the same values into words.
 */
#include "measurement/scaleinfo.h"

#include <cmath>

#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

namespace {

// trunc(value x 255) in float32, kept well inside int.
int ScaleColumn(double value)
{
    // NaN is replaced first because std::clamp would hand it on, and converting it to int is
    // undefined. A value of 0.5 gives 127.5 and so column 127.
    const float f = float(std::isnan(value) ? 0.0 : std::clamp(value, -1.0e6, 1.0e6)) * 255.0f;
    return int(std::trunc(f));
}

uint32_t Grey(int level) { return uint32_t(level) * 0x010101u; }

} // namespace

ScaleInfoValues ScaleInfoOf(const LayerDisplayState &s)
{
    ScaleInfoValues v;
    v.Highlight = s.HighlightArea;
    v.ColorScale = s.ColorScale;
    v.Left = s.ContrastLeft;
    v.Right = s.ContrastRight;
    v.Lower = s.HighlightLower;
    v.Upper = s.HighlightUpper;
    v.Invert = s.InvertingScale;
    v.Benign = s.BenignChanges;
    v.Suspicious = s.SuspiciousChanges;
    v.ColorCount = s.ColorCount;
    return v;
}

std::array<uint32_t, kScaleColumns> ScaleColumns(const ScaleInfoValues &v)
{
    // Counts above 2 fall back to 16 colours. Count 2 gives n = 64 and step = 4, so the top level
    // 255 lands on palette[63], the last entry.
    const int count = v.ColorCount <= 2 ? v.ColorCount : 0;
    const uint32_t *palette = PaletteForColorCount(count);
    const int n = 16 << count;
    const int step = 16 / (1 << count);
    const int lx = ScaleColumn(v.Left), rx = ScaleColumn(v.Right);
    const int hlo = ScaleColumn(v.Lower), hhi = ScaleColumn(v.Upper);
    const bool manualHighlight = v.Highlight && !v.Benign && !v.Suspicious;
    const uint32_t first = v.ColorScale ? palette[0] : Grey(0);
    const uint32_t last = v.ColorScale ? palette[n - 1] : kLayerGreyTop;
    std::array<uint32_t, kScaleColumns> out{};
    for (int x = 0; x < kScaleColumns; ++x) {
        // The manual range wins over the contrast window and includes both end columns; with hlo
        // above hhi it paints nothing.
        if (manualHighlight && hlo <= x && x <= hhi) {
            out[size_t(x)] = v.ColorScale ? kLayerWhite : kLayerRed;
            continue;
        }
        if (x < lx) {
            out[size_t(x)] = v.Invert ? last : first;
            continue;
        }
        if (x > rx) {
            out[size_t(x)] = v.Invert ? first : last;
            continue;
        }
        // When lx lies above rx, the two tests before this one have taken every column, so the
        // division below only sees rx > lx.
        if (rx == lx) {
            // The window has no width: a step at its one column.
            out[size_t(x)] = v.Invert ? last : first;
            continue;
        }
        // With bounds 0 and 127, column 64 gives 128.5, so t is 128 and the colour palette[8] of
        // 16; inverted, t is 127 and gives palette[7].
        int t = int(std::trunc(float(x - lx) / float(rx - lx) * 255.0f));
        t = std::clamp(t, 0, 255);
        if (v.Invert)
            t = 255 - t;
        out[size_t(x)] = v.ColorScale ? palette[t / step] : Grey(step * (t / step));
    }
    return out;
}

QImage ScalePicture(const ScaleInfoValues &v)
{
    const auto columns = ScaleColumns(v);
    QImage picture(kScaleColumns, kScaleRows, QImage::Format_RGB32);
    for (int y = 0; y < kScaleRows; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(picture.scanLine(y));
        for (int x = 0; x < kScaleColumns; ++x)
            row[x] = 0xFF000000u | columns[size_t(x)];
    }
    return picture;
}

QString ScaleContrastLine(const ScaleInfoValues &v)
{
    return FormatNumberedText(QStringLiteral("%s %s%1.2f  %s%1.2f"),
                              {LoadText(143), LoadText(144), v.Left, LoadText(145), v.Right});
}

QString ScaleHighlightLine(const ScaleInfoValues &v)
{
    if (!v.Highlight)
        return LoadText(139) + QLatin1Char(' ') + LoadText(142);
    if (v.Benign)
        return LoadText(139) + QLatin1Char(' ') + LoadText(908);
    if (v.Suspicious)
        return LoadText(139) + QLatin1Char(' ') + LoadText(909);
    return FormatNumberedText(QStringLiteral("%s %s%1.2f  %s%1.2f"),
                              {LoadText(139), LoadText(140), v.Lower, LoadText(141), v.Upper});
}
