// vexo_resample: bilinear interpolation over cell centres to the 288 x 288 pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo/vexo.h"

namespace {

std::vector<float> Resample(const std::vector<float> &src, int w, int h, int dw = 288, int dh = 288)
{
    std::vector<float> dst(size_t(dw) * dh, -1.0f);
    EXPECT_EQ(vexo_resample(dst.data(), dw, dh, src.data(), w, h), 0) << errmsg();
    return dst;
}

} // namespace

TEST(VexoResample, ConstantGridStaysConstant)
{
    for (int n : {18, 36, 72, 288}) {
        const std::vector<float> dst = Resample(std::vector<float>(size_t(n) * n, 0.625f), n, n);
        for (float v : dst)
            ASSERT_EQ(v, 0.625f) << "grid " << n;
    }
}

TEST(VexoResample, RampStaysARamp)
{
    // The source coordinate of some destination pixels: cell centres at (i + 0.5) * 288 / n pixels, so
    // pixel x samples (x + 0.5) * n / 288 - 0.5; beyond the outer centres the edge cell's value is kept.
    struct Sample {
        int x;
        double u;
    };
    // Between the outer centres (pixels first .. last) the coordinate rises by n / 288 a pixel.
    const struct {
        int n;
        std::vector<Sample> samples;
        int first, last;
        double step;
    } grids[] = {
        {18, {{0, 0}, {7, 0}, {8, 0.03125}, {100, 5.78125}, {143, 8.46875}, {279, 16.96875}, {280, 17}, {287, 17}},
         8, 279, 0.0625},
        {36, {{0, 0}, {3, 0}, {4, 0.0625}, {100, 12.0625}, {283, 34.9375}, {284, 35}, {287, 35}}, 4, 283, 0.125},
        {72, {{0, 0}, {1, 0}, {2, 0.125}, {100, 24.625}, {285, 70.875}, {286, 71}, {287, 71}}, 2, 285, 0.25},
    };
    for (const auto &g : grids) {
        const int n = g.n;
        std::vector<float> src(size_t(n) * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                src[r * n + c] = float(c) + 2.0f * float(r);
        const std::vector<float> dst = Resample(src, n, n);
        // The ramp c + 2 r at the sampled coordinates.
        for (const Sample &y : g.samples)
            for (const Sample &x : g.samples)
                ASSERT_NEAR(dst[y.x * 288 + x.x], x.u + 2.0 * y.u, 1e-4) << n << ": " << x.x << "," << y.x;
        // Every row is the first row lifted by the same amount as its first pixel: a ramp again.
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 288; ++x)
                ASSERT_NEAR(dst[y * 288 + x], dst[x] + dst[y * 288] - dst[0], 1e-4) << n << ": " << x << "," << y;
        // Along a row: flat outside the outer centres, one step a pixel between them (the pixels at first
        // and last + 1 take part of a step, as sampled above).
        for (int x = 1; x < 288; ++x) {
            const double rise = dst[100 * 288 + x] - dst[100 * 288 + x - 1];
            if (x > g.first && x <= g.last) {
                ASSERT_NEAR(rise, g.step, 1e-4) << n << ": " << x;
            } else if (x < g.first || x > g.last + 1) {
                ASSERT_EQ(rise, 0.0) << n << ": " << x;
            }
        }
    }
}

TEST(VexoResample, CornersAndCentreAreBilinear)
{
    // 2 x 2 source: the corners keep their cells' values; the centre is the mean of all four.
    const std::vector<float> src = {0.0f, 1.0f, 2.0f, 4.0f};
    const std::vector<float> dst = Resample(src, 2, 2);
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_EQ(dst[287], 1.0f);
    EXPECT_EQ(dst[287 * 288], 2.0f);
    EXPECT_EQ(dst[287 * 288 + 287], 4.0f);
    // Pixels 143 and 144 lie half a pixel either side of the centre: source coordinate 0.5 -+ 1/288 in both
    // directions, so a little below and above the mean 1.75.
    EXPECT_NEAR(dst[144 * 288 + 144], 1.7639009, 1e-6);
    EXPECT_NEAR(dst[143 * 288 + 143], 1.7361232, 1e-6);

    // A 36 x 36 grid: pixel (4 + 8i, 4 + 8j) sits half a pixel past cell centre (i, j).
    std::vector<float> grid(36 * 36);
    for (int i = 0; i < 36 * 36; ++i)
        grid[i] = float((i * 7919) % 101) / 100.0f;
    const std::vector<float> big = Resample(grid, 36, 36);
    EXPECT_NEAR(big[4 * 288 + 4], grid[0] + (grid[1] - grid[0]) / 16 + (grid[36] - grid[0]) / 16 +
                                      (grid[37] - grid[36] - grid[1] + grid[0]) / 256,
                1e-5);
    // Identity at equal sizes.
    EXPECT_EQ(Resample(grid, 36, 36, 36, 36), grid);
}

TEST(VexoResample, BadSizesAndNullsAreRefused)
{
    std::vector<float> src(36 * 36, 0.5f), dst(288 * 288);
    struct Case {
        float *dst;
        int dw, dh;
        const float *src;
        int sw, sh;
    };
    const Case cases[] = {
        {nullptr, 288, 288, src.data(), 36, 36},   {dst.data(), 288, 288, nullptr, 36, 36},
        {dst.data(), 288, 288, src.data(), 0, 36}, {dst.data(), 288, 288, src.data(), 36, -1},
        {dst.data(), 0, 288, src.data(), 36, 36},  {dst.data(), 18, 18, src.data(), 36, 36},
        {dst.data(), 288, 10, src.data(), 36, 36}, {dst.data(), 5000, 5000, src.data(), 36, 36},
    };
    for (const Case &k : cases) {
        EXPECT_NE(vexo_resample(k.dst, k.dw, k.dh, k.src, k.sw, k.sh), 0) << k.dw << "x" << k.dh << " from " << k.sw << "x" << k.sh;
        EXPECT_NE(std::string(errmsg()).find("vexo_resample"), std::string::npos);
    }
    EXPECT_EQ(dst[0], 0.0f) << "a refused call writes nothing";
}
