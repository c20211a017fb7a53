// A measurement of the phantom with one inclusion, reconstructed by the library and rendered as the
// panel renders it: the inclusion shows up highlighted as suspicious under its cell.
#include <gtest/gtest.h>

#include "platform/electrodemask.h"
#include "measurement/izmerdata.h"
#include "measurement/layerrender.h"
#include "platform/phantom.h"
#include "platform/vexo/vexo.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr const char *kModel = "gqnj_dc_gho_26";

// The reconstruction's call sequence, filling the body of a record.
void Reconstruct(const phantom::PhantomSpec &spec, IZMER_DATA &data)
{
    std::vector<int16_t> raw(256 * 256);
    // The flat vector is viewed as rows of 256 samples, the layout the simulator fills.
    phantom::SimulateRawMatrix(spec, reinterpret_cast<int16_t(*)[256]>(raw.data()));
    data.Clear();
    int32_t handle = 0;
    // An ASSERT here returns from this helper only, so the caller has to test HasFatalFailure
    // before it uses the record.
    ASSERT_EQ(vexo_init(&handle, kModel, raw.data(), nullptr, 0), 0) << errmsg();
    std::vector<int32_t> flags(324);
    std::vector<float> preview(kLayerCells), layers(kLayerCount * kLayerCells);
    ASSERT_EQ(vexo_get_flags(handle, flags.data(), 324, 0), 0);
    ASSERT_EQ(vexo_get_preview(handle, preview.data(), kLayerCells, 0), 0);
    ASSERT_EQ(vexo_get_sections(handle, layers.data(), kLayerCount * kLayerCells, 0), 0);
    // The handle is released only after the flags, preview and sections have been copied into the
    // vectors above.
    vexo_done(handle);
    // A negative flag from the library becomes 0, no contact, and any other becomes 1. Cells run
    // row by row over 18 columns: cell 119 is row 6, column 11.
    for (int cell = 0; cell < 324; ++cell)
        data.ElectrodeFlags[cell / 18][cell % 18] = flags[size_t(cell)] >= 0 ? 1 : 0;
    data.SetPreview(preview.data());
    data.SetLayers(layers.data());
    // Without this mark rendering would return NoData and draw nothing.
    data.Header.DataPresent = 1;
}

struct Marked {
    int Count = 0;
    double Row = 0, Column = 0; // mean position in mask cells
    int Farthest = 0;           // in cells (Chebyshev) from the inclusion's cell
    int InCell = 0;
};

// Scans the large picture for one exact colour and gathers where it occurs relative to the
// expected cell. If nothing matches, all fields stay 0, so a caller must check a count before
// trusting the distances.
Marked MarkedPixels(const QImage &picture, uint32_t colour, int row, int column)
{
    Marked m;
    for (int y = 0; y < kLayerPictureSide; ++y)
        for (int x = 0; x < kLayerPictureSide; ++x) {
            // The alpha byte is masked off because the layer colours are compared as plain RGB.
            if ((picture.pixel(x, y) & 0xFFFFFFu) != colour)
                continue;
            ++m.Count;
            // Pixel centres are used, so a fully marked cell 6, rows 96 to 111, averages 6.5.
            // Callers therefore compare with the cell number plus 0.5.
            m.Row += (y + 0.5) / 16.0;
            m.Column += (x + 0.5) / 16.0;
            m.Farthest = std::max({m.Farthest, std::abs(y / 16 - row), std::abs(x / 16 - column)});
            m.InCell += y / 16 == row && x / 16 == column;
        }
    if (m.Count) {
        m.Row /= m.Count;
        m.Column /= m.Count;
    }
    return m;
}

} // namespace

TEST(LayerPhantom, InclusionIsHighlightedAsSuspiciousUnderItsCell)
{
    // Both cells are off the diagonal and off centre. A picture that was flipped or transposed
    // would put the mark at least five cells away and fail the distance checks.
    const int cells[][2] = {{6, 11}, {12, 5}};
    for (const auto &cell : cells) {
        SCOPED_TRACE(testing::Message() << "cell " << cell[0] << "," << cell[1]);
        phantom::PhantomSpec spec;
        spec.Inclusions.push_back({phantom::CellCentre(cell[0], cell[1], 11.0), 10.0, 3.0});
        auto data = std::make_unique<IZMER_DATA>();
        Reconstruct(spec, *data);
        if (HasFatalFailure())
            return;

        // The integral picture needs both this constructor argument and ShowIntegralImage in the
        // settings.
        CLayerImages images(true);
        images.BuildLayerImages(*data, 0.0);
        LayerDisplayState state;
        state.HighlightArea = true;
        state.BenignChanges = true;
        state.SuspiciousChanges = true;
        LayerRenderSettings settings;
        settings.ShowIntegralImage = true;
        ASSERT_EQ(images.RenderLayerImages(*data, state, settings), CLayerImages::Outcome::Rendered);

        // Layer 1 (11 mm) shows the inclusion as suspicious (black in colour scale) at its cell, and
        // nothing suspicious away from it.
        const Marked black = MarkedPixels(images.LayerBitmaps288[1], kLayerBlack, cell[0], cell[1]);
        // This check also guards the next one: with no black pixel at all, Farthest would be 0 and
        // pass.
        EXPECT_GT(black.InCell, 0);
        EXPECT_LE(black.Farthest, 2);
        EXPECT_NEAR(black.Row, cell[0] + 0.5, 1.0);
        EXPECT_NEAR(black.Column, cell[1] + 0.5, 1.0);

        // In grey scale the same pixels are red.
        state.ColorScale = false;
        // The changed colour scale alters the display state, so this call draws again and is not
        // skipped. The resampled layers are reused without another build.
        ASSERT_EQ(images.RenderLayerImages(*data, state, settings), CLayerImages::Outcome::Rendered);
        const Marked red = MarkedPixels(images.LayerBitmaps288[1], kLayerRed, cell[0], cell[1]);
        EXPECT_EQ(red.Count, black.Count);
        EXPECT_EQ(red.InCell, black.InCell);

        // The integral picture (grey now) is brightest around the same cell.
        ASSERT_TRUE(images.IntegralShown);
        // The first pass finds the brightest level and the second averages the positions of all
        // pixels at that level. Grey levels are quantised, so the maximum is usually shared by a
        // patch of pixels and not by a single one.
        int best = -1;
        double sumY = 0, sumX = 0, n = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (int y = 0; y < kLayerPictureSide; ++y)
                for (int x = 0; x < kLayerPictureSide; ++x) {
                    // In grey all three channels are equal, so the blue byte alone gives the
                    // level.
                    const int g = int(images.IntegralBitmap288.pixel(x, y) & 0xFF);
                    // Dots of electrodes without contact are painted over the picture, and their
                    // colours would distort the search for the brightest level.
                    const bool dot = ElectrodeDot[size_t((y % 16) * 16 + x % 16)] != kDotClear &&
                                     data->ElectrodeFlags[y / 16][x / 16] == 0;
                    if (dot)
                        continue;
                    if (pass == 0) {
                        best = std::max(best, g);
                    } else if (g == best) {
                        sumY += (y + 0.5) / 16.0;
                        sumX += (x + 0.5) / 16.0;
                        ++n;
                    }
                }
        ASSERT_GT(n, 0);
        EXPECT_NEAR(sumY / n, cell[0] + 0.5, 1.0);
        EXPECT_NEAR(sumX / n, cell[1] + 0.5, 1.0);
    }
}
