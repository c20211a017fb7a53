#include "platform/vexo/vexo_core.h"

#include <algorithm>
#include <cmath>

#include "platform/phantom.h"

// The model: 256 point electrodes on the plane surface of a conducting half-space. A current I at
// electrode a gives the potential phi_a(r) = I / (2 pi sigma |r - a|), so the transfer impedance of the
// homogeneous medium falls with 1 / distance. By the reciprocity theorem a small change of conductivity
// dsigma in a volume dV at point p changes the transfer impedance of the pair (a, m) by
//     dZ(a, m) = -dsigma / sigma * (1 / (2 pi)) * S(a, m, p) * dV   (in units of the model at one pitch)
// with the sensitivity S(a, m, p) = g_a(p) . g_m(p), g_e(p) = (p - e) / |p - e|^3, lengths in pitches.
//
// The reconstruction is the linearised back-projection of the deviations y(a, m) from the homogeneous
// model fitted to the data: at every grid point p
//     x(p) = -sum y(a, m) S(a, m, p) / sqrt(sum S(a, m, p)^2 + lambda)
// over the usable pairs. Normalised by the length of its sensitivity vector, x(p) is the correlation of
// the data with the pattern a small inclusion at p would make: largest at the true place of a small
// inclusion, in depth as well, and with the same response to electrode errors in every layer. lambda
// (a share of the layer's mean sensitivity) damps the points at the rim, where few pairs see anything.
// The numerator is sum_k g_k^T Y g_k: a product of the 256 x 256 deviation matrix with the gradients
// of a block of points. The denominator needs no pair loop: sum over all ordered pairs a != m of
// (g_a . g_m)^2 = |sum_a g_a g_a^T|_F^2 - sum_a |g_a|^4, less the pairs that have no data.

namespace vexo_core {
namespace {

constexpr int kPoints = phantom::kLayerCount * phantom::kLayerSize * phantom::kLayerSize;
constexpr int kCells = phantom::kLayerSize * phantom::kLayerSize;

// Conductivity scale: background in the middle of the threshold table's keys, contrast mapped through
// a soft limit so that every value stays within 0..1.
constexpr double kBackground = 0.45;
constexpr double kContrastGain = 4.5;
// The preview sums fewer pairs and so sees a weaker signal.
constexpr double kPreviewGain = 2.0;

// Regularisation of each variant relative to the layer's mean sensitivity, and its smoothing passes.
struct VariantSettings {
    double Lambda;
    int SmoothingPasses;
};
VariantSettings SettingsOf(int variant)
{
    return variant == 2 ? VariantSettings{0.5, 2} : VariantSettings{0.1, 1};
}

struct Vec {
    double x, y, z;
};

Vec ElectrodeInPitches(int e)
{
    const phantom::Point3 p = phantom::ElectrodePosition(e);
    return {p.x / phantom::kElectrodePitchMm, p.y / phantom::kElectrodePitchMm, 0.0};
}

Vec InPitches(const phantom::Point3 &p)
{
    return {p.x / phantom::kElectrodePitchMm, p.y / phantom::kElectrodePitchMm, p.z / phantom::kElectrodePitchMm};
}

Vec Gradient(const Vec &p, const Vec &e)
{
    const double dx = p.x - e.x, dy = p.y - e.y, dz = p.z - e.z;
    const double r2 = dx * dx + dy * dy + dz * dz;
    const double inv3 = 1.0 / (r2 * std::sqrt(r2));
    return {dx * inv3, dy * inv3, dz * inv3};
}

double Dot(const Vec &a, const Vec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool InsideDisc(int layerRow, int column)
{
    return IsElectrodeCell(phantom::MaskRowOfLayerRow(layerRow), column / 2);
}

float Map(double contrast, double gain)
{
    const double v = kContrastGain * gain * contrast;
    const double room = v >= 0 ? 1.0 - kBackground : kBackground;
    return float(kBackground + room * std::tanh(v / room));
}

// 1-2-1 smoothing of a 36 x 36 grid, edges repeated.
void Smooth(double *grid)
{
    const int n = phantom::kLayerSize;
    double tmp[kCells];
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            tmp[r * n + c] = (grid[r * n + std::max(c - 1, 0)] + 2.0 * grid[r * n + c] + grid[r * n + std::min(c + 1, n - 1)]) / 4.0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            grid[r * n + c] = (tmp[std::max(r - 1, 0) * n + c] + 2.0 * tmp[r * n + c] + tmp[std::min(r + 1, n - 1) * n + c]) / 4.0;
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
    std::vector<double> z(size_t(n) * n, 0.0);
    double noiseSum = 0.0, fitNum = 0.0, fitDen = 0.0;
    long noisePairs = 0, pairs = 0;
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
            const Vec pa = ElectrodeInPitches(a), pm = ElectrodeInPitches(m);
            const double inv = 1.0 / std::hypot(pa.x - pm.x, pa.y - pm.y);
            z[size_t(i) * n + j] = zz;
            fitNum += zz * inv;
            fitDen += inv * inv;
            ++pairs;
        }
    if (pairs == 0 || !(fitNum > 0.0)) {
        error = "the raw matrix holds no measurement data";
        return false;
    }
    out.Noise = noisePairs ? noiseSum / double(noisePairs) : 0.0;
    // Least-squares fit of the homogeneous model Z = K / d.
    out.ModelScale = fitNum / fitDen;

    out.Deviation.assign(size_t(n) * n, 0.0f);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double zz = z[size_t(i) * n + j];
            if (zz == 0.0)
                continue;
            const Vec pa = ElectrodeInPitches(out.Electrodes[i]), pm = ElectrodeInPitches(out.Electrodes[j]);
            const double model = 1.0 / std::hypot(pa.x - pm.x, pa.y - pm.y);
            float y = float(zz / out.ModelScale - model);
            if (y == 0.0f)
                y = 1e-30f; // keep the pair: 0 marks a missing pair in the fast path
            out.Deviation[size_t(i) * n + j] = y;
            out.Deviation[size_t(j) * n + i] = y;
        }
    return true;
}

void Preview(const Measurement &m, const Parameters &p, float *out1296)
{
    // Depth-integrated picture from the nearby pairs only: at each preview point, the back-projection
    // at the seven layer depths of the pairs whose both electrodes lie within a few pitches.
    const int n = int(m.Electrodes.size());
    std::vector<Vec> pos(n);
    for (int i = 0; i < n; ++i)
        pos[i] = ElectrodeInPitches(m.Electrodes[i]);
    const double radius = 3.5;
    const VariantSettings vs = SettingsOf(p.Variant);
    std::vector<int> near;
    std::vector<Vec> g;
    double grid[kCells];
    for (int r = 0; r < phantom::kLayerSize; ++r)
        for (int c = 0; c < phantom::kLayerSize; ++c) {
            double total = 0.0;
            for (int layer = 0; layer < phantom::kLayerCount; ++layer) {
                const Vec q = InPitches(phantom::PreviewPoint(r, c, phantom::kLayerDepthsMm[layer]));
                near.clear();
                for (int i = 0; i < n; ++i)
                    if (std::hypot(pos[i].x - q.x, pos[i].y - q.y) <= radius)
                        near.push_back(i);
                g.resize(near.size());
                for (size_t k = 0; k < near.size(); ++k)
                    g[k] = Gradient(q, pos[near[k]]);
                double num = 0.0, den = 0.0;
                for (size_t a = 0; a < near.size(); ++a)
                    for (size_t b = a + 1; b < near.size(); ++b) {
                        const float y = m.Deviation[size_t(near[a]) * n + near[b]];
                        if (y == 0.0f)
                            continue;
                        const double s = Dot(g[a], g[b]);
                        num += y * s;
                        den += s * s;
                    }
                if (den > 0.0)
                    total += -num / std::sqrt(den * (1.0 + vs.Lambda));
            }
            grid[r * phantom::kLayerSize + c] = total / phantom::kLayerCount;
        }
    for (int s = 0; s < vs.SmoothingPasses; ++s)
        Smooth(grid);
    for (int i = 0; i < kCells; ++i)
        out1296[i] = Map(kPreviewGain * grid[i], p.Gain);
}

bool Sections(const Measurement &m, const Parameters &p, float *out9072, Progress &progress)
{
    const int n = int(m.Electrodes.size());
    constexpr int B = kBlockPoints;
    constexpr int W = 3 * B;
    std::vector<Vec> pos(n);
    for (int i = 0; i < n; ++i)
        pos[i] = ElectrodeInPitches(m.Electrodes[i]);

    std::vector<float> g(size_t(n) * W), t(size_t(n) * W);
    std::vector<Vec> gv(size_t(n) * B);
    std::vector<double> num(kPoints), den(kPoints);
    const float *y = m.Deviation.data();

    if (progress.Report(0))
        return false;
    const int blocks = kPoints / B;
    for (int blk = 0; blk < blocks; ++blk) {
        Vec q[B];
        for (int i = 0; i < B; ++i) {
            const int point = blk * B + i;
            const int layer = point / kCells, cell = point % kCells;
            q[i] = InPitches(phantom::LayerPoint(layer, cell / phantom::kLayerSize, cell % phantom::kLayerSize));
        }
        double h[B][6] = {}, fourth[B] = {};
        for (int a = 0; a < n; ++a) {
            float *row = &g[size_t(a) * W];
            for (int i = 0; i < B; ++i) {
                const Vec v = Gradient(q[i], pos[a]);
                gv[size_t(a) * B + i] = v;
                row[i] = float(v.x);
                row[B + i] = float(v.y);
                row[2 * B + i] = float(v.z);
                h[i][0] += v.x * v.x;
                h[i][1] += v.y * v.y;
                h[i][2] += v.z * v.z;
                h[i][3] += v.x * v.y;
                h[i][4] += v.x * v.z;
                h[i][5] += v.y * v.z;
                const double l2 = Dot(v, v);
                fourth[i] += l2 * l2;
            }
        }
        // T = upper triangle of Y times G; numerator = 2 sum_a g_a . T_a.
        std::fill(t.begin(), t.end(), 0.0f);
        for (int a = 0; a < n; ++a) {
            float *ta = &t[size_t(a) * W];
            const float *ya = y + size_t(a) * n;
            for (int b = a + 1; b < n; ++b) {
                const float yab = ya[b];
                if (yab == 0.0f)
                    continue;
                const float *gb = &g[size_t(b) * W];
                for (int j = 0; j < W; ++j)
                    ta[j] += yab * gb[j];
            }
        }
        float acc[W] = {};
        for (int a = 0; a < n; ++a) {
            const float *ga = &g[size_t(a) * W];
            const float *ta = &t[size_t(a) * W];
            for (int j = 0; j < W; ++j)
                acc[j] += ga[j] * ta[j];
        }
        for (int i = 0; i < B; ++i) {
            const int point = blk * B + i;
            num[point] = 2.0 * (double(acc[i]) + double(acc[B + i]) + double(acc[2 * B + i]));
            const double *hh = h[i];
            double d = hh[0] * hh[0] + hh[1] * hh[1] + hh[2] * hh[2] + 2.0 * (hh[3] * hh[3] + hh[4] * hh[4] + hh[5] * hh[5]) - fourth[i];
            for (const auto &pair : m.MissingPairs) {
                const double s = Dot(gv[size_t(pair.first) * B + i], gv[size_t(pair.second) * B + i]);
                d -= 2.0 * s * s;
            }
            den[point] = std::max(d, 0.0);
        }
        if (progress.Report(int((long(blk) + 1) * 1000 / blocks)))
            return false;
    }

    const VariantSettings vs = SettingsOf(p.Variant);
    for (int layer = 0; layer < phantom::kLayerCount; ++layer) {
        const int base = layer * kCells;
        double mean = 0.0;
        int inside = 0;
        for (int cell = 0; cell < kCells; ++cell)
            if (InsideDisc(cell / phantom::kLayerSize, cell % phantom::kLayerSize)) {
                mean += den[base + cell];
                ++inside;
            }
        mean /= inside;
        const double lambda = vs.Lambda * mean;
        double grid[kCells];
        for (int cell = 0; cell < kCells; ++cell)
            grid[cell] = -num[base + cell] / std::sqrt(den[base + cell] + lambda);
        for (int s = 0; s < vs.SmoothingPasses; ++s)
            Smooth(grid);
        for (int cell = 0; cell < kCells; ++cell)
            out9072[base + cell] = Map(grid[cell], p.Gain);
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
