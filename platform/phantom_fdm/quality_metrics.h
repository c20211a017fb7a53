#pragma once
// The numbers by which a reconstruction of a quality case is judged (platform/phantom_fdm/quality_cases.h):
// the layer and place of its peak (the largest value for a conducting inclusion, the smallest for a
// resistive one), the lateral error in electrode pitches, the peak's contrast against the spread of the
// homogeneous case's layers, the flatness (sd / mean) of each layer, and for two inclusions side by
// side the dip between their peaks. Header-only: the quality report (tools/vexo_quality) and the
// reconstruction tests compute the same numbers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/phantom.h"
#include "platform/phantom_fdm/quality_cases.h"
#include "platform/vexo/vexo.h"

namespace phantom::quality {

struct Reconstruction {
    int Init = -100, Sections = -100;
    std::vector<int32_t> Flags = std::vector<int32_t>(324);
    std::vector<float> Preview = std::vector<float>(1296);
    std::vector<float> Layers = std::vector<float>(9072);
    float At(int layer, int row, int column) const { return Layers[size_t(layer) * 1296 + row * 36 + column]; }
};

// The library's call sequence of the reconstruction window on one raw matrix.
inline Reconstruction Reconstruct(const int16_t *raw, int variant = 1)
{
    Reconstruction r;
    vexo_set_bp_par3(variant);
    int32_t handle = 0;
    r.Init = vexo_init(&handle, "gqnj_dc_gho_26", raw, nullptr, 0);
    if (r.Init == 0) {
        vexo_get_flags(handle, r.Flags.data(), 324, 0);
        vexo_get_preview(handle, r.Preview.data(), 1296, 0);
        r.Sections = vexo_get_sections(handle, r.Layers.data(), 9072, 0);
        vexo_done(handle);
    }
    vexo_set_bp_par3(0);
    return r;
}

// Stored layer cell inside the electrode disc.
inline bool InsideDisc(int layerRow, int column)
{
    return IsElectrodeCell(MaskRowOfLayerRow(layerRow), column / 2);
}

// Place of stored layer cell (row, column) in mask cell units: cell (r, c) spans r .. r + 1.
inline double MaskY(int layerRow) { return (kLayerSize - 1 - layerRow + 0.5) / 2.0; }
inline double MaskX(int column) { return (column + 0.5) / 2.0; }

struct LayerStats {
    double Mean = 0.0, Sd = 0.0;
};

inline LayerStats Stats(const Reconstruction &r, int layer)
{
    double sum = 0.0, sq = 0.0;
    int n = 0;
    for (int row = 0; row < kLayerSize; ++row)
        for (int c = 0; c < kLayerSize; ++c)
            if (InsideDisc(row, c)) {
                const double v = r.At(layer, row, c);
                sum += v;
                sq += v * v;
                ++n;
            }
    LayerStats s;
    s.Mean = sum / n;
    s.Sd = std::sqrt(std::max(sq / n - s.Mean * s.Mean, 0.0));
    return s;
}

// The largest sd / mean of the seven layers.
inline double WorstFlatness(const Reconstruction &r)
{
    double worst = 0.0;
    for (int l = 0; l < kLayerCount; ++l) {
        const LayerStats s = Stats(r, l);
        worst = std::max(worst, s.Sd / s.Mean);
    }
    return worst;
}

// The spread of a homogeneous reconstruction: the largest sd of its layers.
inline double Spread(const Reconstruction &homogeneous)
{
    double spread = 0.0;
    for (int l = 0; l < kLayerCount; ++l)
        spread = std::max(spread, Stats(homogeneous, l).Sd);
    return spread;
}

struct PeakQuality {
    int Layer = -1, Row = -1, Column = -1;
    float Value = 0.0f;
    int TrueLayer = -1;
    double LateralPitches = 0.0; // from the inclusion's centre
    double Contrast = 0.0;       // |peak - its layer's mean| / spread of the homogeneous layers
};

inline int LayerOfDepth(double depthMm)
{
    int best = 0;
    for (int l = 1; l < kLayerCount; ++l)
        if (std::abs(kLayerDepthsMm[l] - depthMm) < std::abs(kLayerDepthsMm[best] - depthMm))
            best = l;
    return best;
}

// The peak of one inclusion: the extreme inside the disc over all layers, largest for a conducting
// inclusion, smallest for a resistive one.
inline PeakQuality AssessPeak(const Reconstruction &r, const Inclusion &inc, double homogeneousSpread)
{
    const bool conducting = inc.ConductivityRatio > 1.0;
    PeakQuality q;
    for (int l = 0; l < kLayerCount; ++l)
        for (int row = 0; row < kLayerSize; ++row)
            for (int c = 0; c < kLayerSize; ++c) {
                if (!InsideDisc(row, c))
                    continue;
                const float v = r.At(l, row, c);
                if (q.Layer < 0 || (conducting ? v > q.Value : v < q.Value)) {
                    q.Layer = l;
                    q.Row = row;
                    q.Column = c;
                    q.Value = v;
                }
            }
    q.TrueLayer = LayerOfDepth(inc.Centre.z);
    q.LateralPitches = std::hypot(MaskX(q.Column) - inc.Centre.x / kElectrodePitchMm,
                                  MaskY(q.Row) - inc.Centre.y / kElectrodePitchMm);
    q.Contrast = std::abs(q.Value - Stats(r, q.Layer).Mean) / std::max(homogeneousSpread, 1e-9);
    return q;
}

struct PairQuality {
    float Left = 0.0f, Right = 0.0f, Valley = 0.0f; // profile through both centres in their layer
    double Background = 0.0;                          // that layer's mean
    double Dip = 0.0; // (lower peak - valley) / (lower peak - background); negative without two peaks
};

// Two inclusions at one depth and one mask row: the profile along the row through both centres (the
// mean of the two stored rows nearest to it), each peak the largest value within one pitch of its
// centre, the valley the smallest between the peaks.
inline PairQuality AssessPair(const Reconstruction &r, const Inclusion &a, const Inclusion &b)
{
    const int layer = LayerOfDepth(a.Centre.z);
    const double y = a.Centre.y / kElectrodePitchMm;
    // MaskY(row) = (35.5 - row) / 2 = y.
    const double rowPos = 35.5 - 2.0 * y;
    const int r0 = std::clamp(int(std::floor(rowPos)), 0, kLayerSize - 2);
    double profile[kLayerSize];
    for (int c = 0; c < kLayerSize; ++c)
        profile[c] = (r.At(layer, r0, c) + r.At(layer, r0 + 1, c)) / 2.0;
    auto peakNear = [&](const Inclusion &inc, int &at) {
        const double x = inc.Centre.x / kElectrodePitchMm;
        double best = -1e30;
        for (int c = 0; c < kLayerSize; ++c)
            if (std::abs(MaskX(c) - x) <= 1.0 && profile[c] > best) {
                best = profile[c];
                at = c;
            }
        return best;
    };
    PairQuality q;
    int ca = 0, cb = 0;
    q.Left = float(peakNear(a, ca));
    q.Right = float(peakNear(b, cb));
    if (ca > cb)
        std::swap(ca, cb);
    double valley = 1e30;
    for (int c = ca; c <= cb; ++c)
        valley = std::min(valley, profile[c]);
    q.Valley = float(valley);
    q.Background = Stats(r, layer).Mean;
    const double lower = std::min(q.Left, q.Right);
    q.Dip = lower > q.Background ? (lower - valley) / (lower - q.Background) : -1.0;
    return q;
}

} // namespace phantom::quality
