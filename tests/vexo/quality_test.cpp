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

// Each fixture is reconstructed once per run: the tests of this program run in one process (see
// extra.cmake), so they share the library's operator and these results.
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

// At 46 mm the inclusion is no longer the largest value of the image, but its layer has a peak over it
// that stands above the spread of the homogeneous layers.
TEST(VexoQuality, DeepestInclusionStandsAboveTheHomogeneousSpread)
{
    for (const char *name : {"centre_3x_46mm", "edge_3x_46mm"}) {
        const Case &c = Named(name);
        const Reconstruction &r = FromFixture(c.Name);
        const int layer = phantom::kLayerCount - 1;
        float peak = 0.0f;
        for (int row = 0; row < phantom::kLayerSize; ++row)
            for (int col = 0; col < phantom::kLayerSize; ++col)
                if (std::hypot(MaskX(col) - c.Inclusions.front().Centre.x / phantom::kElectrodePitchMm,
                               MaskY(row) - c.Inclusions.front().Centre.y / phantom::kElectrodePitchMm) <= 1.0)
                    peak = std::max(peak, r.At(layer, row, col));
        EXPECT_GT(peak - Stats(r, layer).Mean, 1.5 * HomogeneousSpread()) << name;
    }
}

// A 10 mm inclusion a third of the background: the trough in its own layer down to 25 mm, within one
// layer at 32 mm, within one pitch of its cell. Deeper the trough is too faint beside the model's
// errors to be the deepest value of the image (tools/vexo_quality shows it).
TEST(VexoQuality, ResistiveInclusionIsATroughAtItsCell)
{
    struct Row {
        const char *name;
        int layers; // allowed distance from the true layer
    };
    const Row rows[] = {
        {"centre_033x_04mm", 0}, {"centre_033x_11mm", 0}, {"centre_033x_18mm", 0}, {"centre_033x_25mm", 0},
        {"centre_033x_32mm", 1}, {"edge_033x_04mm", 0},   {"edge_033x_11mm", 0},   {"edge_033x_18mm", 0},
        {"edge_033x_25mm", 0},   {"edge_033x_32mm", 1},
    };
    for (const Row &row : rows) {
        const Case &c = Named(row.name);
        const PeakQuality q = AssessPeak(FromFixture(row.name), c.Inclusions.front(), HomogeneousSpread());
        EXPECT_LT(q.Value, 0.45f) << row.name;
        EXPECT_LE(std::abs(q.Layer - q.TrueLayer), row.layers) << row.name << ": trough in layer " << q.Layer;
        EXPECT_LE(q.LateralPitches, 1.0) << row.name;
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
