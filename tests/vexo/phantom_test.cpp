// The forward model that the device simulator and these tests share.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/phantom.h"

using namespace phantom;

namespace {

struct Matrix {
    std::vector<int16_t> Data = std::vector<int16_t>(256 * 256);
    int16_t (*operator*())[256] { return reinterpret_cast<int16_t(*)[256]>(Data.data()); }
    int16_t At(int f, int m) const { return Data[f * 256 + m]; }
};

Matrix Simulate(const PhantomSpec &spec)
{
    Matrix m;
    SimulateRawMatrix(spec, *m);
    return m;
}

double Distance(int a, int b)
{
    const Point3 p = ElectrodePosition(a), q = ElectrodePosition(b);
    return std::hypot(p.x - q.x, p.y - q.y);
}

} // namespace

TEST(Phantom, GeometryFollowsTheElectrodeGrid)
{
    EXPECT_NEAR(kElectrodePitchMm * 18, 122.0, 1e-9);
    EXPECT_NEAR(kLayerPitchMm * 2, kElectrodePitchMm, 1e-12);
    // Electrode 0 is the first inside cell of row 0 (column 6); neighbours in a row are one pitch apart.
    EXPECT_NEAR(ElectrodePosition(0).x, 6.5 * kElectrodePitchMm, 1e-9);
    EXPECT_NEAR(ElectrodePosition(0).y, 0.5 * kElectrodePitchMm, 1e-9);
    EXPECT_NEAR(Distance(0, 1), kElectrodePitchMm, 1e-9);
    // Stored layer row 35 lies under mask row 0, row 0 under mask row 17; the preview is top-down.
    EXPECT_NEAR(LayerPoint(1, 35, 0).y, 0.25 * kElectrodePitchMm, 1e-9);
    EXPECT_NEAR(LayerPoint(1, 0, 0).y, 17.75 * kElectrodePitchMm, 1e-9);
    EXPECT_EQ(LayerPoint(1, 0, 0).z, 11.0);
    EXPECT_NEAR(PreviewPoint(0, 0, 4.0).y, 0.25 * kElectrodePitchMm, 1e-9);
    EXPECT_EQ(MaskRowOfLayerRow(35), 0);
    EXPECT_EQ(MaskRowOfLayerRow(0), 17);
}

TEST(Phantom, HomogeneousMatrixFollowsOneOverDistance)
{
    PhantomSpec ideal;
    ideal.ElectrodeErrorRms = 0.0;
    const Matrix m = Simulate(ideal);
    for (int f = 0; f < 256; ++f) {
        ASSERT_EQ(m.At(f, f), 0);
        for (int s = 0; s < 256; ++s) {
            if (s == f)
                continue;
            const double expected = ideal.ReferenceValue * kElectrodePitchMm / Distance(f, s);
            ASSERT_NEAR(m.At(f, s), expected, 0.5) << f << "," << s;
            ASSERT_EQ(m.At(f, s), m.At(s, f));
        }
    }
}

TEST(Phantom, ElectrodeErrorsMakeSmallAsymmetryReproducibly)
{
    const PhantomSpec spec; // default: 0.2 % electrode errors
    const Matrix a = Simulate(spec), b = Simulate(spec);
    EXPECT_EQ(a.Data, b.Data) << "same seed, same matrix";
    PhantomSpec other = spec;
    other.Seed = 2;
    EXPECT_NE(Simulate(other).Data, a.Data);
    // Mean |w - a| / max over all pairs, as the heterogeneity index counts it: a few tenths of a percent.
    double sum = 0;
    int n = 0;
    for (int f = 0; f < 256; ++f)
        for (int s = f + 1; s < 256; ++s) {
            const double w = uint16_t(a.At(f, s)), v = uint16_t(a.At(s, f));
            sum += std::abs(w - v) / std::max(w, v);
            ++n;
        }
    EXPECT_GT(sum / n, 0.001);
    EXPECT_LT(sum / n, 0.01);
}

TEST(Phantom, PoorContactsReadAsMarkersInTheirSampleOfEveryFrame)
{
    PhantomSpec spec;
    spec.PoorContacts = {3, 200};
    const Matrix m = Simulate(spec);
    const Matrix good = Simulate(PhantomSpec{});
    for (int f = 0; f < 256; ++f) {
        int poorInFrame = 0;
        for (int e = 0; e < 256; ++e) {
            const bool poor = e == 3 || e == 200;
            poorInFrame += m.At(f, e) == kPoorContact;
            if (poor) {
                EXPECT_EQ(m.At(f, e), kPoorContact) << f << "," << e;
            } else {
                EXPECT_EQ(m.At(f, e), good.At(f, e)) << f << "," << e; // the other samples, their frames too
            }
        }
        // One poor sample per poor electrode: what the device reader accepts.
        EXPECT_EQ(poorInFrame, 2) << f;
    }
}

TEST(Phantom, InclusionChangesThePairsAroundIt)
{
    // Electrodes 120 and 121 are neighbours in mask row 7; an inclusion just below them.
    const int a = 120, b = 121;
    ASSERT_EQ(ElectrodeRows[a], ElectrodeRows[b]);
    const Point3 mid{(ElectrodePosition(a).x + ElectrodePosition(b).x) / 2, ElectrodePosition(a).y, 8.0};
    PhantomSpec base;
    base.ElectrodeErrorRms = 0.0;
    std::vector<double> buffers(3 * 256 * 256);
    auto *ideal = reinterpret_cast<double(*)[256]>(&buffers[0]);
    auto *conductive = reinterpret_cast<double(*)[256]>(&buffers[256 * 256]);
    auto *resistive = reinterpret_cast<double(*)[256]>(&buffers[2 * 256 * 256]);
    IdealTransferImpedances(base, ideal);
    PhantomSpec c = base, r = base;
    c.Inclusions.push_back({mid, 8.0, 3.0});
    r.Inclusions.push_back({mid, 8.0, 0.3});
    IdealTransferImpedances(c, conductive);
    IdealTransferImpedances(r, resistive);
    EXPECT_LT(conductive[a][b], ideal[a][b] * 0.99);
    EXPECT_GT(resistive[a][b], ideal[a][b] * 1.005);
    // Far from the inclusion nothing measurable changes.
    EXPECT_NEAR(conductive[0][5], ideal[0][5], ideal[0][5] * 1e-3);
    EXPECT_EQ(conductive[a][a], 0.0);
    EXPECT_EQ(conductive[a][b], conductive[b][a]);
}

TEST(Phantom, ExamplePhantomIsAUsableMatrix)
{
    const Matrix m = Simulate(ExamplePhantom(5));
    for (int f = 0; f < 256; ++f)
        for (int s = 0; s < 256; ++s) {
            if (s == f) {
                ASSERT_EQ(m.At(f, s), 0);
            } else {
                ASSERT_GT(m.At(f, s), 0) << f << "," << s;
            }
        }
    EXPECT_EQ(Simulate(ExamplePhantom(5)).Data, m.Data);
}
