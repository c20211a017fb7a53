// The independent forward model on a coarse grid (one node per pitch, walls 1 m away): the fine solves
// that make fixtures are never run here. Only a few injection electrodes are solved per case.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "platform/phantom_fdm/phantom_fdm.h"

namespace {

using namespace phantom;

FiniteDifferenceOptions Coarse()
{
    FiniteDifferenceOptions o;
    o.SubdivisionsPerPitch = 1;
    o.CoreDepthMm = 30.0;
    o.CoreMarginMm = 0.0;
    o.GrowthFactor = 1.5;
    o.WallDistanceMm = 1000.0;
    o.Tolerance = 1e-8;
    return o;
}

int ElectrodeAt(int row, int column)
{
    for (int e = 0; e < kElectrodes; ++e)
        if (ElectrodeRows[e] == row && ElectrodeColumns[e] == column)
            return e;
    return -1;
}

double Distance(int a, int b)
{
    const Point3 p = ElectrodePosition(a), q = ElectrodePosition(b);
    return std::hypot(p.x - q.x, p.y - q.y);
}

TEST(PhantomFdm, HomogeneousIsReciprocalAndFallsOffAsOneOverDistance)
{
    const PhantomSpec spec;
    const FiniteDifferenceModel model(spec, Coarse());
    const int centre = ElectrodeAt(8, 8), other = ElectrodeAt(4, 11);
    ASSERT_GE(centre, 0);
    ASSERT_GE(other, 0);
    const std::vector<double> a = model.Frame(centre), b = model.Frame(other);
    EXPECT_EQ(a[centre], 0.0);
    EXPECT_NEAR(a[other] / b[centre], 1.0, 1e-6);

    // Against the half-space value ReferenceValue * pitch / distance, from three to eight pitches away in
    // several directions, less the near-constant lowering by the grounded walls (about ReferenceValue *
    // pitch / wall distance): the coarse discrete source stays within a few per cent.
    const double wallOffset = spec.ReferenceValue * kElectrodePitchMm / Coarse().WallDistanceMm;
    int checked = 0;
    for (int m = 0; m < kElectrodes; ++m) {
        const double dist = Distance(centre, m) / kElectrodePitchMm;
        if (m == centre || dist < 3.0 || dist > 8.0)
            continue;
        const double analytic = spec.ReferenceValue / dist - wallOffset;
        EXPECT_NEAR(a[m] / analytic, 1.0, 0.04) << "electrode " << m << " at " << dist << " pitches";
        ++checked;
    }
    EXPECT_GT(checked, 50);
    // Equal distances in different directions give equal values (the grid is square and aligned).
    EXPECT_NEAR(a[ElectrodeAt(8, 11)] / a[ElectrodeAt(11, 8)], 1.0, 1e-6);
}

TEST(PhantomFdm, InclusionLowersOrRaisesNearbyTransferImpedances)
{
    const int a = ElectrodeAt(8, 8), b = ElectrodeAt(8, 10), far = ElectrodeAt(1, 9);
    ASSERT_GE(far, 0);
    const FiniteDifferenceModel homogeneous(PhantomSpec{}, Coarse());
    const std::vector<double> base = homogeneous.Frame(a);
    struct Case {
        double Ratio;
        int Sign; // of the change of the transfer impedance across the inclusion
    };
    for (const Case c : {Case{3.0, -1}, Case{0.33, +1}}) {
        PhantomSpec spec;
        Inclusion inc;
        // Under electrode b (two pitches from a), 10 mm deep, 12 mm across: there both electrodes' fields
        // point downwards, so more conductance there lowers the transfer impedance.
        inc.Centre = CellCentre(8.0, 10.0, 10.0);
        inc.DiameterMm = 12.0;
        inc.ConductivityRatio = c.Ratio;
        spec.Inclusions = {inc};
        const FiniteDifferenceModel model(spec, Coarse());
        const std::vector<double> z = model.Frame(a);
        const double near = z[b] / base[b] - 1.0, distant = z[far] / base[far] - 1.0;
        EXPECT_GT(c.Sign * near, 0.01) << "ratio " << c.Ratio;
        EXPECT_LT(std::abs(distant), std::abs(near) / 5.0) << "ratio " << c.Ratio;
        // Still reciprocal with the inclusion in place.
        EXPECT_NEAR(model.Frame(b)[a] / z[b], 1.0, 1e-6);
    }
}

TEST(PhantomFdm, RejectsBadOptionsAndElectrodes)
{
    FiniteDifferenceOptions o = Coarse();
    o.SubdivisionsPerPitch = 0;
    EXPECT_THROW(FiniteDifferenceModel(PhantomSpec{}, o), std::invalid_argument);
    o = Coarse();
    o.GrowthFactor = 1.0;
    EXPECT_THROW(FiniteDifferenceModel(PhantomSpec{}, o), std::invalid_argument);
    const FiniteDifferenceModel model(PhantomSpec{}, Coarse());
    EXPECT_THROW(model.Frame(-1), std::out_of_range);
    EXPECT_THROW(model.Frame(256), std::out_of_range);
}

} // namespace
