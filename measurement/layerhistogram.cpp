/*
 * Turns one layer grid into counts, mean, deviation, range and a 72-bin histogram, and derives
 * further figures from such histograms. The statistics pass filters cells by rectangle, exclusion
 * and disc, bins the values, then looks for the fullest bin. A second pass over the same cells
 * gives the deviation, as it needs the finished mean. The functions keep no state between calls.
 */
#include "measurement/layerhistogram.h"

#include <algorithm>
#include <cmath>

#include "platform/electrodemask.h"

int HistogramBin(float v)
{
    // Written as a negation so that NaN, for which both comparisons are false, is rejected too.
    if (!(v >= 0.0f && v <= 1.0f))
        return -1;
    int bin = int(double(v) * 71.0);
    if (bin < 0)
        bin = 0;
    if (bin > kHistogramBins - 1)
        bin = kHistogramBins - 1;
    return bin;
}

bool IsDiscCell(int row, int column)
{
    // The sign tests are needed because integer division rounds towards zero: row -1 would
    // otherwise count as electrode row 0.
    return IsElectrodeCell(row / 2, column / 2) && row >= 0 && column >= 0;
}

int HistogramExtremum(const LayerHistogram &h)
{
    int32_t best = 0;
    int bin = -1;
    for (int k = 0; k < kHistogramBins; ++k) {
        // A tie clears the bin until a larger count comes: 3, 5, 5 gives -1, and a following 6
        // makes its own bin the answer. As best starts at 0, empty bins cannot win.
        if (h[k] > best) {
            best = h[k];
            bin = k;
        } else if (h[k] == best) {
            bin = -1;
        }
    }
    return bin;
}

double ExtremumValue(int bin)
{
    return bin < 0 ? 0.0 : double(bin) / 71.0;
}

LayerStatistics ComputeLayerStatistics(const float *grid, const CellRect &rect, double correction,
                                       HistogramRange range, const CellRect *excluded)
{
    LayerStatistics s;
    // The corrected value is formed in double and stored as float32.
    auto value = [&](int r, int c) { return float(double(grid[(kLayerGrid - 1 - r) * kLayerGrid + c]) + correction); };
    auto inside = [&](int r, int c) {
        const auto in = [r, c](const CellRect &x) {
            return r >= x.FirstRow && r <= x.LastRow && c >= x.FirstColumn && c <= x.LastColumn;
        };
        return in(rect) && !(excluded && in(*excluded)) && IsDiscCell(r, c);
    };
    // The sum is kept in float, so its rounding depends on the visiting order; changing the order
    // can change the last digits of the mean.
    float sum = 0.0f;
    for (int r = 0; r < kLayerGrid; ++r)
        for (int c = 0; c < kLayerGrid; ++c) {
            if (!inside(r, c))
                continue;
            const float v = value(r, c);
            ++s.Count;
            sum += v;
            if (v > s.Max)
                s.Max = v;
            if (v < s.Min)
                s.Min = v;
            int bin = HistogramBin(v);
            if (bin < 0 && range == HistogramRange::ClampToEnds)
                bin = v > 1.0f ? kHistogramBins - 1 : 0;
            if (bin >= 0)
                ++s.Histogram[bin];
        }
    s.Extremum = HistogramExtremum(s.Histogram);
    // An empty set leaves here before the division and keeps the initial Min of 1 and Max of 0.
    if (s.Count == 0)
        return s;
    s.Mean = sum / float(s.Count);
    float sumSq = 0.0f;
    for (int r = 0; r < kLayerGrid; ++r)
        for (int c = 0; c < kLayerGrid; ++c) {
            if (!inside(r, c))
                continue;
            const float d = value(r, c) - s.Mean;
            const float sq = d * d;
            sumSq += sq;
        }
    // Sample deviation, divided by Count - 1; a single cell would divide by zero.
    s.RMSD = s.Count > 1 ? std::sqrt(sumSq / float(s.Count - 1)) : 0.0f;
    return s;
}

LayerHistogram AverageHistogram(const LayerHistogram &sums, int fileCount)
{
    LayerHistogram h{};
    if (fileCount <= 0)
        return h;
    for (int k = 0; k < kHistogramBins; ++k)
        h[k] = sums[k] / fileCount;
    return h;
}

double HistDiscrepancy(const int32_t histA[kHistogramBins], const int32_t histB[kHistogramBins])
{
    int32_t sa[kHistogramBins];
    int32_t sb[kHistogramBins];
    sa[0] = histA[0];
    sb[0] = histB[0];
    for (int k = 1; k < kHistogramBins; ++k) {
        // Counts are non-negative and bounded by the cells of a layer; wrap as 32-bit would.
        sa[k] = int32_t(uint32_t(sa[k - 1]) + uint32_t(histA[k]));
        sb[k] = int32_t(uint32_t(sb[k - 1]) + uint32_t(histB[k]));
    }
    const int32_t totalA = sa[kHistogramBins - 1];
    const int32_t totalB = sb[kHistogramBins - 1];
    if (totalA == 0 || totalB == 0)
        return 0.0;
    // With all of A in bin 10 and all of B in bin 20, the shares differ by 1 in bins 10 to 19, so
    // the result is 1.
    float d = 0.0f;
    for (int k = 1; k < kHistogramBins; ++k) {
        const float fa = float(sa[k]) / float(totalA);
        const float fb = float(sb[k]) / float(totalB);
        const float diff = std::fabs(fa - fb);
        if (diff > d)
            d = diff;
    }
    return double(d);
}

LayerHistogram SmoothHistogram(const LayerHistogram &c, int k)
{
    k = std::max(1, k);
    const int h = k / 2;
    LayerHistogram s{};
    for (int b = 0; b < kHistogramBins; ++b) {
        int first, last;
        // With k = 5 and h = 2, bin 1 averages bins 1 to 5, bin 30 averages 28 to 32 and bin 71
        // averages 67 to 71.
        if (b < h) {
            first = b;
            last = b + k - 1;
        } else if (b >= kHistogramBins - h) {
            first = b - k + 1;
            last = b;
        } else {
            first = b - h;
            last = b + h;
        }
        // A 64-bit sum keeps several large counts from overflowing before the division.
        int64_t sum = 0;
        for (int i = std::max(first, 0); i <= std::min(last, kHistogramBins - 1); ++i)
            sum += c[size_t(i)];
        s[size_t(b)] = int32_t(sum / k);
    }
    return s;
}

int32_t LargestCount(const LayerHistogram &values)
{
    int32_t top = 0;
    for (int32_t v : values)
        top = std::max(top, v);
    return top;
}
