// Reconstruction quality on raw matrices of the independent forward model (tests/vexo/fixtures, made
// by make_fdm_fixture --quality-set): the same numbers the quality report (tools/vexo_quality) prints.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "platform/phantom_fdm/quality_cases.h"
#include "platform/phantom_fdm/quality_metrics.h"

using namespace phantom::quality;

namespace {

// Each fixture is reconstructed once per process: a test that reads one twice (or a run of several tests in
// one process) reconstructs it once.
const Reconstruction &FromFixture(const std::string &name, int variant = 1)
{
    static std::map<std::pair<std::string, int>, Reconstruction> done;
    const auto key = std::make_pair(name, variant);
    if (const auto found = done.find(key); found != done.end())
        return found->second;
    std::vector<int16_t> raw;
    EXPECT_TRUE(ReadFixture(std::string(ZIRA_VEXO_FIXTURES) + "/" + name + ".raw.gz", raw)) << name;
    Reconstruction r = Reconstruct(raw.data(), variant);
    EXPECT_EQ(r.Init, 0) << name << ": " << errmsg();
    EXPECT_EQ(r.Sections, 0) << name;
    return done.emplace(key, std::move(r)).first->second;
}

const Case &Named(const std::string &name)
{
    const Case *c = FindCase(name);
    if (!c)
        ADD_FAILURE() << "no case " << name;
    static const Case none;
    return c ? *c : none;
}

double HomogeneousSpread()
{
    static const double spread = Spread(FromFixture("homogeneous"));
    return spread;
}

} // namespace

TEST(VexoQuality, HomogeneousLayersAreFlatAlsoWithGainErrors)
{
    struct Row {
        const char *name;
        double limit; // of sd / mean in every layer
    };
    for (const Row row : {Row{"homogeneous", 0.05}, Row{"homogeneous_gain", 0.08}}) {
        const Reconstruction &r = FromFixture(row.name);
        for (int l = 0; l < phantom::kLayerCount; ++l) {
            const LayerStats s = Stats(r, l);
            EXPECT_LE(s.Sd / s.Mean, row.limit) << row.name << ", layer " << l;
            EXPECT_NEAR(s.Mean, 0.45, 0.01) << row.name << ", layer " << l;
        }
    }
}

// A 10 mm inclusion 3 times the background, under the centre and under the edge cell: the peak in its
// own layer down to 25 mm, within one layer below; laterally within one pitch down to 25 mm, two below.
TEST(VexoQuality, ConductingInclusionPeaksAtItsDepthAndPlace)
{
    struct Row {
        const char *name;
        int layers;     // allowed distance from the true layer
        double pitches; // allowed lateral error
    };
    const Row rows[] = {
        {"centre_3x_04mm", 0, 1.0}, {"centre_3x_11mm", 0, 1.0}, {"centre_3x_18mm", 0, 1.0},
        {"centre_3x_25mm", 0, 1.0}, {"centre_3x_32mm", 1, 2.0}, {"centre_3x_39mm", 1, 2.0},
        {"edge_3x_04mm", 0, 1.0},   {"edge_3x_11mm", 0, 1.0},   {"edge_3x_18mm", 0, 1.0},
        {"edge_3x_25mm", 0, 1.0},   {"edge_3x_32mm", 1, 2.0},   {"edge_3x_39mm", 1, 2.0},
    };
    for (const Row &row : rows) {
        const Case &c = Named(row.name);
        const PeakQuality q = AssessPeak(FromFixture(row.name), c.Inclusions.front(), HomogeneousSpread());
        EXPECT_LE(std::abs(q.Layer - q.TrueLayer), row.layers) << row.name << ": peak in layer " << q.Layer;
        EXPECT_LE(q.LateralPitches, row.pitches) << row.name;
        EXPECT_GT(q.Contrast, 1.0) << row.name;
    }
}

// At the depths where an inclusion is no longer the extreme of the image, its layer still has a peak
// (or a trough) within one pitch of its cell that stands out from the spread of the homogeneous layers.
// Not so a conducting inclusion at 46 mm under the middle of the disc: its broad pattern is much like
// a gain factor on the central electrodes, and these factors are taken out of the data (what is left
// of it lies within the spread; tools/vexo_quality shows it).
TEST(VexoQuality, DeepestInclusionsStandOutFromTheHomogeneousSpread)
{
    struct Row {
        const char *name;
        double spreads; // least distance of the peak from its layer's mean
    };
    const Row rows[] = {
        {"edge_3x_46mm", 1.5}, {"centre_033x_39mm", 1.0}, {"edge_033x_39mm", 1.0}, {"centre_033x_46mm", 1.0}};
    for (const Row &row : rows) {
        const Case &c = Named(row.name);
        const phantom::Inclusion &inc = c.Inclusions.front();
        const Reconstruction &r = FromFixture(c.Name);
        const int layer = LayerOfDepth(inc.Centre.z);
        const double sign = inc.ConductivityRatio > 1.0 ? 1.0 : -1.0;
        double peak = -1.0;
        for (int row36 = 0; row36 < phantom::kLayerSize; ++row36)
            for (int col = 0; col < phantom::kLayerSize; ++col)
                if (std::hypot(MaskX(col) - inc.Centre.x / phantom::kElectrodePitchMm,
                               MaskY(row36) - inc.Centre.y / phantom::kElectrodePitchMm) <= 1.0)
                    peak = std::max(peak, sign * (r.At(layer, row36, col) - Stats(r, layer).Mean));
        EXPECT_GT(peak, row.spreads * HomogeneousSpread()) << row.name;
    }
}

// A 10 mm inclusion a third of the background: the trough in its own layer down to 25 mm, within one
// pitch of its cell down to 32 mm, at 39 mm under the centre too. At 32 mm the depth is only roughly
// kept: the trough's values in the layers from 25 mm down differ by less than the model's errors there
// (under the centre it lies in the 46 mm layer, tools/vexo_quality shows it). Deeper under the edge the
// trough is too faint beside those errors to be the deepest value of the image.
TEST(VexoQuality, ResistiveInclusionIsATroughAtItsCell)
{
    struct Row {
        const char *name;
        int layers; // allowed distance from the true layer
    };
    const Row rows[] = {
        {"centre_033x_04mm", 0}, {"centre_033x_11mm", 0}, {"centre_033x_18mm", 0}, {"centre_033x_25mm", 0},
        {"centre_033x_32mm", 2}, {"centre_033x_39mm", 1}, {"edge_033x_04mm", 0},   {"edge_033x_11mm", 0},
        {"edge_033x_18mm", 0},   {"edge_033x_25mm", 0},   {"edge_033x_32mm", 1},
    };
    for (const Row &row : rows) {
        const Case &c = Named(row.name);
        const PeakQuality q = AssessPeak(FromFixture(row.name), c.Inclusions.front(), HomogeneousSpread());
        EXPECT_LT(q.Value, 0.45f) << row.name;
        EXPECT_LE(std::abs(q.Layer - q.TrueLayer), row.layers) << row.name << ": trough in layer " << q.Layer;
        EXPECT_LE(q.LateralPitches, 1.0) << row.name;
    }
}

// The device's electrodes differ in gain by some 0.2 %, which at depth outweighs an inclusion's signal:
// applied to the deep fixtures, such errors must not move the peak (the electrodes' factors are taken
// out of the data before the inverse).
TEST(VexoQuality, DeepInclusionsKeepTheirPlaceWithElectrodeGainErrors)
{
    struct Row {
        const char *name;
        int layers;     // allowed distance from the true layer
        double pitches; // allowed lateral error
    };
    const Row rows[] = {
        {"centre_3x_25mm", 0, 1.0}, {"centre_3x_32mm", 1, 2.0}, {"centre_3x_39mm", 1, 2.0},
        {"edge_3x_25mm", 0, 1.0},   {"edge_3x_32mm", 1, 2.0},   {"edge_3x_39mm", 1, 2.0},
        {"centre_033x_25mm", 0, 1.0}, {"edge_033x_25mm", 0, 1.0}, {"edge_033x_32mm", 1, 1.0},
    };
    static double ideal[256][256];
    std::vector<int16_t> raw, withErrors(256 * 256);
    for (const Row &row : rows)
        for (const uint32_t seed : {1u, 2u}) {
            ASSERT_TRUE(ReadFixture(std::string(ZIRA_VEXO_FIXTURES) + "/" + row.name + ".raw.gz", raw)) << row.name;
            for (int i = 0; i < 256 * 256; ++i)
                ideal[i / 256][i % 256] = raw[size_t(i)];
            phantom::PhantomSpec device;
            device.ElectrodeErrorRms = 0.002;
            device.Seed = seed;
            phantom::RawFromIdeal(device, ideal, reinterpret_cast<int16_t(*)[256]>(withErrors.data()));
            const Reconstruction r = Reconstruct(withErrors.data());
            ASSERT_EQ(r.Sections, 0) << row.name;
            const PeakQuality q = AssessPeak(r, Named(row.name).Inclusions.front(), HomogeneousSpread());
            EXPECT_LE(std::abs(q.Layer - q.TrueLayer), row.layers)
                << row.name << ", seed " << seed << ": peak in layer " << q.Layer;
            EXPECT_LE(q.LateralPitches, row.pitches) << row.name << ", seed " << seed;
        }
}

TEST(VexoQuality, TwoInclusions27mmApartShowTwoPeaks)
{
    const Case &c = Named("pair_27mm");
    const PairQuality q = AssessPair(FromFixture(c.Name), c.Inclusions[0], c.Inclusions[1]);
    EXPECT_GE(q.Dip, 0.2) << "peaks " << q.Left << " " << q.Right << ", valley " << q.Valley;
}

TEST(VexoQuality, DeadElectrodesAreFlaggedAndMoveTheInclusionAtMostOnePitch)
{
    const Case &dead = Named("centre_3x_18mm_dead30");
    const Reconstruction &with = FromFixture(dead.Name), &without = FromFixture("centre_3x_18mm");
    for (int e : dead.PoorContacts)
        EXPECT_LT(with.Flags[ElectrodeRows[e] * 18 + ElectrodeColumns[e]], 0) << "electrode " << e;
    int usable = 0;
    for (int32_t f : with.Flags)
        usable += f >= 0;
    EXPECT_EQ(usable, 256 - int(dead.PoorContacts.size()));
    const PeakQuality a = AssessPeak(without, dead.Inclusions.front(), HomogeneousSpread());
    const PeakQuality b = AssessPeak(with, dead.Inclusions.front(), HomogeneousSpread());
    EXPECT_EQ(a.Layer, b.Layer);
    EXPECT_LE(std::hypot(MaskX(a.Column) - MaskX(b.Column), MaskY(a.Row) - MaskY(b.Row)), 1.0);
}

TEST(VexoQuality, FixturesAreComplete)
{
    std::vector<int16_t> raw;
    for (const Case &c : Cases())
        EXPECT_TRUE(ReadFixture(std::string(ZIRA_VEXO_FIXTURES) + "/" + c.Name + ".raw.gz", raw)) << c.Name;
    // A truncated or missing file is refused.
    EXPECT_FALSE(ReadFixture(std::string(ZIRA_VEXO_FIXTURES) + "/no such case.raw.gz", raw));
}
