#pragma once
// The one set of rules by which every window describes the values of one conductivity layer:
// which cells count (the breast disc of the electrode grid), how values fall into the 72 bins,
// the statistics of a cell set, the discrepancy of two distributions and the shape of a histogram's
// curve. Plain functions, no widgets; the texts that state these values are the statistics read-out's
// (measurement/statisticsreadout.h).
#include <array>
#include <cstdint>

inline constexpr int kHistogramBins = 72;
inline constexpr int kLayerGrid = 36;

// 72 signed 32-bit counts; bin k stands for the value k / 71.
using LayerHistogram = std::array<int32_t, kHistogramBins>;

// Bin of a value v with 0 <= v <= 1: trunc(v x 71), the product formed in double so that
// 1.0 falls in bin 71 and 0.999 in bin 70. Returns -1 for a value outside 0..1 or not a number.
int HistogramBin(float v);

// Display cell (row R with 0 at the top, column C) lies in the breast disc.
bool IsDiscCell(int row, int column);

// Cell rectangle in display rows and columns, both ends included.
struct CellRect {
    int FirstColumn = 0;
    int FirstRow = 0;
    int LastColumn = kLayerGrid - 1;
    int LastRow = kLayerGrid - 1;
};

// Statistics of a cell set. Mean and RMSD are meaningful only when Count > 0; with one cell
// the sample deviation is undefined and RMSD is reported as 0. Extremum is the index of the only
// fullest bin, -1 when two bins share the largest count or every count is 0.
struct LayerStatistics {
    int Count = 0;
    float Mean = 0.0f;
    float RMSD = 0.0f;
    float Min = 1.0f;
    float Max = 0.0f;
    int Extremum = -1;
    LayerHistogram Histogram{};
};

// How values of the cell set enter the histogram.
enum class HistogramRange {
    UnitOnly,    // only 0 <= v <= 1 is counted
    ClampToEnds, // every disc cell is counted: below 0 in bin 0, above 1 in bin 71
};

// Statistics of one 36 x 36 float32 layer grid (grid row g is display row 35 - g) over the disc cells
// inside rect, each value plus correction (the sum formed in double, stored as float32). Cells are visited in
// display-row order. With ClampToEnds a value that is not a number counts in bin 0. The cells of
// `excluded` (when given) do not count.
LayerStatistics ComputeLayerStatistics(const float *grid, const CellRect &rect, double correction,
                                       HistogramRange range = HistogramRange::UnitOnly,
                                       const CellRect *excluded = nullptr);

// Index of the only fullest bin, -1 when there is none.
int HistogramExtremum(const LayerHistogram &h);

// The value shown for the extremum: bin / 71, or 0 when not set.
double ExtremumValue(int bin);

// Averaged histogram of several files: bin sums divided by the number of files, truncated.
LayerHistogram AverageHistogram(const LayerHistogram &sums, int fileCount);

// Largest difference of the two normalised running sums over bins 1..71, 0..1. A histogram without
// counts has no distribution: the result is then 0 (nothing to compare).
double HistDiscrepancy(const int32_t histA[kHistogramBins], const int32_t histB[kHistogramBins]);
inline double HistDiscrepancy(const LayerHistogram &a, const LayerHistogram &b)
{
    return HistDiscrepancy(a.data(), b.data());
}

// Counts smoothed over a window of k bins (k odd, 3..7; integer division): the first k div 2 bins take
// the window to their right, the last k div 2 bins the window to their left, the others the centred one.
LayerHistogram SmoothHistogram(const LayerHistogram &counts, int k);

// Largest value of a histogram (0 when every value is 0 or below).
int32_t LargestCount(const LayerHistogram &values);

// How curves of a histogram are drawn: smoothed over `Coefficient` bins, or raw.
struct CurveStyle {
    bool Smoothed = false;
    int Coefficient = 3;
};
// The counts as a curve of that style draws them.
inline LayerHistogram CurveOf(const LayerHistogram &counts, const CurveStyle &style)
{
    return style.Smoothed ? SmoothHistogram(counts, style.Coefficient) : counts;
}
