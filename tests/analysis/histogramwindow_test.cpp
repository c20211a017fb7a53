// What the layer histogram window computes without a window: the colour bar and its contrast columns, the
// highlight ranges of a layer key, its own picture of a layer, the readouts, and the pooled norm files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <set>
#include <vector>

#include "analysis/histogramwindow.h"
#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "platform/electrodemask.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"
#include "tests/common/pixels.h"

namespace {

// One bar to draw and the colours expected on it. `lo` and `hi` are the value range that the
// contrast refers to, and `key` selects the highlight ranges. Columns not named in a run are not
// checked.
struct BarCase {
    const char *what;
    LayerDisplayState state;
    double lo, hi;
    float key;
    // Expected colour of columns first..last.
    struct Run {
        int first, last;
        uint32_t colour;
    };
    std::vector<Run> runs;
};

// `count` is the setting and not the number of colours: 0, 1 and 2 stand for 16, 32 and 64. The
// fields not set here keep their defaults.
LayerDisplayState Colours(int count, bool colour = true, bool inverted = false)
{
    LayerDisplayState s;
    s.ColorCount = uint8_t(count);
    s.ColorScale = colour;
    s.InvertingScale = inverted;
    return s;
}

// Follows the order the renderer needs: first the highlight ranges from the key, then the two
// contrast edges as columns, then the bar. A range whose flag is off stays as HighlightRanges was
// created.
QImage Bar(const LayerDisplayState &s, double lo, double hi, float key)
{
    HighlightRanges ranges;
    UpdateHighlightRanges(ranges, key, s.BenignChanges, s.SuspiciousChanges);
    return RenderScaleBar(s, ContrastColumn(lo, hi, s.ContrastLeft), ContrastColumn(lo, hi, s.ContrastRight), ranges);
}

} // namespace

TEST(HistogramScaleBar, ColumnsOfTheBarTable)
{
    LayerDisplayState highlight = Colours(2);
    highlight.HighlightArea = true;
    highlight.HighlightLower = 0.5;
    highlight.HighlightUpper = 0.6;
    LayerDisplayState greyHighlight = highlight;
    greyHighlight.ColorScale = false;
    LayerDisplayState graded = Colours(2);
    graded.HighlightArea = graded.BenignChanges = graded.SuspiciousChanges = true;
    LayerDisplayState screeningOff = Colours(2);
    screeningOff.ContrastLeft = screeningOff.ContrastRight = 1.3;
    LayerDisplayState relative = Colours(2);
    LayerDisplayState narrow = Colours(2);
    narrow.ContrastLeft = narrow.ContrastRight = 0.5;

    // With the full window, column w shows colour w / 4 of 64: 128 gives 32, or 63 - 32 = 31 when
    // inverted. Values become columns by * 255 and truncation, so 0.5..0.6 is 127..153, and benign
    // 0.82..0.92 is 209..234 with suspicious from 235 on. At 1.3 both edges lie at 331, past the
    // bar, so it is one colour throughout. A window of no width at 127 splits into lowest and
    // highest colour.
    const std::vector<BarCase> cases = {
        {"64 colours", Colours(2), 0, 1, 0.0f, {{0, 0, 0x00008F}, {128, 128, 0x8FFF7F}, {255, 255, 0x8F0000}}},
        {"64 colours inverted", Colours(2, true, true), 0, 1, 0.0f,
         {{0, 0, 0x8F0000}, {128, 128, Palette64[31]}, {255, 255, 0x00008F}}},
        {"highlight 0.50-0.60", highlight, 0, 1, 0.0f,
         {{126, 126, Palette64[31]}, {127, 153, 0xFFFFFF}, {154, 154, Palette64[38]}}},
        {"grey highlight", greyHighlight, 0, 1, 0.0f, {{127, 153, 0xFF0000}, {126, 126, 0x7C7C7C}}},
        {"key 0.5 benign and suspicious", graded, 0, 1, 0.5f, {{208, 208, Palette64[52]}, {209, 234, 0xFFFFFF}, {235, 255, 0}}},
        {"screening image off", screeningOff, 0, 1, 0.0f, {{0, 255, 0x00008F}}},
        // The panel's range 0.2..0.7: the window 0..1 of it spans columns 51..178.
        {"relative scale", relative, 0.2, 0.7, 0.0f, {{0, 50, 0x00008F}, {51, 51, 0x00008F}, {178, 178, 0x8F0000},
                                                      {179, 255, 0x8F0000}, {114, 114, Palette64[31]}}},
        {"a window of no width", narrow, 0, 1, 0.0f, {{0, 127, 0x00008F}, {128, 255, 0x8F0000}}},
    };
    for (const BarCase &c : cases) {
        const QImage bar = Bar(c.state, c.lo, c.hi, c.key);
        ASSERT_EQ(bar.size(), QSize(256, 13)) << c.what;
        // The top and bottom rows of the 13 are compared, since a column has one colour from top
        // to bottom.
        for (const auto &run : c.runs)
            for (int w = run.first; w <= run.last; ++w)
                for (int y : {0, 12})
                    ASSERT_EQ(At(bar, w, y), run.colour) << c.what << " column " << w;
    }
}

TEST(HistogramScaleBar, GreyLevelsFollowTheColourCount)
{
    // Levels times step is 256 in each row. A level is the lower end of its step, so the lightest
    // of 16 is 240 (0xF0) and not 255, as the inverted bar shows at its left end.
    const struct {
        int count;
        int levels, step;
    } cases[] = {{0, 16, 16}, {1, 32, 8}, {2, 64, 4}};
    for (const auto &c : cases) {
        const QImage bar = Bar(Colours(c.count, false), 0, 1, 0.0f);
        std::set<uint32_t> seen;
        for (int w = 0; w < 256; ++w)
            seen.insert(At(bar, w, 5));
        std::set<uint32_t> expected;
        for (int q = 0; q < 256; q += c.step)
            expected.insert(uint32_t(q) * 0x010101u);
        EXPECT_EQ(seen, expected) << c.count;
        EXPECT_EQ(int(seen.size()), c.levels);
    }
    // Inverted: the white end on the left.
    const QImage inverted = Bar(Colours(0, false, true), 0, 1, 0.0f);
    EXPECT_EQ(At(inverted, 0, 0), 0xF0F0F0u);
    EXPECT_EQ(At(inverted, 255, 0), 0u);
}

// The column is (lo + value * (hi - lo)) * 255, cut to an integer: 1.3 gives 331.5 and so 331, and
// the right end of 0.2..0.7 gives 178.5 and so 178. Columns beyond the bar are allowed. Converting
// a huge double or a NaN to int is undefined in C++, hence the hold at one million either way and
// 0 for NaN.
TEST(HistogramScaleBar, ContrastColumnsAreFloat32ProductsHeldBeforeTheyBecomeIntegers)
{
    EXPECT_EQ(ContrastColumn(0, 1, 0.0), 0);
    EXPECT_EQ(ContrastColumn(0, 1, 1.0), 255);
    EXPECT_EQ(ContrastColumn(0, 1, 1.3), 331);
    EXPECT_EQ(ContrastColumn(0.2, 0.7, 1.0), 178);
    EXPECT_EQ(ContrastColumn(0, 1, 1e30), 1000000);
    EXPECT_EQ(ContrastColumn(0, 1, -1e30), -1000000);
    EXPECT_EQ(ContrastColumn(0, 1, std::nan("")), 0);
}

TEST(HistogramHighlight, RangesOfTheLayerKey)
{
    // The bounds are float32 values widened to double, and 0.82f is not the same double as 0.82,
    // so the expected values take the same route. The three keys at the edges of the table get 1.3
    // for every bound, which leaves both ranges without width.
    const struct {
        float key;
        double benignLower, benignUpper, suspiciousLower;
    } cases[] = {
        {0.5f, double(0.82f), double(0.92f), double(0.92f)},
        {0.29f, double(ThresholdTable[27].Lower), double(ThresholdTable[27].Upper), double(ThresholdTable[27].Upper)},
        {0.009f, 1.3f, 1.3f, 1.3f},
        {0.891f, 1.3f, 1.3f, 1.3f},
        {0.01f, 1.3f, 1.3f, 1.3f},
    };
    for (const auto &c : cases) {
        HighlightRanges r;
        UpdateHighlightRanges(r, c.key, true, true);
        EXPECT_EQ(r.BenignLower, c.benignLower) << c.key;
        EXPECT_EQ(r.BenignUpper, c.benignUpper) << c.key;
        EXPECT_EQ(r.SuspiciousLower, c.suspiciousLower) << c.key;
        EXPECT_EQ(r.SuspiciousUpper, double(1.3f)) << c.key;
    }
    // A range whose flag is off keeps what it held.
    HighlightRanges kept{0.1, 0.2, 0.3, 0.4};
    UpdateHighlightRanges(kept, 0.5f, false, true);
    EXPECT_EQ(kept.BenignLower, 0.1);
    EXPECT_EQ(kept.BenignUpper, 0.2);
    EXPECT_EQ(kept.SuspiciousLower, double(0.92f));
}

TEST(HistogramOwnImage, ConstantLayerColoursDotsAndHighlights)
{
    // Flag 0 only on electrode (9, 9); (12, 9) and every other cell have contact.
    std::array<uint8_t, 18 * 18> flags;
    // One flag for each of 18 by 18 electrodes. In the 288-pixel picture an electrode cell is 16
    // pixels wide, so cell (9, 9) has its middle at 9 * 16 + 8 = 152.
    flags.fill(1);
    flags[9 * 18 + 9] = 0;
    flags[0] = 0; // outside the disc: never a dot
    std::vector<float> layer(288 * 288, 0.5f);
    const LayerRenderSettings settings;
    // Starts as a null image: the renderer has to give it its size.
    QImage picture;
    const int x = 12 * 16 + 2, y = 12 * 16 + 2; // inside the disc, away from any dot

    // The layer holds 0.5 everywhere, so one pixel tells the colour. With the right contrast edge
    // at 0.5 the value is already at the top of the scale, which is the other end when inverted.
    const struct {
        const char *what;
        LayerDisplayState state;
        uint32_t inside;
    } cases[] = {
        {"16 colours", Colours(0), 0x8FFF7F},
        {"64 colours", Colours(2), 0x8FFF7F},
        {"contrast right at the value", [] { auto s = Colours(2); s.ContrastRight = 0.5; return s; }(), 0x8F0000},
        {"inverted, right at the value", [] { auto s = Colours(2, true, true); s.ContrastRight = 0.5; return s; }(),
         0x00008F},
    };
    for (const auto &c : cases) {
        RenderOwnLayerImage(picture, layer.data(), flags.data(), c.state, settings, 0.5f, 0.5f, 0.5f);
        ASSERT_EQ(picture.size(), QSize(288, 288));
        EXPECT_EQ(At(picture, x, y), c.inside) << c.what;
    }
    // The dot: yellow in the middle of the flag-0 cell (9, 9), none in the flag-1 cell (12, 12), none outside.
    EXPECT_EQ(At(picture, 9 * 16 + 8, 9 * 16 + 8), 0xFFFF00u);
    EXPECT_NE(At(picture, 12 * 16 + 8, 12 * 16 + 8), 0xFFFF00u);
    EXPECT_NE(At(picture, 8, 8), 0xFFFF00u);

    // Benign and suspicious on, key 0.5 (benign 0.82..0.92, suspicious 0.92..1.3).
    LayerDisplayState graded = Colours(2);
    graded.HighlightArea = graded.BenignChanges = graded.SuspiciousChanges = true;
    // A window up to 2.0 keeps the values around 1.3 inside the scale.
    graded.ContrastLeft = 0.0;
    graded.ContrastRight = 2.0;
    const struct {
        float value;
        uint32_t inside;
    } values[] = {{0.92f, 0xFFFFFF}, {0.95f, 0x000000}, {1.3f, 0x000000}, {1.35f, 0}};
    // With both grades on, 0.92 still belongs to benign (white), and suspicious (black) includes
    // its upper end 1.3. The colour in the 1.35 row is not used; that value takes the branch of
    // its own below.
    for (const auto &v : values) {
        std::fill(layer.begin(), layer.end(), v.value);
        RenderOwnLayerImage(picture, layer.data(), flags.data(), graded, settings, 0, 1, 0.5f);
        if (v.value == 1.35f) {
            // Above 1.3: the scale's colour, not the highlight (the bands do highlight it).
            const uint32_t c = At(picture, x, y);
            EXPECT_NE(c, 0u);
            EXPECT_NE(c, 0xFFFFFFu);
        } else {
            EXPECT_EQ(At(picture, x, y), v.inside) << v.value;
        }
        // Outside the disc never highlighted.
        EXPECT_NE(At(picture, 2, 2), 0xFFFFFFu);
        EXPECT_NE(At(picture, 2, 2), 0u);
    }
    // Suspicious alone starts at the benign upper bound itself.
    graded.BenignChanges = false;
    std::fill(layer.begin(), layer.end(), 0.92f);
    RenderOwnLayerImage(picture, layer.data(), flags.data(), graded, settings, 0, 1, 0.5f);
    EXPECT_EQ(At(picture, x, y), 0u);
}

TEST(HistogramReadouts, CursorAndSelectionTexts)
{
    std::vector<float> grid(kLayerCells, 0.0f);
    // The grid is stored from the bottom row up, so display row 17 is grid row 35 - 17 = 18. A
    // cell is 8 pixels wide, and pixel 140 falls into cell 17.
    grid[(35 - 17) * 36 + 17] = 0.37f; // display row 17, column 17
    grid[35 * 36 + 0] = 0.2f;          // display row 0, column 0
    const double correction = 0.1;
    const QString g = FormatNumberedText(QStringLiteral("%1.2f"), {double(0.37f + float(correction))});
    // Pixels become centimetres by 12.2 / 288, with Y counted from the bottom: 140 gives X = 5.93,
    // and (288 - 140) gives Y = 6.27. The value comes from the cell under the cursor, with the
    // correction added in float.
    EXPECT_EQ(CursorReadout(140, 140, grid.data(), correction),
              QStringLiteral("Cursor: X=5.9 cm, Y=6.3 cm, G=") + g);
    EXPECT_EQ(CursorReadout(0, 0, grid.data(), 0.0), QStringLiteral("Cursor: X=0.0 cm, Y=12.2 cm, G=0.20"));
    // Outside the picture: the nearest cell.
    EXPECT_EQ(CursorReadout(-40, 500, grid.data(), 0.0), QStringLiteral("Cursor: X=0.0 cm, Y=0.0 cm, G=0.00"));
    EXPECT_EQ(CursorReadout(900, -3, grid.data(), 0.0), QStringLiteral("Cursor: X=12.2 cm, Y=12.2 cm, G=0.00"));

    // 8..16 is 0.34..0.68 cm across and, from the bottom, 272..280 or 11.52..11.86 cm up. The
    // second call swaps the corners: a selection drawn backwards reads the same.
    EXPECT_EQ(SelectionReadout(8, 8, 16, 16), QStringLiteral("Hist.: X=0.3 0.7, Y=11.5 11.9 (0.3, 0.3) cm"));
    EXPECT_EQ(SelectionReadout(16, 16, 8, 8), QStringLiteral("Hist.: X=0.3 0.7, Y=11.5 11.9 (0.3, 0.3) cm"));
    EXPECT_EQ(SelectionReadout(0, 0, 288, 288), QStringLiteral("Hist.: X=0.0 12.2, Y=0.0 12.2 (12.2, 12.2) cm"));
}

TEST(HistogramReadouts, SelectionCells)
{
    bool whole = false;
    // Pixels divided by 8 give the cell numbers: 8 becomes 1, 16 becomes 2, and the far edge 288
    // becomes 36.
    CellRect r = SelectionCells(8, 8, 16, 16, &whole);
    EXPECT_FALSE(whole);
    EXPECT_EQ(r.FirstColumn, 1);
    EXPECT_EQ(r.LastColumn, 2);
    EXPECT_EQ(r.FirstRow, 1);
    EXPECT_EQ(r.LastRow, 2);
    // A selection without width, from x = 40 to 40, stands for the whole layer, however tall it
    // is.
    r = SelectionCells(40, 40, 40, 200, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(r.LastColumn, 36);
    EXPECT_EQ(r.LastRow, 36);
}
