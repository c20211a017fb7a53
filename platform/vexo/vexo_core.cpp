#include "platform/vexo/vexo_core.h"

#include <algorithm>
#include <cmath>

#include "platform/phantom.h"
#include "platform/vexo/vexo_inverse.h"

// The model: 256 point electrodes on the plane surface of a conducting half-space. A current I at
// electrode a gives the potential phi_a(r) = I / (2 pi sigma |r - a|), so the transfer impedance of the
// homogeneous medium falls with 1 / distance. By the reciprocity theorem a small change of conductivity
// dsigma in a volume dV at point p changes the transfer impedance of the pair (a, m) by
//     dZ(a, m) = -dsigma / sigma * (1 / (2 pi)) * S(a, m, p) * dV   (in units of the model at one pitch)
// with the sensitivity S(a, m, p) = g_a(p) . g_m(p), g_e(p) = (p - e) / |p - e|^3, lengths in pitches.
//
// The raw values are normalised by the homogeneous background fitted to them as a function of the
// distance alone (see Prepare), and the deviations y(a, m) = (Z / background - 1) / d, weighted against
// what a factor per electrode explains, are inverted by the regularised Gauss-Newton step of
// vexo_inverse.cpp onto the nodes, then interpolated onto the layers' grids.

namespace vexo_core {
namespace {

constexpr int kPoints = phantom::kLayerCount * phantom::kLayerSize * phantom::kLayerSize;
constexpr int kCells = phantom::kLayerSize * phantom::kLayerSize;

// Conductivity scale: background in the middle of the threshold table's keys, contrast mapped through
// a soft limit so that every value stays within 0..1.
constexpr double kBackground = 0.45;
constexpr double kContrastGain = 3.2;
// The preview is the mean of the layers' normalised back-projection, whose contrast is a fraction of
// the solution's (a correlation, smaller still once averaged over depth): scaled so that an inclusion at
// 11 mm stands out by more than a step of a picture in 16 levels, also under the outer cells.
constexpr double kPreviewGain = 5.0;
// Scale of the quick preview's normalised back-projection to the standardised solution's.
constexpr double kQuickScale = 1.0;

float Map(double contrast, double gain)
{
    const double v = gain * contrast;
    const double room = v >= 0 ? 1.0 - kBackground : kBackground;
    return float(kBackground + room * std::tanh(v / room));
}

// One layer of the standardised solution on its 36 x 36 grid, less its mean over the disc: a change
// that is the same everywhere in a layer leaves no trace in the deviations from the per-distance
// background, so each layer's own level is the background 0.45.
void LayerContrast(const std::vector<double> &x, int layer, bool bottomUp, double *grid)
{
    NodesToGrid(x, layer, bottomUp, grid);
    double mean = 0.0;
    int count = 0;
    for (int cell = 0; cell < kCells; ++cell) {
        const int row = cell / phantom::kLayerSize, column = cell % phantom::kLayerSize;
        const int maskRow = bottomUp ? phantom::MaskRowOfLayerRow(row) : row / 2;
        if (IsElectrodeCell(maskRow, column / 2)) {
            mean += grid[cell];
            ++count;
        }
    }
    mean /= count;
    for (int cell = 0; cell < kCells; ++cell)
        grid[cell] = kContrastGain * (grid[cell] - mean);
}

} // namespace

bool Prepare(const int16_t *raw, Measurement &out, std::string &error)
{
    out = Measurement{};
    auto value = [raw](int f, int m) { return raw[f * 256 + m]; };
    auto usableSample = [](int16_t v) { return v != phantom::kPoorContact && v > 0; };

    // The device reader accepts a frame with up to 128 poor samples, so the same limit decides here. An
    // electrode whose samples are missing in more than 128 of the other frames (as measuring electrode)
    // is left out; so is one whose own frame (as injecting electrode) misses more than 128 samples at
    // the electrodes that remain - a sample at an electrode left out anyway says nothing of the source.
    constexpr int kMaxMissing = 128;
    int asSample[256] = {}, asSource[256] = {};
    bool measuring[256] = {};
    for (int e = 0; e < 256; ++e) {
        for (int o = 0; o < 256; ++o)
            if (o != e && !usableSample(value(o, e)))
                ++asSample[e];
        measuring[e] = asSample[e] <= kMaxMissing;
    }
    for (int e = 0; e < 256; ++e) {
        int missing = 0;
        for (int o = 0; o < 256; ++o) {
            if (o == e || usableSample(value(e, o)))
                continue;
            ++asSource[e];
            missing += measuring[o] ? 1 : 0;
        }
        const bool usable = measuring[e] && missing <= kMaxMissing;
        out.Flags[e] = usable ? asSample[e] + asSource[e] : -1;
        if (usable)
            out.Electrodes.push_back(e);
    }
    const int n = int(out.Electrodes.size());
    if (n < 16) {
        error = "too few electrodes with contact (" + std::to_string(n) + ")";
        return false;
    }

    // Pair values: the mean of the two directions where both exist; the reciprocity error on the way.
    // Electrodes sit on a square grid, so a pair's squared distance in pitches is a whole number.
    std::vector<double> z(size_t(n) * n, 0.0);
    double noiseSum = 0.0;
    long noisePairs = 0, pairs = 0;
    auto squaredDistance = [&out](int i, int j) {
        const int a = out.Electrodes[i], m = out.Electrodes[j];
        const int dr = ElectrodeRows[a] - ElectrodeRows[m], dc = ElectrodeColumns[a] - ElectrodeColumns[m];
        return dr * dr + dc * dc;
    };
    constexpr int kMaxSquared = 2 * 17 * 17;
    std::vector<double> binSum(kMaxSquared + 1, 0.0);
    std::vector<int> binCount(kMaxSquared + 1, 0);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const int a = out.Electrodes[i], m = out.Electrodes[j];
            const int16_t v1 = value(a, m), v2 = value(m, a);
            const bool ok1 = usableSample(v1), ok2 = usableSample(v2);
            double zz;
            if (ok1 && ok2) {
                zz = (double(v1) + double(v2)) / 2.0;
                noiseSum += std::abs(double(v1) - double(v2)) / double(std::max(v1, v2));
                ++noisePairs;
            } else if (ok1 || ok2) {
                zz = ok1 ? v1 : v2;
            } else {
                out.MissingPairs.emplace_back(i, j);
                continue;
            }
            z[size_t(i) * n + j] = zz;
            const int d2 = squaredDistance(i, j);
            const double d = std::sqrt(double(d2)), rho = zz * d;
            binSum[d2] += rho;
            ++binCount[d2];
            ++pairs;
        }
    if (pairs == 0) {
        error = "the raw matrix holds no measurement data";
        return false;
    }
    out.Noise = noisePairs ? noiseSum / double(noisePairs) : 0.0;

    // The homogeneous background: whatever depends on the distance alone (the half-space's 1 / d, and
    // what a far return path, the breast's finite size, layering or the electrodes' size add to it) is
    // no inclusion: per distance, the mean of Z d over the pairs at that distance. The inverse models
    // exactly this removal (vexo_inverse.cpp).
    std::vector<double> background(kMaxSquared + 1, 0.0);
    for (int d2 = 1; d2 <= kMaxSquared; ++d2)
        if (binCount[d2])
            background[d2] = binSum[d2] / binCount[d2];
    out.ModelScale = background[1] > 0.0 ? background[1] : binSum[0];
    for (int d2 = 1; d2 <= kMaxSquared && !(out.ModelScale > 0.0); ++d2)
        out.ModelScale = background[d2];
    if (!(out.ModelScale > 0.0)) {
        error = "the raw matrix holds no measurement data";
        return false;
    }

    // Deviations in units of the half-space model at one pitch: y = (Z / background - 1) / d.
    out.Deviation.assign(size_t(n) * n, 0.0f);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double zz = z[size_t(i) * n + j];
            if (zz == 0.0)
                continue;
            const int d2 = squaredDistance(i, j);
            const double d = std::sqrt(double(d2));
            const double b = background[d2] > 0.0 ? background[d2] : out.ModelScale;
            float y = float((zz * d / b - 1.0) / d);
            if (y == 0.0f)
                y = 1e-30f; // keep the pair: 0 marks a missing pair
            out.Deviation[size_t(i) * n + j] = y;
            out.Deviation[size_t(j) * n + i] = y;
        }
    // What a factor per electrode (its gain and contact) explains is no inclusion either.
    RemoveBackground(out);
    return true;
}

void Preview(const Measurement &m, const Parameters &p, float *out1296)
{
    // The normalised back-projection onto the layers' nodes, averaged over depth, top-down. Not the
    // solution itself: the preview is asked for on the main thread before the worker builds the shared
    // operator, and the same data must give the same preview whatever was reconstructed before.
    std::vector<double> x;
    QuickNodes(m, x);
    for (double &v : x)
        v *= kQuickScale;
    double mean[kCells] = {};
    for (int layer = 0; layer < phantom::kLayerCount; ++layer) {
        double grid[kCells];
        LayerContrast(x, layer, false, grid);
        for (int i = 0; i < kCells; ++i)
            mean[i] += grid[i] / phantom::kLayerCount;
    }
    for (int i = 0; i < kCells; ++i)
        out1296[i] = Map(kPreviewGain * mean[i], p.Gain);
}

bool Sections(const Measurement &m, const Parameters &p, float *out9072, Progress &progress)
{
    if (progress.Report(0))
        return false;
    // Progress: building the shared operator (when there is none yet) takes most of the time.
    const int solveFrom = IsShared(m, p.Variant) ? 0 : 800;
    const std::shared_ptr<const Operator> op = SharedOperator(m, p.Variant, &progress, 0, solveFrom);
    if (!op)
        return false;
    std::vector<double> x;
    if (!SolveNodes(*op, m, x, &progress, solveFrom, 1000))
        return false;
    for (int layer = 0; layer < phantom::kLayerCount; ++layer) {
        double grid[kCells];
        LayerContrast(x, layer, true, grid);
        for (int cell = 0; cell < kCells; ++cell)
            out9072[layer * kCells + cell] = Map(grid[cell], p.Gain);
    }
    return true;
}

void Resample(float *dst, int dstWidth, int dstHeight, const float *src, int srcWidth, int srcHeight)
{
    // Source cell centres sit at (i + 0.5) * dst / src destination pixels; beyond the outer centres
    // the edge value is kept.
    auto axis = [](int d, int dstSize, int srcSize, int &i0, int &i1, float &f) {
        double u = (d + 0.5) * double(srcSize) / double(dstSize) - 0.5;
        u = std::clamp(u, 0.0, double(srcSize - 1));
        i0 = int(u);
        i1 = std::min(i0 + 1, srcSize - 1);
        f = float(u - i0);
    };
    std::vector<int> x0(dstWidth), x1(dstWidth);
    std::vector<float> fx(dstWidth);
    for (int x = 0; x < dstWidth; ++x)
        axis(x, dstWidth, srcWidth, x0[x], x1[x], fx[x]);
    for (int yd = 0; yd < dstHeight; ++yd) {
        int y0, y1;
        float fy;
        axis(yd, dstHeight, srcHeight, y0, y1, fy);
        const float *r0 = src + size_t(y0) * srcWidth;
        const float *r1 = src + size_t(y1) * srcWidth;
        float *out = dst + size_t(yd) * dstWidth;
        for (int x = 0; x < dstWidth; ++x) {
            const float top = r0[x0[x]] + (r0[x1[x]] - r0[x0[x]]) * fx[x];
            const float bottom = r1[x0[x]] + (r1[x1[x]] - r1[x0[x]]) * fx[x];
            out[x] = top + (bottom - top) * fy;
        }
    }
}

} // namespace vexo_core
