// The conductivity-scale window: its column rule, its two lines and the window's own behaviour.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QApplication>
#include <set>

#include "measurement/Ufmparametersinfo.h"
#include "measurement/layertables.h"
#include "measurement/scaleinfo.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"

namespace {

// Fields not set here, such as Highlight, Benign and Suspicious, keep the struct's own defaults.
// The expectations below show that count 0 selects 16 colours, 1 selects 32 and 2 selects 64.
ScaleInfoValues Values(double left, double right, bool colour = true, uint8_t count = 0, bool invert = false)
{
    ScaleInfoValues v;
    v.ColorScale = colour;
    v.Left = left;
    v.Right = right;
    v.ColorCount = count;
    v.Invert = invert;
    return v;
}

// Columns first .. last all hold colour.
void ExpectRun(const std::array<uint32_t, 256> &c, int first, int last, uint32_t colour, const char *what)
{
    // Both ends are included. The fatal ASSERT leaves only this helper, at the first wrong column,
    // so a shifted boundary gives one message and the calling test goes on.
    for (int x = first; x <= last; ++x)
        ASSERT_EQ(c[size_t(x)], colour) << what << ", column " << x;
}

} // namespace

// The expected columns follow from multiplying a bound by 255 and dropping the fraction: 0.30 *
// 255 = 76.5 gives column 76, so columns 0 to 75 lie left of the window.
TEST(ScaleColumns, ContrastWindowEndsInColourAndGrey)
{
    struct Case {
        bool colour, invert;
        uint32_t low, high; // columns left of the window, column 255
    };
    // Inverting swaps the two ends of the scale. The bright grey end is 0xF0 and not 0xFF because
    // 16 levels step by 16: 15 * 16 = 240.
    const Case cases[] = {
        {true, false, Palette16[0], Palette16[15]},
        {true, true, Palette16[15], Palette16[0]},
        {false, false, 0x000000, 0xF0F0F0},
        {false, true, 0xF0F0F0, 0x000000},
    };
    for (const Case &k : cases) {
        const auto c = ScaleColumns(Values(0.30, 1.00, k.colour, 0, k.invert));
        ExpectRun(c, 0, 75, k.low, k.colour ? "colour" : "grey");
        // Column 76 is the window's first: the same end of the scale.
        EXPECT_EQ(c[76], k.low);
        EXPECT_EQ(c[255], k.high);
    }
}

// Walks the strip from left to right and turns each colour back into its position in the palette,
// which may stay the same or grow but must not fall.
TEST(ScaleColumns, FullWindowRunsThroughEveryEntryInOrder)
{
    const auto c = ScaleColumns(Values(0.0, 1.0, true, 2));
    int previous = -1;
    std::set<int> seen;
    for (int x = 0; x < 256; ++x) {
        // std::find gives the first match, so the position is meaningful only while no colour
        // occurs twice in Palette64. A duplicate would also make the count of 64 below fail.
        const auto at = std::find(Palette64.begin(), Palette64.end(), c[size_t(x)]);
        ASSERT_NE(at, Palette64.end()) << "column " << x;
        const int entry = int(at - Palette64.begin());
        EXPECT_GE(entry, previous) << "column " << x;
        previous = entry;
        seen.insert(entry);
    }
    // Rising order alone would allow gaps; the full count shows that no entry is skipped.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(c[0], Palette64[0]);
    EXPECT_EQ(c[255], Palette64[63]);
    // About four columns an entry; grey levels step by 4 with 64 colours.
    EXPECT_EQ(c[4], Palette64[1]);
    const auto g = ScaleColumns(Values(0.0, 1.0, false, 2));
    EXPECT_EQ(g[0], 0x000000u);
    // Column 9 falls in entry 9 * 64 / 256 = 2, and 2 * 4 = 8. The last column is entry 63, and 63
    // * 4 = 252 = 0xFC.
    EXPECT_EQ(g[9], 0x080808u);
    EXPECT_EQ(g[255], 0xFCFCFCu);
    const auto g16 = ScaleColumns(Values(0.0, 1.0, false, 0));
    // With 16 levels, column 20 falls in entry 20 * 16 / 256 = 1, which is one step of 16.
    EXPECT_EQ(g16[20], 0x101010u);
}

TEST(ScaleColumns, WindowBeyondTheScaleAndWindowOfNoWidth)
{
    // The screening mode's image-off state: everything lies left of the window.
    ExpectRun(ScaleColumns(Values(1.30, 1.30)), 0, 255, Palette16[0], "1.30");
    ExpectRun(ScaleColumns(Values(1.30, 1.30, true, 0, true)), 0, 255, Palette16[15], "1.30 inverted");
    ExpectRun(ScaleColumns(Values(1.30, 1.30, false)), 0, 255, 0x000000, "1.30 grey");
    // Both bounds on one column: that column is the low end of the scale, no division by zero.
    for (bool invert : {false, true}) {
        // 0.5 * 255 = 127.5 puts both bounds on column 127, the last of the low run. Column 128
        // then jumps straight to the other end, with no colours between.
        const auto c = ScaleColumns(Values(0.5, 0.5, true, 1, invert));
        const uint32_t low = invert ? Palette32[31] : Palette32[0], high = invert ? Palette32[0] : Palette32[31];
        ExpectRun(c, 0, 127, low, "equal bounds, below and at");
        ExpectRun(c, 128, 255, high, "equal bounds, above");
    }
    // Reversed bounds and absurd values do not crash either.
    EXPECT_NO_FATAL_FAILURE(ScaleColumns(Values(0.9, 0.1)));
    EXPECT_NO_FATAL_FAILURE(ScaleColumns(Values(-1e300, 1e300)));
    EXPECT_NO_FATAL_FAILURE(ScaleColumns(Values(std::nan(""), 1.0, true, 7)));
}

TEST(ScaleColumns, ManualHighlightRangeAndGrading)
{
    ScaleInfoValues v = Values(0.0, 1.0);
    v.Highlight = true;
    v.Lower = 0.50;
    v.Upper = 0.60;
    auto c = ScaleColumns(v);
    // 0.50 and 0.60 give columns 127 and 153, and both are painted. The neighbours 126 and 154 are
    // checked to show that the run is no wider.
    ExpectRun(c, 127, 153, 0xFFFFFF, "colour highlight");
    EXPECT_NE(c[126], 0xFFFFFFu);
    EXPECT_NE(c[154], 0xFFFFFFu);
    v.ColorScale = false;
    c = ScaleColumns(v);
    ExpectRun(c, 127, 153, 0xFF0000, "grey highlight");
    EXPECT_NE(c[126], 0xFF0000u);
    EXPECT_NE(c[154], 0xFF0000u);
    // With a grading switch the range is not painted.
    for (bool colour : {true, false}) {
        v.ColorScale = colour;
        v.Benign = true;
        c = ScaleColumns(v);
        // White is in no palette, pure red in no grey scale.
        for (int x = 0; x < 256; ++x)
            ASSERT_NE(c[size_t(x)], colour ? 0xFFFFFFu : 0xFF0000u) << "column " << x;
        // Each switch is tested alone, so one is cleared before the other is set, and both are off
        // again when the next colour mode starts.
        v.Benign = false;
        v.Suspicious = true;
        c = ScaleColumns(v);
        // Column 140 lies inside 127 to 153, so it would show the highlight if Suspicious did not
        // suppress it.
        EXPECT_NE(c[140], colour ? 0xFFFFFFu : 0xFF0000u);
        v.Suspicious = false;
    }
}

TEST(ScaleColumns, PictureRowsAreTheColumns)
{
    const ScaleInfoValues v = Values(0.2, 0.8, true, 1, true);
    const QImage p = ScalePicture(v);
    ASSERT_EQ(p.size(), QSize(256, 40));
    const auto c = ScaleColumns(v);
    // The first and last rows stand for the whole picture. The mask drops the alpha byte that
    // QImage::pixel returns on top of the colour.
    for (int y : {0, 39})
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(p.pixel(x, y) & 0xFFFFFFu, c[size_t(x)]);
}

TEST(ScaleLines, ContrastAndHighlighting)
{
    ScaleInfoValues v = Values(0.0, 1.0);
    EXPECT_EQ(ScaleContrastLine(v), QStringLiteral("Contrast: left value = 0.00  right value = 1.00"));
    EXPECT_EQ(ScaleHighlightLine(v), QStringLiteral("Highlighting: not set"));
    v.Highlight = true;
    v.Lower = 0.5;
    v.Upper = 0.625;
    // 0.625 is exact in binary, so this is a true tie: it must round up to 0.63, where rounding
    // half to even would give 0.62.
    EXPECT_EQ(ScaleHighlightLine(v), QStringLiteral("Highlighting: lower value = 0.50  upper value = 0.63"));
    v.Suspicious = true;
    // A grading switch replaces the range text even though Highlight and both bounds are still
    // set.
    EXPECT_EQ(ScaleHighlightLine(v), LoadText(139) + QLatin1Char(' ') + LoadText(909));
    v.Benign = true; // benign wins
    EXPECT_EQ(ScaleHighlightLine(v), QStringLiteral("Highlighting: Benign changes"));
    v.Left = 0.3;
    v.Right = 1.3;
    EXPECT_EQ(ScaleContrastLine(v), QStringLiteral("Contrast: left value = 0.30  right value = 1.30"));
}

// Takes one window through construction, updates, showing and two ways of closing. The checks are
// all non-fatal, so the shared settings are restored at the end even when one of them fails.
TEST(ParametersInfoWindow, ShowsValuesOnceAndClosesItself)
{
    TfmParametersInfo w;
    EXPECT_EQ(w.objectName(), QStringLiteral("fmParametersInfo"));
    EXPECT_EQ(fmParametersInfo, &w);
    EXPECT_EQ(w.size(), QSize(402, 113));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.lProvodimScale->text(), LoadText(1300));
    EXPECT_EQ(w.albnClose->toolTip(), LoadText(2631));
    EXPECT_EQ(w.imScale->size(), QSize(400, 30));

    w.UpdateScaleInfo(false, true, 0.0, 1.0, 0.0, 0.0, false, false, false, 2);
    EXPECT_EQ(w.Redraws(), 1);
    EXPECT_EQ(w.lContrast->text(), QStringLiteral("Contrast: left value = 0.00  right value = 1.00"));
    EXPECT_EQ(w.lSelect->text(), QStringLiteral("Highlighting: not set"));
    EXPECT_EQ(w.ScaleImage.pixel(255, 0) & 0xFFFFFFu, Palette64[63]);
    // The same ten values again repaint nothing.
    w.UpdateScaleInfo(false, true, 0.0, 1.0, 0.0, 0.0, false, false, false, 2);
    EXPECT_EQ(w.Redraws(), 1);
    w.UpdateScaleInfo(false, true, 0.0, 1.0, 0.0, 0.0, true, false, false, 2);
    EXPECT_EQ(w.Redraws(), 2);
    // The seventh argument inverts the scale, so column 0 now holds the last entry. This single
    // changed value is enough for a repaint.
    EXPECT_EQ(w.ScaleImage.pixel(0, 0) & 0xFFFFFFu, Palette64[63]);
    w.UpdateScaleInfo(true, true, 0.0, 1.0, 0.5, 0.6, true, true, false, 2);
    EXPECT_EQ(w.lSelect->text(), QStringLiteral("Highlighting: Benign changes"));

    // Showing draws the settings' values.
    CProgramSettings &s = *ProgramSettings;
    // ProgramSettings is shared by the whole program, so the values changed below are kept for
    // restoring.
    const bool shown = s.ShowParameters;
    const double left = s.ContrastLeft, right = s.ContrastRight;
    s.ContrastLeft = 0.25;
    s.ContrastRight = 0.75;
    s.ShowParameters = true;
    // The window takes its values from the settings here, so 0.25 and 0.75 replace the bounds of
    // the last UpdateScaleInfo call.
    w.show();
    EXPECT_EQ(w.Shown().Left, 0.25);
    EXPECT_EQ(w.lContrast->text(), QStringLiteral("Contrast: left value = 0.25  right value = 0.75"));

    // The close button and Esc hide it, clear the setting and tell the main window.
    int told = 0;
    w.OnClosed = [&] { ++told; };
    w.albnClose->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(s.ShowParameters);
    EXPECT_EQ(told, 1);
    // The click has cleared the setting, so it is set again to prove that Esc clears it too.
    s.ShowParameters = true;
    w.show();
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and the results can be checked directly afterwards.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &esc);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(s.ShowParameters);
    EXPECT_EQ(told, 2);
    s.ShowParameters = shown;
    s.ContrastLeft = left;
    s.ContrastRight = right;
}
