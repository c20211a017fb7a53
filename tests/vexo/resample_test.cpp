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

// Source coordinate of destination pixel d: cell centres at (i + 0.5) * dst / src, edges kept.
double SourceCoordinate(int d, int dstSize, int srcSize)
{
    const double u = (d + 0.5) * srcSize / dstSize - 0.5;
    return u < 0 ? 0 : (u > srcSize - 1 ? srcSize - 1 : u);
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
    for (int n : {18, 36, 72}) {
        std::vector<float> src(size_t(n) * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                src[r * n + c] = float(c) + 2.0f * float(r);
        const std::vector<float> dst = Resample(src, n, n);
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 288; ++x) {
                const double expected = SourceCoordinate(x, 288, n) + 2.0 * SourceCoordinate(y, 288, n);
                ASSERT_NEAR(dst[y * 288 + x], expected, 1e-4) << n << ": " << x << "," << y;
            }
        // Between the outer cell centres the values rise strictly from pixel to pixel.
        const int first = 288 / n / 2, last = 287 - first;
        for (int x = first + 1; x <= last; ++x)
            ASSERT_GT(dst[100 * 288 + x], dst[100 * 288 + x - 1]);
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
    // Pixels 143 and 144 lie half a pixel either side of the centre.
    const double u = SourceCoordinate(144, 288, 2); // 0.5 + 1/288
    auto bilinear = [&](double fx, double fy) {
        return (1 - fy) * ((1 - fx) * 0 + fx * 1) + fy * ((1 - fx) * 2 + fx * 4);
    };
    EXPECT_NEAR(dst[144 * 288 + 144], bilinear(u, u), 1e-6);
    EXPECT_NEAR(dst[143 * 288 + 143], bilinear(1 - u, 1 - u), 1e-6);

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
