#include "platform/phantom.h"

#include <algorithm>
#include <cmath>

namespace phantom {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator (the same numbers on every platform): xorshift64* with Box-Muller.
class Random {
public:
    explicit Random(uint32_t seed) : State(0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0xD1B54A32D192ED03ull)) {}
    double Uniform()
    {
        State ^= State >> 12;
        State ^= State << 25;
        State ^= State >> 27;
        return double((State * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }
    double Normal()
    {
        const double u = std::max(Uniform(), 1e-300);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * Uniform());
    }

private:
    uint64_t State;
};

// Effective conductivity change of a sphere in a uniform field, relative to the background
// (the polarisation factor of a sphere): 3 (ratio - 1) / (ratio + 2).
double EffectiveContrast(double ratio) { return 3.0 * (ratio - 1.0) / (ratio + 2.0); }

// First-order change of every transfer impedance by one inclusion, by the reciprocity theorem:
// dZ(a, m) = -dsigma * integral of grad phi_a . grad phi_m over the inclusion, with the potential of a
// surface point source on the half-space, phi = 1 / (2 pi sigma r). The sphere is sampled on a grid.
void AddInclusion(const Inclusion &inc, double referenceValue, double z[256][256])
{
    const double radius = inc.DiameterMm / 2.0;
    if (!(radius > 0.0))
        return;
    const int steps = 9;
    const double h = inc.DiameterMm / steps;
    // Grid points of the sphere; the part above the surface (a sphere cut by the skin) is left out.
    std::vector<Point3> samples;
    int inSphere = 0;
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j)
            for (int k = 0; k < steps; ++k) {
                const Point3 p{inc.Centre.x - radius + (i + 0.5) * h, inc.Centre.y - radius + (j + 0.5) * h,
                               inc.Centre.z - radius + (k + 0.5) * h};
                const double dx = p.x - inc.Centre.x, dy = p.y - inc.Centre.y, dz = p.z - inc.Centre.z;
                if (dx * dx + dy * dy + dz * dz > radius * radius)
                    continue;
                ++inSphere;
                if (p.z > 0.0)
                    samples.push_back(p);
            }
    if (samples.empty())
        return;
    const double volume = 4.0 / 3.0 * kPi * radius * radius * radius;
    // A = 1 / (2 pi sigma) in raw units x mm; dZ = -(dsigma / sigma) * A / (2 pi) * integral.
    const double a = referenceValue * kElectrodePitchMm;
    const double scale = -EffectiveContrast(inc.ConductivityRatio) * a / (2.0 * kPi) * volume / double(inSphere);
    std::vector<double> gx(256), gy(256), gz(256);
    for (const Point3 &p : samples) {
        for (int e = 0; e < 256; ++e) {
            const Point3 el = ElectrodePosition(e);
            const double dx = p.x - el.x, dy = p.y - el.y, dz = p.z - el.z;
            // Not closer than half a millimetre to an electrode: the point source is an idealisation.
            const double r2 = std::max(dx * dx + dy * dy + dz * dz, 0.25);
            const double inv3 = 1.0 / (r2 * std::sqrt(r2));
            gx[e] = dx * inv3;
            gy[e] = dy * inv3;
            gz[e] = dz * inv3;
        }
        for (int f = 0; f < 256; ++f)
            for (int m = f + 1; m < 256; ++m) {
                const double d = scale * (gx[f] * gx[m] + gy[f] * gy[m] + gz[f] * gz[m]);
                z[f][m] += d;
                z[m][f] += d;
            }
    }
}

} // namespace

void IdealTransferImpedances(const PhantomSpec &spec, double out[256][256])
{
    for (int f = 0; f < 256; ++f) {
        const Point3 a = ElectrodePosition(f);
        for (int m = 0; m < 256; ++m) {
            if (m == f) {
                out[f][m] = 0.0;
                continue;
            }
            const Point3 b = ElectrodePosition(m);
            const double d = std::hypot(a.x - b.x, a.y - b.y);
            out[f][m] = spec.ReferenceValue * kElectrodePitchMm / d;
        }
    }
    for (const Inclusion &inc : spec.Inclusions)
        AddInclusion(inc, spec.ReferenceValue, out);
}

void SimulateRawMatrix(const PhantomSpec &spec, int16_t out[256][256])
{
    std::vector<double> ideal(256 * 256);
    auto *z = reinterpret_cast<double(*)[256]>(ideal.data());
    IdealTransferImpedances(spec, z);
    RawFromIdeal(spec, z, out);
}

void RawFromIdeal(const PhantomSpec &spec, const double z[256][256], int16_t out[256][256])
{
    Random random(spec.Seed);
    double sourceGain[256], channelGain[256];
    for (int e = 0; e < 256; ++e) {
        sourceGain[e] = 1.0 + spec.ElectrodeErrorRms * random.Normal();
        channelGain[e] = 1.0 + spec.ElectrodeErrorRms * random.Normal();
    }
    bool poor[256] = {};
    for (int e : spec.PoorContacts)
        if (e >= 0 && e < 256)
            poor[e] = true;

    for (int f = 0; f < 256; ++f)
        for (int m = 0; m < 256; ++m) {
            // An electrode without contact reads nothing: its sample is the marker in every frame, its own
            // frame's included. Its current source still drives, so its frame carries the other samples.
            if (m == f) {
                out[f][m] = poor[m] ? kPoorContact : 0;
                continue;
            }
            double v = z[f][m] * sourceGain[f] * channelGain[m];
            if (spec.NoiseRms > 0.0)
                v += spec.NoiseRms * random.Normal();
            // A transfer impedance stays positive and below the poor-contact marker.
            v = std::clamp(std::nearbyint(v), 1.0, 32766.0);
            out[f][m] = poor[m] ? kPoorContact : int16_t(v);
        }
}

PhantomSpec ExamplePhantom(uint32_t seed)
{
    PhantomSpec spec;
    spec.Seed = seed;
    spec.NoiseRms = 2.0;
    Random random(seed ^ 0xA5A5A5A5u);
    // Two weak structures at random places well inside the disc.
    for (int i = 0; i < 2; ++i) {
        Inclusion inc;
        inc.Centre = CellCentre(5.0 + 8.0 * random.Uniform(), 5.0 + 8.0 * random.Uniform(),
                                10.0 + 25.0 * random.Uniform());
        inc.DiameterMm = 8.0 + 8.0 * random.Uniform();
        inc.ConductivityRatio = i == 0 ? 1.6 : 0.7;
        spec.Inclusions.push_back(inc);
    }
    return spec;
}

} // namespace phantom
