// Binning, statistics and the distribution discrepancy shared by every histogram of the program.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measurement/layerhistogram.h"

namespace {

std::vector<float> Uniform(float v)
{
    return std::vector<float>(kLayerGrid * kLayerGrid, v);
}

LayerHistogram Only(int bin, int count)
{
    LayerHistogram h{};
    h[bin] = count;
    return h;
}

} // namespace

TEST(LayerHistogram, BinsOfValuesAtTheEdges)
{
    struct Case {
        float v;
        int bin;
    } cases[] = {
        {0.0f, 0}, {1.0f, 71}, {0.999f, 70}, {-0.01f, -1}, {1.01f, -1}, {std::nanf(""), -1},
        // The float nearest k / 71 lies just below it for these k: a float32 product would round up
        // to k, the double product stays below and truncates to k - 1.
        {float(1.0 / 71.0), 0}, {float(15.0 / 71.0), 14}, {float(16.0 / 71.0), 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(HistogramBin(c.v), c.bin);
    }
}

TEST(LayerHistogram, OnlyDiscCellsCountAndGridRowsAreMirrored)
{
    std::vector<float> grid = Uniform(0.5f);
    // Grid row 0 is display row 35: put an out-of-range value there, in a disc cell.
    grid[0 * kLayerGrid + 17] = 2.0f;
    LayerStatistics all = ComputeLayerStatistics(grid.data(), CellRect{}, 0.0);
    EXPECT_EQ(all.Count, 1024);
    EXPECT_FLOAT_EQ(all.Max, 2.0f);
    EXPECT_EQ(all.Histogram[35], 1023); // 2.0 enters Max and Mean but not the histogram
    // Only the display's bottom row: that holds the changed cell.
    LayerStatistics bottom = ComputeLayerStatistics(grid.data(), CellRect{0, 35, 35, 35}, 0.0);
    EXPECT_FLOAT_EQ(bottom.Max, 2.0f);
    LayerStatistics top = ComputeLayerStatistics(grid.data(), CellRect{0, 0, 35, 0}, 0.0);
    EXPECT_FLOAT_EQ(top.Max, 0.5f);
    // The corner cell lies outside the disc.
    LayerStatistics corner = ComputeLayerStatistics(grid.data(), CellRect{0, 0, 0, 0}, 0.0);
    EXPECT_EQ(corner.Count, 0);
    EXPECT_EQ(corner.Extremum, -1);
}

TEST(LayerHistogram, MinStartsAtOneAndMaxAtZero)
{
    std::vector<float> high = Uniform(1.5f);
    LayerStatistics s = ComputeLayerStatistics(high.data(), CellRect{}, 0.0);
    EXPECT_FLOAT_EQ(s.Min, 1.0f);
    EXPECT_FLOAT_EQ(s.Max, 1.5f);
    std::vector<float> low = Uniform(-0.2f);
    s = ComputeLayerStatistics(low.data(), CellRect{}, 0.0);
    EXPECT_FLOAT_EQ(s.Max, 0.0f);
    EXPECT_NEAR(s.Mean, -0.2f, 1e-5); // float32 running sum
    EXPECT_EQ(s.Extremum, -1); // nothing counted
}

TEST(LayerHistogram, CorrectionAndSampleDeviation)
{
    std::vector<float> grid = Uniform(0.0f);
    // Two disc cells in display row 17 (grid row 18): values 0.1 and 0.3, corrected by +0.2.
    grid[18 * kLayerGrid + 10] = 0.1f;
    grid[18 * kLayerGrid + 11] = 0.3f;
    LayerStatistics s = ComputeLayerStatistics(grid.data(), CellRect{10, 17, 11, 17}, 0.2);
    ASSERT_EQ(s.Count, 2);
    EXPECT_NEAR(s.Mean, 0.4f, 1e-6);
    EXPECT_NEAR(s.RMSD, 0.14142136, 1e-6); // deviations of 0.1, divisor n - 1: sqrt(0.02 / 1); with n, 0.1
    EXPECT_EQ(s.Extremum, -1);                    // two bins share the largest count
    LayerStatistics one = ComputeLayerStatistics(grid.data(), CellRect{10, 17, 10, 17}, 0.2);
    EXPECT_EQ(one.Count, 1);
    EXPECT_EQ(one.RMSD, 0.0f);
    EXPECT_EQ(one.Extremum, 21); // 0.3 * 71 = 21.3
    EXPECT_DOUBLE_EQ(ExtremumValue(21), 0.29577464788732394); // 21 / 71
    EXPECT_DOUBLE_EQ(ExtremumValue(71), 1.0);
    EXPECT_DOUBLE_EQ(ExtremumValue(-1), 0.0);
}

TEST(LayerHistogram, ClampedRangeCountsEveryDiscCell)
{
    std::vector<float> grid = Uniform(-0.01f);
    grid[18 * kLayerGrid + 10] = 1.01f;
    LayerStatistics s = ComputeLayerStatistics(grid.data(), CellRect{}, 0.0, HistogramRange::ClampToEnds);
    EXPECT_EQ(s.Histogram[0], 1023);
    EXPECT_EQ(s.Histogram[71], 1);
    EXPECT_EQ(s.Extremum, 0);
}

TEST(LayerHistogram, AveragedNormHistogramTruncates)
{
    LayerHistogram sums{};
    sums[0] = 2;
    sums[1] = 3;
    sums[2] = 7;
    LayerHistogram avg = AverageHistogram(sums, 3);
    EXPECT_EQ(avg[0], 0);
    EXPECT_EQ(avg[1], 1);
    EXPECT_EQ(avg[2], 2);
    EXPECT_EQ(AverageHistogram(sums, 0), LayerHistogram{});
}

TEST(HistDiscrepancy, TableOfDistributions)
{
    LayerHistogram shape{};
    shape[10] = 3;
    shape[40] = 5;
    shape[60] = 1;
    LayerHistogram twice{};
    for (int k = 0; k < kHistogramBins; ++k)
        twice[k] = shape[k] * 2;
    LayerHistogram half{};
    half[0] = 1;
    half[71] = 1;
    struct Case {
        const char *name;
        LayerHistogram a, b;
        double expected;
    } cases[] = {
        {"itself", shape, shape, 0.0},
        {"a multiple of itself", shape, twice, 0.0},
        {"bin 0 against bin 71", Only(0, 5), Only(71, 9), 1.0},
        {"bin 0 against bin 1: bin 0 is not compared", Only(0, 5), Only(1, 5), 0.0},
        {"bin 0 against bin 2", Only(0, 5), Only(2, 5), 1.0},
        {"half the mass moved", Only(0, 2), half, 0.5},
        {"empty histogram", LayerHistogram{}, shape, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(HistDiscrepancy(c.a, c.b), c.expected);
        EXPECT_DOUBLE_EQ(HistDiscrepancy(c.b, c.a), c.expected);
    }
}

TEST(HistDiscrepancy, ResultIsTheFloat32GapWidened)
{
    LayerHistogram a{};
    a[5] = 1;
    a[6] = 2;
    LayerHistogram b{};
    b[5] = 2;
    b[6] = 1;
    // Running sums 1/3 and 2/3 at bin 5, each rounded to float32 before the difference.
    const float gap = std::fabs(1.0f / 3.0f - 2.0f / 3.0f);
    EXPECT_EQ(HistDiscrepancy(a, b), double(gap));
    // Neither argument is changed.
    EXPECT_EQ(a[6], 2);
    EXPECT_EQ(b[5], 2);
}
