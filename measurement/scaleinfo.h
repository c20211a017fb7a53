#pragma once
// What the conductivity-scale window shows, without the window: the ten display values it follows, its
// two text lines and its 256-column scale picture. The picture repeats column for column the colouring
// of the layer pictures over the values 0 to 1 (255 columns per unit), with the manual highlight range
// painted as the layer pictures paint it.
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>

#include "measurement/layerrender.h"

struct ScaleInfoValues {
    bool Highlight = false;
    bool ColorScale = false;
    double Left = 0.0, Right = 0.0, Lower = 0.0, Upper = 0.0;
    bool Invert = false, Benign = false, Suspicious = false;
    uint8_t ColorCount = 0; // 0, 1, 2 for 16, 32, 64 colours
    bool operator==(const ScaleInfoValues &) const = default;
};

// The values of a panel's (or the settings') display state.
ScaleInfoValues ScaleInfoOf(const LayerDisplayState &state);

inline constexpr int kScaleColumns = 256;
inline constexpr int kScaleRows = 40;

// Column X (0..255) of the scale, 0x00RRGGBB. Column bounds are trunc(value x 255) in float32; a
// contrast window of no width (both bounds on one column) gives that column the low end of the scale,
// like the layer pictures' step.
std::array<uint32_t, kScaleColumns> ScaleColumns(const ScaleInfoValues &v);
// The 256 x 40 picture (QImage::Format_RGB32), all rows equal.
QImage ScalePicture(const ScaleInfoValues &v);
// "Contrast: left value = 0.00  right value = 1.00"
QString ScaleContrastLine(const ScaleInfoValues &v);
// "Highlighting: not set", "Highlighting: Benign changes", ... or the manual range.
QString ScaleHighlightLine(const ScaleInfoValues &v);
