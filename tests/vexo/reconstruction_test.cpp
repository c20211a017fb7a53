// What the reconstruction makes of phantom data: flat layers for a homogeneous medium, an inclusion at
// its place and depth, poor contacts left out.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/vexo/vexo_fixture.h"

using namespace vexo_test;

namespace {

// Upper bound of the benign range of the panels' threshold table for the keys 0.40 .. 0.55.
float BenignUpper(double key)
{
    static const float upper[16] = {0.83f, 0.83f, 0.84f, 0.85f, 0.86f, 0.87f, 0.88f, 0.89f,
                                    0.90f, 0.91f, 0.92f, 0.93f, 0.94f, 0.95f, 0.96f, 0.97f};
    const int k = int(key * 100);
    EXPECT_GE(k, 40);
    EXPECT_LE(k, 55);
    return upper[std::clamp(k, 40, 55) - 40];
}

} // namespace

TEST(VexoReconstruction, HomogeneousMediumGivesFlatLayersAndNoNoise)
{
    const Result r = Reconstruct(phantom::PhantomSpec{});
    ASSERT_EQ(r.Init, 0);
    ASSERT_EQ(r.Sections, 0);
    EXPECT_LT(r.Noise, 0.01);
    for (int l = 0; l < 7; ++l) {
        const double key = LayerKey(r, l);
        EXPECT_GE(key, 0.01);
        EXPECT_LE(key, 0.89);
        EXPECT_NEAR(key, 0.45, 0.03) << "layer " << l;
        for (int row = 0; row < 36; ++row)
            for (int c = 0; c < 36; ++c)
                if (InsideDisc(row, c)) {
                    ASSERT_NEAR(r.At(l, row, c), key, 0.1) << "layer " << l << " cell " << row << "," << c;
                }
    }
    for (float v : r.Layers) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    const auto [lo, hi] = std::minmax_element(r.Preview.begin(), r.Preview.end());
    EXPECT_GT(*lo, 0.3f);
    EXPECT_LT(*hi, 0.6f);
    for (int cell = 0; cell < 324; ++cell)
        EXPECT_EQ(r.Flags[cell] >= 0, IsElectrodeCell(cell / 18, cell % 18)) << cell;
}

// Electrode gain errors scale all pairs of an electrode: the inverse treats such factors as the
// electrodes' own, so they leave the layers nearly flat (in place of a ring of structure at the rim).
TEST(VexoReconstruction, ElectrodeGainErrorsLeaveTheLayersNearlyFlat)
{
    struct Row {
        double errorRms; // of each electrode's source and channel gain
        double limit;    // of sd / mean in every layer
    };
    for (const Row row : {Row{0.002, 0.04}, Row{0.005, 0.1}}) {
        phantom::PhantomSpec spec;
        spec.ElectrodeErrorRms = row.errorRms;
        const Result r = Reconstruct(spec);
        ASSERT_EQ(r.Sections, 0);
        for (int l = 0; l < 7; ++l) {
            double sum = 0.0, squares = 0.0;
            int cells = 0;
            for (int row36 = 0; row36 < 36; ++row36)
                for (int c = 0; c < 36; ++c)
                    if (InsideDisc(row36, c)) {
                        sum += r.At(l, row36, c);
                        squares += double(r.At(l, row36, c)) * r.At(l, row36, c);
                        ++cells;
                    }
            const double mean = sum / cells, sd = std::sqrt(std::max(squares / cells - mean * mean, 0.0));
            EXPECT_LE(sd / mean, row.limit) << "errors " << row.errorRms << ", layer " << l;
        }
    }
}

TEST(VexoReconstruction, InclusionAt11mmIsFoundUnderItsCellAboveTheBenignRange)
{
    // Cells in the middle, near the rim and in every quarter of the disc.
    const int cells[][2] = {{6, 11}, {9, 5}, {12, 12}, {2, 7}, {14, 4}, {8, 1}};
    for (const auto &cell : cells) {
        SCOPED_TRACE(testing::Message() << "cell " << cell[0] << "," << cell[1]);
        const Result r = Reconstruct(WithInclusion(cell[0], cell[1], 11.0));
        ASSERT_EQ(r.Sections, 0);
        const Peak p = LayerPeak(r, 1);
        EXPECT_LE(PitchesFromCell(p.Row, p.Column, cell[0], cell[1]), 1.0);
        EXPECT_GT(p.Value, BenignUpper(LayerKey(r, 1)));

        // The preview is top-down: its maximum lies at the same mask cell without flipping.
        const auto it = std::max_element(r.Preview.begin(), r.Preview.end());
        const int pr = int(it - r.Preview.begin()) / 36, pc = int(it - r.Preview.begin()) % 36;
        EXPECT_EQ(pr / 2, cell[0]);
        EXPECT_EQ(pc / 2, cell[1]);
        // ... and stands out from the background by more than a step of a picture in 16 levels.
        EXPECT_GT(*it - 0.45f, 1.0f / 16.0f);
        EXPECT_LT(r.Noise, 0.01);
    }
}

TEST(VexoReconstruction, DeeperInclusionPeaksInADeeperLayer)
{
    // Deep down the signal is weak beside the electrodes' gain errors of the device (0.2 %): they must
    // not draw the peak away from the inclusion.
    const int cells[][2] = {{6, 11}, {10, 7}};
    for (const double errorRms : {0.0, 0.002})
        for (const auto &cell : cells) {
            SCOPED_TRACE(testing::Message() << "cell " << cell[0] << "," << cell[1] << ", errors " << errorRms);
            phantom::PhantomSpec shallowSpec = WithInclusion(cell[0], cell[1], 11.0);
            phantom::PhantomSpec deepSpec = WithInclusion(cell[0], cell[1], 32.0);
            shallowSpec.ElectrodeErrorRms = deepSpec.ElectrodeErrorRms = errorRms;
            const Peak shallow = LayerPeak(Reconstruct(shallowSpec), -1);
            const Peak deep = LayerPeak(Reconstruct(deepSpec), -1);
            EXPECT_EQ(shallow.Layer, 1);
            EXPECT_GT(deep.Layer, shallow.Layer);
            EXPECT_LE(PitchesFromCell(deep.Row, deep.Column, cell[0], cell[1]), 2.0)
                << "deep peak in layer " << deep.Layer << " at " << deep.Row << "," << deep.Column;
        }
}

TEST(VexoReconstruction, PoorContactsAreLeftOutAndFlagged)
{
    std::vector<int> poor;
    for (int i = 0; i < 30; ++i)
        poor.push_back((i * 37 + 5) % 256);
    phantom::PhantomSpec spec = WithInclusion(6, 11, 11.0);
    spec.PoorContacts = poor;
    const Result r = Reconstruct(spec);
    ASSERT_EQ(r.Sections, 0);
    for (int cell = 0; cell < 324; ++cell) {
        const int row = cell / 18, c = cell % 18;
        bool isPoor = false;
        for (int e : poor)
            isPoor = isPoor || (ElectrodeRows[e] == row && ElectrodeColumns[e] == c);
        if (!IsElectrodeCell(row, c) || isPoor) {
            EXPECT_EQ(r.Flags[cell], -1) << cell;
        } else {
            EXPECT_GE(r.Flags[cell], 0) << cell;
        }
    }
    const Peak p = LayerPeak(r, 1);
    EXPECT_LE(PitchesFromCell(p.Row, p.Column, 6, 11), 1.0);
    EXPECT_GT(p.Value, BenignUpper(LayerKey(r, 1)));
    EXPECT_LT(r.Noise, 0.01);

    // Were 0x7FFF read as a value, the homogeneous layers would be far from flat.
    phantom::PhantomSpec flat;
    flat.PoorContacts = poor;
    const Result h = Reconstruct(flat, 2);
    ASSERT_EQ(h.Sections, 0);
    for (int l = 0; l < 7; ++l)
        for (int row = 0; row < 36; ++row)
            for (int c = 0; c < 36; ++c)
                if (InsideDisc(row, c)) {
                    ASSERT_NEAR(h.At(l, row, c), 0.45, 0.12) << "layer " << l;
                }
}

TEST(VexoReconstruction, ScatteredPoorSamplesAreCountedNotFatal)
{
    std::vector<int16_t> raw(256 * 256);
    auto *m = reinterpret_cast<int16_t(*)[256]>(raw.data());
    phantom::SimulateRawMatrix(WithInclusion(9, 9, 11.0), m);
    // Electrode 100 is lost as measuring electrode in 50 frames, electrode 7 in 200 (most) frames.
    for (int f = 0; f < 50; ++f)
        if (f != 100)
            m[f][100] = phantom::kPoorContact;
    for (int f = 0; f < 201; ++f)
        if (f != 7)
            m[f][7] = phantom::kPoorContact;
    const Result r = Reconstruct(m);
    ASSERT_EQ(r.Sections, 0);
    // Electrode 100 misses 50 samples, and its own frame the sample of electrode 7.
    EXPECT_EQ(r.Flags[ElectrodeRows[100] * 18 + ElectrodeColumns[100]], 51);
    EXPECT_EQ(r.Flags[ElectrodeRows[7] * 18 + ElectrodeColumns[7]], -1);
    const Peak p = LayerPeak(r, 1);
    EXPECT_LE(PitchesFromCell(p.Row, p.Column, 9, 9), 1.0);
}

// The device reader accepts up to 128 poor samples in a frame; the library reconstructs whatever it
// accepts: half the electrodes without contact, or one frame with 128 poor samples.
TEST(VexoReconstruction, RunsTheReaderAcceptsAreReconstructed)
{
    struct Case {
        const char *what;
        std::vector<int> poorElectrodes;
        int poorFrame;     // frame with 128 scattered poor samples (-1 none)
        int usable;        // electrodes left usable
    };
    std::vector<int> half;
    for (int e = 0; e < 256; e += 2)
        half.push_back(e);
    const Case cases[] = {
        {"128 electrodes without contact", half, -1, 128},
        {"one frame with 128 poor samples", {}, 40, 256},
        {"five electrodes without contact", {3, 60, 61, 150, 255}, -1, 251},
    };
    for (const Case &c : cases) {
        phantom::PhantomSpec spec = WithInclusion(9, 5, 11.0);
        spec.PoorContacts = c.poorElectrodes;
        std::vector<int16_t> raw(256 * 256);
        auto *m = reinterpret_cast<int16_t(*)[256]>(raw.data());
        phantom::SimulateRawMatrix(spec, m);
        if (c.poorFrame >= 0)
            for (int k = 0; k < 128; ++k)
                m[c.poorFrame][(c.poorFrame + 1 + 2 * k) % 256] = phantom::kPoorContact;
        const Result r = Reconstruct(m);
        ASSERT_EQ(r.Init, 0) << c.what << ": " << errmsg();
        ASSERT_EQ(r.Sections, 0) << c.what;
        int usable = 0;
        for (int e = 0; e < 256; ++e) {
            const int32_t flag = r.Flags[ElectrodeRows[e] * 18 + ElectrodeColumns[e]];
            usable += flag >= 0;
            const bool poor = std::find(c.poorElectrodes.begin(), c.poorElectrodes.end(), e) != c.poorElectrodes.end();
            if (poor) {
                EXPECT_EQ(flag, -1) << c.what << ", electrode " << e;
            }
        }
        EXPECT_EQ(usable, c.usable) << c.what;
        if (c.poorFrame >= 0) {
            EXPECT_GE(r.Flags[ElectrodeRows[c.poorFrame] * 18 + ElectrodeColumns[c.poorFrame]], 128) << c.what;
        }
    }

    // One poor sample more in a frame of a usable electrode than the reader would accept leaves that
    // electrode out, and only it.
    std::vector<int16_t> raw(256 * 256);
    auto *m = reinterpret_cast<int16_t(*)[256]>(raw.data());
    phantom::SimulateRawMatrix(WithInclusion(9, 5, 11.0), m);
    for (int k = 0; k < 129; ++k)
        m[41][(42 + k) % 256] = phantom::kPoorContact;
    const Result r = Reconstruct(m);
    ASSERT_EQ(r.Sections, 0);
    int usable = 0;
    for (int e = 0; e < 256; ++e)
        usable += r.Flags[ElectrodeRows[e] * 18 + ElectrodeColumns[e]] >= 0;
    EXPECT_EQ(usable, 255);
    EXPECT_EQ(r.Flags[ElectrodeRows[41] * 18 + ElectrodeColumns[41]], -1);
}

TEST(VexoReconstruction, NoiseIsTheReciprocityError)
{
    phantom::PhantomSpec spec;
    spec.ElectrodeErrorRms = 0.0;
    std::vector<int16_t> raw(256 * 256);
    auto *m = reinterpret_cast<int16_t(*)[256]>(raw.data());
    phantom::SimulateRawMatrix(spec, m);
    EXPECT_LT(Reconstruct(m).Noise, 0.001);
    // Every value above the diagonal 10 % lower than its reciprocal partner.
    for (int f = 0; f < 256; ++f)
        for (int s = f + 1; s < 256; ++s)
            m[f][s] = int16_t(m[s][f] * 0.9);
    EXPECT_NEAR(Reconstruct(m).Noise, 0.1, 0.002);
}

TEST(VexoReconstruction, StrongerVariantSmoothsMore)
{
    phantom::PhantomSpec spec;
    spec.ElectrodeErrorRms = 0.004;
    auto spread = [](const Result &r) {
        double sq = 0;
        for (int l = 0; l < 7; ++l)
            for (int row = 0; row < 36; ++row)
                for (int c = 0; c < 36; ++c)
                    if (InsideDisc(row, c))
                        sq += (r.At(l, row, c) - 0.45) * (r.At(l, row, c) - 0.45);
        return sq;
    };
    const double one = spread(Reconstruct(spec, 1)), two = spread(Reconstruct(spec, 2));
    EXPECT_LT(two, 0.8 * one);
    // Variant 0 (what the variant dialog hands over) is variant 1.
    EXPECT_EQ(spread(Reconstruct(spec, 0)), one);
}
