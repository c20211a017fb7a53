// Histogram mode of a layer panel: the selection dragged over the layer images, the statistics of the
// selected disc cells and the histograms drawn under the layers.
#include "panel_fixture.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <cmath>
#include <map>

#include "platform/electrodemask.h"
#include "measurement/histogramdraw.h"
#include "settings/texthelpers.h"

namespace {

QString Text(int id, std::initializer_list<QVariant> args)
{
    return FormatNumberedText(LoadText(id), args);
}

// A record whose every layer value lies in 0 .. 1 and differs from cell to cell.
IZMER_DATA SpreadRecord(uint32_t stamp)
{
    IZMER_DATA d = MakeRecord("S.1", stamp);
    for (int l = 0; l < 7; ++l)
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 36; ++c)
                d.LayerImages[l][r][c] = 0.05f + 0.1f * float(l) + 0.3f * float(r * 36 + c) / 1296.0f;
    return d;
}

// Float32 reference of the statistics over display rows y0..y1 and columns x0..x1 of the disc.
struct Ref {
    int N = 0;
    float Mean = 0, Rmsd = 0, Min = 1, Max = 0;
};
Ref Reference(const IZMER_DATA &d, int layer, int x0, int y0, int x1, int y1)
{
    Ref r;
    float sum = 0;
    std::vector<float> v;
    for (int row = y0; row <= y1; ++row)
        for (int col = x0; col <= x1; ++col) {
            if (!IsElectrodeCell(row / 2, col / 2))
                continue;
            const float x = float(d.LayerImages[layer][35 - row][col]);
            v.push_back(x);
            sum += x;
            r.Min = std::min(r.Min, x);
            r.Max = std::max(r.Max, x);
        }
    r.N = int(v.size());
    if (r.N < 2)
        return r;
    r.Mean = sum / float(r.N);
    float q = 0;
    for (float x : v) {
        const float e = x - r.Mean;
        const float sq = e * e;
        q += sq;
    }
    r.Rmsd = std::sqrt(q / float(r.N - 1));
    return r;
}

void Mouse(TImageBox *im, QEvent::Type type, QPoint p)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), QPointF(im->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(im, &e);
}

void Drag(TImageBox *im, QPoint from, QPoint to)
{
    Mouse(im, QEvent::MouseButtonPress, from);
    Mouse(im, QEvent::MouseMove, to);
    Mouse(im, QEvent::MouseButtonRelease, to);
}

int HistogramTotal(const LayerHistogram &h)
{
    int n = 0;
    for (int v : h)
        n += v;
    return n;
}

QRgb Pixel(const TImageBox *im, int x, int y)
{
    return im->Picture().pixel(x, y) & 0xFFFFFF;
}

class PanelStatisticsTest : public PanelTest {
protected:
    TIzmerPanel *OpenInHistogramMode(const IZMER_DATA &d, bool big = true)
    {
        auto *panel = new TIzmerPanel(WriteFile(d), List.get(), 0);
        if (big)
            panel->ZoomButtonClick();
        panel->ToggleHistogramMode();
        EXPECT_TRUE(panel->HistogramMode);
        return panel;
    }
};

} // namespace

TEST_F(PanelStatisticsTest, WholeGridAndAReleaseBeyondTheImageMatchTheFloat32Reference)
{
    const IZMER_DATA d = SpreadRecord(1700000100);
    TIzmerPanel *panel = OpenInHistogramMode(d);
    // Histogram mode starts on the whole grid: 1,024 disc cells per layer.
    for (int L = 0; L < 7; ++L) {
        SCOPED_TRACE(L);
        const Ref r = Reference(d, L, 0, 0, 35, 35);
        ASSERT_EQ(r.N, 1024);
        EXPECT_EQ(HistogramTotal(panel->Histograms[size_t(L)]), 1024);
        EXPECT_EQ(panel->ShownStatistics().Own[size_t(L)].Average, Text(802, {double(r.Mean)}));
        EXPECT_EQ(panel->ShownStatistics().Own[size_t(L)].RMSD, Text(805, {double(r.Rmsd)}));
        EXPECT_EQ(panel->ShownStatistics().Own[size_t(L)].Min, Text(803, {double(r.Min)}));
        EXPECT_EQ(panel->ShownStatistics().Own[size_t(L)].Max, Text(806, {double(r.Max)}));
    }
    EXPECT_EQ(panel->Selection, (TPanelRect{0, 0, 288, 288}));

    // From cell (row 10, column 30) to far beyond the right edge: columns 30..35, rows 10..25.
    TImageBox *im = panel->imMeasuring[3];
    Drag(im, QPoint(30 * 8 + 5, 10 * 8 + 2), QPoint(1000, 25 * 8 + 7));
    EXPECT_EQ(panel->Selection, (TPanelRect{240, 80, 1000 & -8, 200}));
    for (int L = 0; L < 7; ++L) {
        const Ref r = Reference(d, L, 30, 10, 35, 25);
        ASSERT_GE(r.N, 2);
        EXPECT_EQ(HistogramTotal(panel->Histograms[size_t(L)]), r.N);
        EXPECT_EQ(panel->ShownStatistics().Own[size_t(L)].Average, Text(802, {double(r.Mean)}));
        EXPECT_EQ(panel->ShownStatistics().Own[size_t(L)].RMSD, Text(805, {double(r.Rmsd)}));
        EXPECT_EQ(panel->ShownStatistics().Own[size_t(L)].Max, Text(806, {double(r.Max)}));
    }
}

TEST_F(PanelStatisticsTest, DragFramesFollowTheCellsAndTheReleaseSelectsThem)
{
    const IZMER_DATA d = SpreadRecord(1700000200);
    TIzmerPanel *panel = OpenInHistogramMode(d);
    TImageBox *im = panel->imMeasuring[0];
    const QRgb red = 0xFF0000;

    // Cells 16 .. 19 both ways: the frame during the drag ends at the left edge of cell 19.
    Mouse(im, QEvent::MouseButtonPress, QPoint(16 * 8 + 3, 16 * 8 + 1));
    EXPECT_TRUE(panel->Dragging);
    Mouse(im, QEvent::MouseMove, QPoint(19 * 8 + 4, 19 * 8 + 4));
    for (TImageBox *layer : panel->imMeasuring) {
        EXPECT_EQ(Pixel(layer, 128, 128), red);
        EXPECT_EQ(Pixel(layer, 151, 140), red);
        EXPECT_EQ(Pixel(layer, 140, 151), red);
    }
    EXPECT_EQ(Pixel(im, 152, 140), panel->Images.LayerBitmaps288[0].pixel(152, 140) & 0xFFFFFF);
    EXPECT_NE(Pixel(im, 152, 140), red);
    const float cm = 8 * 16 * 12.2f / 288.0f, cm2 = 8 * 19 * 12.2f / 288.0f;
    const float yb = (288 - 152) * 12.2f / 288.0f, yt = (288 - 128) * 12.2f / 288.0f;
    EXPECT_EQ(panel->ShownStatistics().Region,
              Text(801, {double(cm), double(cm2), double(yb), double(yt), double(std::fabs(cm2 - cm)),
                         double(std::fabs(yb - yt))}));
    EXPECT_TRUE(panel->ShownStatistics().RegionShown);

    // Moves inside one cell draw nothing.
    const qint64 key = im->Picture().cacheKey();
    Mouse(im, QEvent::MouseMove, QPoint(19 * 8 + 6, 19 * 8 + 1));
    EXPECT_EQ(im->Picture().cacheKey(), key);

    Mouse(im, QEvent::MouseButtonRelease, QPoint(19 * 8 + 6, 19 * 8 + 1));
    EXPECT_FALSE(panel->Dragging);
    EXPECT_EQ(HistogramTotal(panel->Histograms[0]), 16); // 4 x 4 cells, all inside the disc
    EXPECT_EQ(panel->StatSelection, panel->Selection);

    // The same rectangle again computes nothing: the histogram picture stays the same object.
    const qint64 histogram = panel->imHistogramm[0]->Picture().cacheKey();
    Drag(im, QPoint(16 * 8 + 7, 16 * 8 + 7), QPoint(19 * 8, 19 * 8));
    EXPECT_EQ(panel->imHistogramm[0]->Picture().cacheKey(), histogram);

    // Press and release in one column: the whole grid, framed along the whole border.
    Drag(im, QPoint(50, 10), QPoint(53, 200));
    EXPECT_EQ(panel->Selection, (TPanelRect{0, 0, 288, 288}));
    EXPECT_EQ(HistogramTotal(panel->Histograms[0]), 1024);
    for (QPoint p : {QPoint(0, 0), QPoint(287, 0), QPoint(0, 287), QPoint(287, 287), QPoint(0, 140), QPoint(140, 287)})
        EXPECT_EQ(Pixel(panel->imMeasuring[6], p.x(), p.y()), red) << p.x() << "," << p.y();
    EXPECT_EQ(panel->ShownStatistics().Region, Text(801, {0.0, 12.2, 0.0, 12.2, 12.2, 12.2}));

    // At 144 pixels the coordinates are hidden and keep the 288 scale.
    panel->ZoomButtonClick();
    EXPECT_EQ(panel->Selection, (TPanelRect{0, 0, 144, 144}));
    EXPECT_FALSE(panel->ShownStatistics().RegionShown);
    Mouse(panel->imMeasuring[0], QEvent::MouseButtonPress, QPoint(40, 40));
    Mouse(panel->imMeasuring[0], QEvent::MouseMove, QPoint(61, 61));
    const float a = 40 * 12.2f / 288.0f, b = 60 * 12.2f / 288.0f;
    const float ab = (288 - 60) * 12.2f / 288.0f, at = (288 - 40) * 12.2f / 288.0f;
    EXPECT_EQ(panel->ShownStatistics().Region, Text(801, {double(a), double(b), double(ab), double(at),
                                                          double(std::fabs(b - a)), double(std::fabs(ab - at))}));
    Mouse(panel->imMeasuring[0], QEvent::MouseButtonRelease, QPoint(61, 61));
    EXPECT_EQ(HistogramTotal(panel->Histograms[0]), 36); // cells 10 .. 15 both ways

    // Outside histogram mode the images do not take the mouse.
    panel->ToggleHistogramMode();
    const TPanelRect before = panel->Selection;
    Drag(panel->imMeasuring[0], QPoint(4, 4), QPoint(100, 100));
    EXPECT_EQ(panel->Selection, before);
}

TEST_F(PanelStatisticsTest, ValuesOutsideTheUnitRangeTiesAndSingleCells)
{
    Host.StatDown = true; // compound histograms, so the norm comparison may stay on
    IZMER_DATA d = SpreadRecord(1700000300);
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 36; ++c) {
            d.LayerImages[0][r][c] = 1.2f + 0.001f * float(c);   // all above 1
            d.LayerImages[1][r][c] = -0.5f + 0.001f * float(r);  // all negative
            d.LayerImages[2][r][c] = (c % 2) ? 0.25f : 0.75f;    // two bins share the top
            d.LayerImages[3][r][c] = c < 20 ? 0.5f : 0.3f;       // bin 35 holds the most
        }
    TIzmerPanel *panel = OpenInHistogramMode(d);
    EXPECT_EQ(panel->ShownStatistics().Own[0].Min, Text(803, {1.0}));
    EXPECT_EQ(panel->ShownStatistics().Own[0].Min, QStringLiteral("Min. = 1.00"));
    EXPECT_EQ(HistogramTotal(panel->Histograms[0]), 0);
    EXPECT_EQ(panel->ShownStatistics().Own[0].Extremum, Text(804, {0.0}));
    EXPECT_EQ(panel->ShownStatistics().Own[1].Max, QStringLiteral("Max. = 0.00"));
    EXPECT_EQ(HistogramTotal(panel->Histograms[1]), 0);
    EXPECT_EQ(panel->ShownStatistics().Own[2].Extremum, QStringLiteral("Extremum = 0.00"));
    EXPECT_EQ(panel->ShownStatistics().Own[3].Extremum, Text(804, {35.0 / 71.0}));
    EXPECT_EQ(panel->ShownStatistics().Own[3].Extremum, QStringLiteral("Extremum = 0.49"));

    // Norm comparison on: a rectangle of two cells or more is handed over with its cell bounds.
    panel->NormComparison = true;
    Host.NormCalls.clear();
    TImageBox *im = panel->imMeasuring[0];
    Drag(im, QPoint(12 * 8, 14 * 8), QPoint(20 * 8, 22 * 8));
    ASSERT_EQ(Host.NormCalls.size(), 1u);
    EXPECT_EQ(Host.NormCalls[0], (std::array<int, 4>{12, 22, 20, 14}));
    // The comparison gets the cells that exist: a release beyond the image, the whole grid.
    Drag(im, QPoint(30 * 8 + 5, 10 * 8 + 2), QPoint(1000, 25 * 8 + 7));
    Drag(im, QPoint(50, 10), QPoint(53, 200));
    ASSERT_EQ(Host.NormCalls.size(), 3u);
    EXPECT_EQ(Host.NormCalls[1], (std::array<int, 4>{30, 25, 35, 10}));
    EXPECT_EQ(Host.NormCalls[2], (std::array<int, 4>{0, 35, 35, 0}));

    // One disc cell (a 2 x 2 block at the disc's edge with one cell inside): zero texts, no comparison.
    int br = -1, bc = -1;
    for (int r = 0; r < 35 && br < 0; ++r)
        for (int c = 0; c < 35 && br < 0; ++c)
            if (IsElectrodeCell(r / 2, c / 2) + IsElectrodeCell(r / 2, (c + 1) / 2) +
                    IsElectrodeCell((r + 1) / 2, c / 2) + IsElectrodeCell((r + 1) / 2, (c + 1) / 2) ==
                1) {
                br = r;
                bc = c;
            }
    ASSERT_GE(br, 0);
    Host.NormCalls.clear();
    Drag(im, QPoint(bc * 8, br * 8), QPoint((bc + 1) * 8, (br + 1) * 8));
    EXPECT_EQ(HistogramTotal(panel->Histograms[4]), 1);
    EXPECT_TRUE(Host.NormCalls.empty());
    for (size_t L = 0; L < 7; ++L) {
        EXPECT_EQ(panel->ShownStatistics().Own[L].Average, Text(802, {0.0}));
        EXPECT_EQ(panel->ShownStatistics().Norm[L].RMSD, Text(805, {0.0}));
        EXPECT_EQ(panel->ShownStatistics().Own[L].Min, Text(803, {0.0}));
        EXPECT_EQ(panel->ShownStatistics().Norm[L].Max, Text(806, {0.0}));
        EXPECT_EQ(panel->ShownStatistics().Own[L].Extremum, Text(804, {0.0}));
        EXPECT_EQ(panel->ShownStatistics().Discrepancy[L], Text(807, {0.0}));
        // With one value the histogram shows its background only.
        EXPECT_EQ(panel->imHistogramm[L]->Picture(), Panels->HistogramPlaceholder);
    }
    // No disc cell at all (a corner).
    Drag(im, QPoint(0, 0), QPoint(8, 8));
    EXPECT_EQ(HistogramTotal(panel->Histograms[4]), 0);
    EXPECT_TRUE(Host.NormCalls.empty());
}

TEST_F(PanelStatisticsTest, CurvesAndBarsUnderTheLayers)
{
    const IZMER_DATA d = SpreadRecord(1700000400);
    TIzmerPanel *panel = OpenInHistogramMode(d);
    // Simple mode: bars by the integer rule.
    QImage bars = Panels->HistogramPlaceholder.copy();
    DrawHistogramBars(bars, panel->Histograms[2], LargestCount(panel->Histograms[2]));
    EXPECT_EQ(panel->imHistogramm[2]->Picture(), bars);
    EXPECT_NE(bars, Panels->HistogramPlaceholder);

    // Compound mode: the yellow curve, smoothed when the settings say so.
    Host.StatDown = true;
    panel->UpdateStatistics(true);
    QImage curve = Panels->HistogramPlaceholder.copy();
    DrawHistogramCurve(curve, panel->Histograms[2], LargestCount(panel->Histograms[2]), Qt::yellow);
    EXPECT_EQ(panel->imHistogramm[2]->Picture(), curve);
    CProgramSettings &st = *ProgramSettings;
    const bool savedType = st.HistogramGraphType;
    const int savedK = st.InterpolationCoefficient;
    st.HistogramGraphType = true;
    st.InterpolationCoefficient = 5;
    panel->UpdateStatistics(true);
    const LayerHistogram smooth = SmoothHistogram(panel->Histograms[2], 5);
    QImage smoothed = Panels->HistogramPlaceholder.copy();
    DrawHistogramCurve(smoothed, smooth, LargestCount(smooth), Qt::yellow);
    EXPECT_EQ(panel->imHistogramm[2]->Picture(), smoothed);
    EXPECT_NE(smoothed, curve);
    st.HistogramGraphType = savedType;
    st.InterpolationCoefficient = savedK;
}

TEST(HistogramDrawing, SmoothingWindowsAtTheEndsAndInTheMiddle)
{
    // Counts at both ends and in the middle. The first k div 2 bins take the window to their right (with
    // k = 5 bin 1 sums bins 1..5, not 0..4), the last k div 2 the window to their left, the others the
    // centred one; the sum is divided by k, cut. Every bin not listed is 0.
    LayerHistogram c{};
    c[0] = 100;
    c[1] = 12;
    c[3] = 9;
    c[35] = 30;
    c[36] = 7;
    c[69] = 21;
    c[71] = 50;
    const struct {
        int k;
        std::map<int, int> bins;
    } cases[] = {
        {3, {{0, 37}, {1, 37}, {2, 7}, {3, 3}, {4, 3}, {34, 10}, {35, 12}, {36, 12}, {37, 2},
             {68, 7}, {69, 7}, {70, 23}, {71, 23}}},
        {5, {{0, 24}, {1, 4}, {2, 24}, {3, 4}, {4, 1}, {5, 1}, {33, 6}, {34, 7}, {35, 7}, {36, 7}, {37, 7},
             {38, 1}, {67, 4}, {68, 4}, {69, 14}, {70, 4}, {71, 14}}},
        {7, {{0, 17}, {1, 3}, {2, 1}, {3, 17}, {4, 3}, {5, 1}, {6, 1}, {32, 4}, {33, 5}, {34, 5}, {35, 5},
             {36, 5}, {37, 5}, {38, 5}, {39, 1}, {66, 3}, {67, 3}, {68, 10}, {69, 3}, {70, 3}, {71, 10}}},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.k);
        const LayerHistogram s = SmoothHistogram(c, t.k);
        for (int b = 0; b < 72; ++b) {
            const auto listed = t.bins.find(b);
            EXPECT_EQ(s[size_t(b)], listed == t.bins.end() ? 0 : listed->second) << b;
        }
    }
}

TEST(HistogramDrawing, CurvePointsAndBarPixelsFollowTheIntegerRule)
{
    LayerHistogram c{};
    c[0] = 3;
    c[35] = 10;
    c[71] = 7;
    const QPolygon p = HistogramCurvePoints(c, 10, 288, 120);
    ASSERT_EQ(p.size(), 74);
    EXPECT_EQ(p.first(), QPoint(0, 120));
    EXPECT_EQ(p.last(), QPoint(288, 120));
    // Bin b at x = width * b / 72, count n at y = height - (height - 2) * n / largest, both cut.
    EXPECT_EQ(p[1], QPoint(0, 85));   // 120 - 35.4
    EXPECT_EQ(p[36], QPoint(140, 2)); // the top
    EXPECT_EQ(p[72], QPoint(284, 38)); // 120 - 82.6
    EXPECT_EQ(p[2], QPoint(4, 120));
    const QPolygon small = HistogramCurvePoints(c, 10, 144, 60);
    EXPECT_EQ(small[36], QPoint(70, 2));
    EXPECT_EQ(small[1], QPoint(0, 43)); // 60 - 17.4
    // Without counts only the two ends.
    EXPECT_EQ(HistogramCurvePoints(LayerHistogram{}, 0, 288, 120).size(), 2);

    QImage img(144, 60, QImage::Format_RGB32);
    img.fill(0xFFA0A0A0);
    DrawHistogramBars(img, c, 10);
    // Column x shows bin x * 72 / 144 = x / 2; bar height count * 58 / 10.
    auto black = [&](int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0; };
    EXPECT_FALSE(black(0, 58));                  // column 0 is left alone
    EXPECT_TRUE(black(1, 58));                   // bin 0, 3 * 58 / 10 = 17 rows: 58 .. 42
    EXPECT_TRUE(black(1, 42));
    EXPECT_FALSE(black(1, 41));
    EXPECT_TRUE(black(70, 58 - 57));             // bin 35: 58 rows, j = 0 .. 57
    EXPECT_FALSE(black(70, 0));
    EXPECT_FALSE(black(70, 59));                 // the bottom line stays
    EXPECT_TRUE(black(142, 58 - 39));            // bin 71: 7 * 58 / 10 = 40 rows
    EXPECT_FALSE(black(142, 58 - 40));
    EXPECT_FALSE(black(143, 58));                // the last column is left alone
    EXPECT_FALSE(black(4, 58));                  // bin 2 is empty
    QImage untouched = img.copy();
    DrawHistogramBars(untouched, LayerHistogram{}, 0);
    EXPECT_EQ(untouched, img);
}

TEST_F(PanelStatisticsTest, PicturesOfABandInHistogramMode)
{
    MakeList(2100); // wide enough for seven 288-pixel layers
    const IZMER_DATA d = MakeRecord("P.1", 1700000500);
    TIzmerPanel *panel = OpenInHistogramMode(d);
    Drag(panel->imMeasuring[1], QPoint(8 * 8, 10 * 8), QPoint(28 * 8, 30 * 8));
    const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR", QDir::tempPath());
    const QImage bars = panel->grab().toImage();
    EXPECT_TRUE(bars.save(QDir(dir).filePath(QStringLiteral("panel_histogram_bars.png"))));
    Host.StatDown = true;
    panel->ArrangeControls();
    const QImage curves = panel->grab().toImage();
    EXPECT_TRUE(curves.save(QDir(dir).filePath(QStringLiteral("panel_histogram_curves.png"))));
    EXPECT_NE(bars, curves);
    EXPECT_EQ(panel->height(), panel->ExpandedHeight());
    EXPECT_GE(panel->height(), 24 + 288 + 120 + 82);
}

// The band shows a norm comparison handed to it: the norm's texts and the discrepancy under each layer (the
// short discrepancy text at the small size, none where there is nothing to compare with) and both curves on
// one scale in its histogram pictures; its own statistics stay as they were.
TEST_F(PanelStatisticsTest, ShowsANormComparisonThroughItsOwnMethod)
{
    BandNormComparison result;
    result.Norm.FilesRead = 2;
    result.Norm.Cells = 8;
    result.Norm.Mean = {0.5f, 0.3149f, 1.5f, 0.f, 0.f, 0.f, 0.f};
    result.Norm.RMSD = {0.26726124f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    result.Norm.Min = {0.25f, 0.1f, 1.f, 1.f, 1.f, 1.f, 1.f};
    result.Norm.Max = {0.75f, 0.9f, 1.5f, 0.f, 0.f, 0.f, 0.f};
    result.Norm.Extremum = {-1, 35, -1, -1, -1, -1, -1};
    result.Discrepancy = {0.5, 0.123456, std::nullopt, 0.0, std::nullopt, std::nullopt, std::nullopt};
    result.OwnCurve[0][17] = 9;  // the taller curve: it sets the scale
    result.NormCurve[0][17] = 2;
    result.NormCurve[0][53] = 2;

    struct {
        bool big;
        QSize picture;
        const char *discrepancy0, *discrepancy1, *discrepancy3;
    } const sizes[] = {
        {true, QSize(288, 120), "Distributions discrepancy = 50.00 %", "Distributions discrepancy = 12.35 %",
         "Distributions discrepancy = 0.00 %"},
        {false, QSize(144, 60), "Dist. discr.=50.00%", "Dist. discr.=12.35%", "Dist. discr.=0.00%"},
    };
    Host.StatDown = true; // the norm comparison goes with the compound histogram
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.big ? "288" : "144");
        TIzmerPanel *panel = OpenInHistogramMode(SpreadRecord(1700000600), size.big);
        panel->NormComparison = true;
        panel->ArrangeControls();
        ASSERT_TRUE(panel->NormComparison);
        const TBandStatistics before = panel->ShownStatistics();
        panel->ShowNormComparison(result);
        const TBandStatistics shown = panel->ShownStatistics();
        EXPECT_EQ(shown.Norm[0], (StatisticsTexts{"Mean = 0.50", "R.M.S.D. = 0.27", "Min. = 0.25", "Max. = 0.75",
                                                  "Extremum = 0.00"}));
        EXPECT_EQ(shown.Norm[1], (StatisticsTexts{"Mean = 0.31", "R.M.S.D. = 0.00", "Min. = 0.10", "Max. = 0.90",
                                                  "Extremum = 0.49"}));
        EXPECT_EQ(shown.Norm[2].Min, QStringLiteral("Min. = 1.00"));
        EXPECT_EQ(shown.Norm[2].Max, QStringLiteral("Max. = 1.50"));
        EXPECT_EQ(shown.Discrepancy[0], QString::fromLatin1(size.discrepancy0));
        EXPECT_EQ(shown.Discrepancy[1], QString::fromLatin1(size.discrepancy1));
        EXPECT_EQ(shown.Discrepancy[2], QString()) << "nothing to compare with: no discrepancy, never 0.00%";
        EXPECT_EQ(shown.Discrepancy[3], QString::fromLatin1(size.discrepancy3));
        EXPECT_EQ(shown.Own, before.Own) << "the band's own statistics are not the comparison's";
        EXPECT_EQ(shown.Region, before.Region);
        EXPECT_TRUE(shown.NormShown);
        EXPECT_TRUE(shown.DiscrepancyShown);
        EXPECT_TRUE(shown.OwnShown);

        // Layer 0: the yellow curve of its own counts reaches the top, the green one of the norm lies
        // below it; a layer with two empty curves shows the background but for its bottom line.
        const QImage picture = panel->imHistogramm[0]->Picture();
        ASSERT_EQ(picture.size(), size.picture);
        int yellowAtTop = 0, green = 0;
        for (int x = 0; x < picture.width(); ++x) {
            yellowAtTop += (picture.pixel(x, 2) & 0xFFFFFF) == 0xFFFF00;
            for (int y = 0; y < picture.height(); ++y)
                green += (picture.pixel(x, y) & 0xFFFFFF) == 0x008000;
        }
        EXPECT_GT(yellowAtTop, 0);
        EXPECT_GT(green, 0);
        const QImage empty = panel->imHistogramm[5]->Picture(), background = panel->HistogramBackground();
        ASSERT_EQ(empty.size(), size.picture);
        for (int y = 0; y < empty.height() - 1; ++y)
            for (int x = 0; x < empty.width(); ++x)
                ASSERT_EQ(empty.pixel(x, y), background.pixel(x, y)) << x << "," << y;
        EXPECT_EQ(empty.pixel(70, empty.height() - 1) & 0xFFFFFF, 0x008000u);
    }
}

// The legends of the norm comparison ("Measurement 1", "Norm") sit on the top lines of their boxes and break
// them: under a legend the band's own colour, whatever the band's colour, no white line through the letters.
TEST_F(PanelStatisticsTest, NormComparisonLegendsBreakTheirBoxesTopLines)
{
    Host.StatDown = true;
    for (const bool big : {true, false}) {
        SCOPED_TRACE(big ? "288" : "144");
        TIzmerPanel *panel = OpenInHistogramMode(SpreadRecord(big ? 1700000700 : 1700000800), big);
        panel->NormComparison = true;
        panel->ArrangeControls();
        for (const QColor band : {QColor(Qt::black), QColor(0xC0, 0xC0, 0xC0)}) {
            panel->SetColor(band);
            for (QLabel *legend : {panel->lHist1, panel->lHist2}) {
                SCOPED_TRACE(legend->objectName().toStdString());
                ASSERT_TRUE(legend->isVisible());
                const TShape *box = legend == panel->lHist1 ? panel->shHist1 : panel->shHist2;
                // The legend straddles the line.
                ASSERT_LT(legend->y(), box->y());
                ASSERT_GT(legend->y() + legend->height(), box->y());
                const QImage withText = panel->plImages->grab().toImage();
                if (!qEnvironmentVariableIsEmpty("ZIRA_BUILD_DIR") && band == QColor(Qt::black)) {
                    const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR") + QStringLiteral("/screenshots");
                    QDir().mkpath(dir);
                    withText.copy(0, box->y() - 20, 500, 40)
                        .save(dir + QStringLiteral("/band_norm_legend_%1.png").arg(big ? 288 : 144));
                }
                // Right of the legend the line is drawn (left of it stands the colour swatch); under it, not.
                EXPECT_EQ(withText.pixel(legend->x() + legend->width() + 6, box->y()) & 0xFFFFFF, 0xFFFFFFu) << "the line";
                const QString text = legend->text();
                legend->setText(QString()); // the place alone, as the text leaves it between the letters
                const QImage place = panel->plImages->grab().toImage();
                legend->setText(text);
                for (int x = legend->x(); x < legend->x() + legend->width(); ++x)
                    ASSERT_EQ(place.pixel(x, box->y()) & 0xFFFFFF, band.rgb() & 0xFFFFFF) << x;
                EXPECT_GT(legend->width(), legend->fontMetrics().horizontalAdvance(text) + 4) << "a margin each side";
            }
        }
    }
}
