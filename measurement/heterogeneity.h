#pragma once
// The heterogeneity index of a measurement, without the window: how far the raw impedance matrix departs
// from reciprocity at each electrode (the value measured with the pair (k, m) against the one measured
// with (m, k)), the 18 x 18 grid of these values, their statistics, the banded picture and the texts of
// the heterogeneity map window.
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>

#include "measurement/measurementfile.h"

inline constexpr int kIndexBands = 8;

// True when the block can hold a measurement: every diagonal value is 0 and not every value is 0.
bool RawBlockUsable(const RawBlock &raw);

// The index of every electrode k (0 .. 255): 0 for an electrode without contact (its flag byte, 18 x 18
// row after row, is 0); otherwise the mean of |w - a| / max(w, a) over every other electrode m with
// contact, w = raw[k][m] and a = raw[m][k], times 100, in float32. A pair with both values 0 carries no
// signal and is left out; with no pair counted the index is 0.
std::array<float, 256> HeterogeneityIndexes(const RawBlock &raw, const uint8_t *electrodeFlags);

// The 18 x 18 grid, row after row: each electrode's index in its cell, 0 in the other cells.
std::array<float, 18 * 18> IndexGridOf(const std::array<float, 256> &indexes);

// Mean, minimum and maximum over the electrodes whose index is not 0. Minimum and maximum start at 100
// and 0 and keep these values when no electrode counts; the mean is then 0.
struct IndexStatistics {
    float Mean = 0.0f;
    float Min = 100.0f;
    float Max = 0.0f;
    int Count = 0;
};
IndexStatistics IndexStatisticsOf(const std::array<float, 256> &indexes);

// Colour band of an interpolated index: trunc(4 x value) in float32, limited to 0 .. 7 (NaN: 0).
int IndexBand(float value);

// The 288 x 288 map (QImage::Format_RGB32): cells outside the electrode disc and cells of electrodes
// without contact white (those with the electrode dot), the others in the colour of their band.
// bandColours are class-library colour values 0x00BBGGRR.
QImage PaintIndexMapImage(const float *image288, const uint8_t *electrodeFlags,
                          const std::array<int32_t, kIndexBands> &bandColours);

// The cursor line for a point of the map: its cell's top-left corner in centimetres across the
// electrode grid (17 cell steps span 12.2 cm, Y counted from the bottom row) and the cell's index.
QString IndexCursorText(int x, int y, const std::array<float, 18 * 18> &grid);
// The title: the date alone while fewer than two patients are shown, else the code and the date.
QString IndexMapTitle(int patientCount, const QString &code, const QString &date);
