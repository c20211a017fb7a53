// The histogram window's hidden modes: the layer chart across the layers, the second region with its own
// statistics, the six regions with their histograms against the norm; and the pictures of the window.
#include "tests/measurement/panel_fixture.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "analysis/Ufmhistogram.h"
#include "analysis/histogramwindow.h"
#include "analysis/normalist.h"
#include "analysis/panelwindows.h"
#include "measurement/histogramdraw.h"
#include "settings/texthelpers.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/pixels.h"

namespace {

// The picture's rows that hold a colour in column x.
std::vector<int> RowsOf(const QImage &image, int x, uint32_t colour)
{
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (At(image, x, y) == colour)
            rows.push_back(y);
    return rows;
}

class HistogramRegions : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        SavedCorrection = ProgramSettings->ConductivityCorrection;
        SavedGraph = ProgramSettings->HistogramGraphType;
        SavedNormBase = ProgramSettings->NormBase;
        ProgramSettings->ConductivityCorrection = 0.0;
        ProgramSettings->HistogramGraphType = false;
        Main.setGeometry(100, 50, 1000, 700);
        PanelCtrlHeld = [this] { return Ctrl; };
    }
    void TearDown() override
    {
        PanelCtrlHeld = [] { return false; };
        Panels->CloseAll();
        ProgramSettings->ConductivityCorrection = SavedCorrection;
        ProgramSettings->HistogramGraphType = SavedGraph;
        ProgramSettings->NormBase = SavedNormBase;
        PanelTest::TearDown();
    }
    TIzmerPanel *OpenPanel(const IZMER_DATA &d) { return new TIzmerPanel(WriteFile(d), List.get(), 0); }
    TfmHistogram *Open(TIzmerPanel *p, int layer) { return ShowLayerHistogram(*Panels, p, layer, std::nullopt, &Main); }
    QString NormFile(const char *code, uint32_t stamp, float level)
    {
        const QString path = Norm.filePath(MeasurementFileName(stamp));
        WriteMeasurementFile(path, MakeRecord(code, stamp, level), nullptr, nullptr);
        return path;
    }
    // A drag on the layer picture, with or without Ctrl.
    void Drag(TfmHistogram *w, QPoint from, QPoint to, bool ctrl)
    {
        Ctrl = ctrl;
        for (auto [type, at] : {std::pair{QEvent::MouseButtonPress, from}, std::pair{QEvent::MouseMove, to},
                                std::pair{QEvent::MouseButtonRelease, to}}) {
            QMouseEvent e(type, QPointF(at), w->imMeasuring->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w->imMeasuring, &e);
        }
        Ctrl = false;
    }
    // The record's layers as float32 grids (kept in the fixture while the test runs).
    std::array<const float *, 7> Layers(const IZMER_DATA &d)
    {
        std::array<const float *, 7> layers{};
        for (int L = 0; L < 7; ++L)
            layers[size_t(L)] = Grid(d, L);
        return layers;
    }
    const float *Grid(const IZMER_DATA &d, int L)
    {
        auto &g = Grids.emplace_back();
        std::memcpy(g.data(), d.LayerImages[L], sizeof(float) * kLayerCells);
        return g.data();
    }
    std::deque<std::array<float, kLayerCells>> Grids;
    // The layer's frame picture: the base picture framed by the selection.
    static QImage Framed(const TIzmerPanel *p, int layer, const TPanelRect &s, uint32_t colour)
    {
        QImage expected = p->Images.LayerBitmaps288[size_t(layer)].convertToFormat(QImage::Format_RGB32);
        FrameRectangle(expected, s.Left, s.Top, s.Right, s.Bottom, colour);
        return expected;
    }
    static void SavePicture(QWidget *w, const char *name)
    {
        const QImage picture = w->grab().toImage();
        const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR", QDir::tempPath());
        EXPECT_TRUE(picture.save(QDir(dir).filePath(QLatin1String(name))));
    }

    bool Ctrl = false;
    QTemporaryDir Norm;
    QWidget Main;
    double SavedCorrection = 0;
    bool SavedGraph = false;
    QString SavedNormBase;
};

} // namespace

TEST_F(HistogramRegions, ChartMeansAndCurves)
{
    // Layer L holds 0.1 x L everywhere; layer 5 holds 1.7 (held at 1), layer 6 NaN (0); layer 3 is negative.
    std::array<std::array<float, kLayerCells>, 7> grids{};
    for (int L = 0; L < 7; ++L)
        grids[size_t(L)].fill(0.1f * float(L));
    grids[3].fill(-0.4f);
    grids[5].fill(1.7f);
    grids[6].fill(std::numeric_limits<float>::quiet_NaN());
    std::array<const float *, 7> layers{};
    for (int L = 0; L < 7; ++L)
        layers[size_t(L)] = grids[size_t(L)].data();
    const std::array<float, 7> means = LayerChartMeans(layers, CellRect{10, 10, 20, 20}, 0.05);
    const std::array<float, 7> expected = {0.05f, 0.15f, 0.25f, 0.0f, 0.45f, 1.0f, 0.0f};
    for (int L = 0; L < 7; ++L)
        EXPECT_NEAR(means[size_t(L)], expected[size_t(L)], 1e-6) << L;
    EXPECT_EQ(LayerChartMeans(layers, CellRect{0, 0, 1, 1}, 0.5), (std::array<float, 7>{})) << "outside the disc";

    // The selection alone: a red curve, no blue; its points at x = 287 L / 6, y = trunc(130 - 130 mean).
    const PixelRect selection{80, 80, 168, 168};
    const QImage chart = DrawLayerChart(layers, selection, {PixelRect{0, 0, 7, 7}, PixelRect{}}, 0.0);
    EXPECT_EQ(chart.size(), QSize(288, 130));
    EXPECT_EQ(CountColour(chart, 0x0000FF), 0) << "a region in the top-left cell only is skipped";
    EXPECT_GT(CountColour(chart, 0xFF0000), 200);
    EXPECT_EQ(At(chart, 3, 64), 0xFFFFFFu) << "grid: the tenth line at y = 64";
    EXPECT_EQ(At(chart, 143, 3), 0xFFFFFFu) << "grid: the layer line at x = 143";
    EXPECT_EQ(At(chart, 100, 70), 0xA0A0A0u);
    const std::vector<int> top = RowsOf(chart, 239, 0xFF0000); // layer 5: held at 1, the top edge
    ASSERT_FALSE(top.empty());
    EXPECT_LE(top.front(), 1);
    // A region outside the disc plots 0 (the bottom edge) in every layer.
    const QImage outside = DrawLayerChart(layers, selection, {PixelRect{0, 0, 15, 15}}, 0.0);
    for (int x : {48, 95, 191, 239}) { // where the selection's red curve lies higher
        const std::vector<int> rows = RowsOf(outside, x, 0x0000FF);
        ASSERT_FALSE(rows.empty()) << x;
        EXPECT_GE(rows.front(), 128) << x;
    }
}

TEST_F(HistogramRegions, LayerChartMode)
{
    const IZMER_DATA d = MakeRecord("LC.1", 1700200000);
    TIzmerPanel *p = OpenPanel(d);
    TfmHistogram *w = Open(p, 2);
    ASSERT_NE(w, nullptr);
    const QImage plain = w->imMeasuring->Picture();
    w->algbnLCClick();
    EXPECT_TRUE(w->LayerChartMode);
    EXPECT_TRUE(w->plLC->isVisible());
    EXPECT_FALSE(w->algbnSelect2->isEnabled());
    EXPECT_FALSE(w->algbnSelect6->isEnabled());
    EXPECT_EQ(w->algbnLC->Tag, 52);
    EXPECT_EQ(w->imLC->Picture(), DrawLayerChart(Layers(d), {0, 0, 288, 288}, {{}, {}, {}, {}}, 0.0));
    EXPECT_EQ(CountColour(w->imLC->Picture(), 0x0000FF), 0) << "the selection only, in red";

    // Ctrl drags draw regions 0..3; a fifth goes on region 3.
    const std::vector<std::pair<QPoint, QPoint>> drags = {
        {{80, 80}, {120, 120}}, {{140, 80}, {180, 120}}, {{80, 160}, {120, 200}}, {{160, 160}, {200, 200}},
        {{100, 100}, {200, 120}}};
    for (const auto &[from, to] : drags)
        Drag(w, from, to, true);
    EXPECT_EQ(w->RegionIndex, 3);
    EXPECT_EQ(w->Regions[3], (TPanelRect{96, 96, 200, 120}));
    EXPECT_EQ(w->Regions[4], TPanelRect{}) << "at most four regions";
    std::vector<PixelRect> regions;
    for (int k = 0; k < 4; ++k)
        regions.push_back({w->Regions[size_t(k)].Left, w->Regions[size_t(k)].Top, w->Regions[size_t(k)].Right,
                           w->Regions[size_t(k)].Bottom});
    EXPECT_EQ(w->imLC->Picture(), DrawLayerChart(Layers(d), {0, 0, 288, 288}, regions, 0.0));
    EXPECT_GT(CountColour(w->imLC->Picture(), 0x0000FF), 100);
    // The regions framed blue and numbered on the layer picture (colour scale).
    EXPECT_EQ(At(w->imMeasuring->Picture(), 80, 100), 0x0000FFu);
    EXPECT_GT(CountColour(w->imMeasuring->Picture(), 0x0000FF, QRect(81, 80, 12, 12)), 3) << "number 1";
    // A plain drag is the selection: the chart follows it.
    Drag(w, QPoint(64, 64), QPoint(224, 224), false);
    EXPECT_EQ(w->imLC->Picture(), DrawLayerChart(Layers(d), {64, 64, 224, 224}, regions, 0.0));

    // The other modes wait; off restores the picture and the buttons.
    w->algbnSelect2Click(); // disabled in the real window; a call changes nothing of the chart
    w->algbnSelect2Click();
    w->algbnLCClick();
    EXPECT_FALSE(w->LayerChartMode);
    EXPECT_FALSE(w->plLC->isVisible());
    EXPECT_TRUE(w->algbnSelect2->isEnabled());
    EXPECT_TRUE(w->algbnSelect6->isEnabled());
    EXPECT_EQ(w->imMeasuring->Picture(), Framed(p, 2, w->Selection, 0xFF0000));
    Drag(w, QPoint(0, 0), QPoint(0, 0), false);
    EXPECT_EQ(w->imMeasuring->Picture(), plain);
}

TEST_F(HistogramRegions, SecondRegionStatistics)
{
    // Pure rule: right and bottom ends excluded, the overlap with the selection left out.
    const IZMER_DATA d = MakeRecord("TR.1", 1700210000);
    const float *grid = Grid(d, 1);
    const auto reference = [&](int c0, int r0, int c1, int r1, CellRect skip) {
        CellRect rect{c0, r0, c1, r1};
        return ComputeLayerStatistics(grid, rect, 0.0, HistogramRange::UnitOnly, &skip);
    };
    // Region 80..160 (cells 10..19), selection 120..200 (overlap 120..160: cells 15..19).
    LayerStatistics st = SecondRegionStatistics(grid, {120, 120, 200, 200}, {80, 80, 160, 160}, 0.0);
    LayerStatistics ref = reference(10, 10, 19, 19, CellRect{15, 15, 19, 19});
    EXPECT_EQ(st.Count, 100 - 25);
    EXPECT_EQ(st.Count, ref.Count);
    EXPECT_EQ(st.Mean, ref.Mean);
    // Apart: the whole region (its right and bottom cells excluded).
    st = SecondRegionStatistics(grid, {200, 200, 280, 280}, {80, 80, 160, 160}, 0.0);
    EXPECT_EQ(st.Count, 100);
    // Inside the selection: nothing.
    st = SecondRegionStatistics(grid, {64, 64, 224, 224}, {96, 96, 160, 160}, 0.0);
    EXPECT_EQ(st.Count, 0);

    // The mode in the window.
    TIzmerPanel *p = OpenPanel(d);
    TfmHistogram *w = Open(p, 1);
    ASSERT_NE(w, nullptr);
    w->algbnSelect2Click();
    EXPECT_TRUE(w->TwoRegionMode);
    EXPECT_FALSE(w->algbnLC->isEnabled());
    EXPECT_FALSE(w->algbnSelect6->isEnabled());
    EXPECT_EQ(w->algbnSelect2->Tag, 56);
    EXPECT_EQ(w->lHist1->text(), LoadText(25106) + QStringLiteral(" 1"));
    EXPECT_EQ(w->lHist2->text(), LoadText(25106) + QStringLiteral(" 2"));
    EXPECT_EQ(w->lHist1->text(), QStringLiteral("Highlight the area 1"));
    EXPECT_EQ(w->shHist1Color->BrushColor, std::optional<QRgb>(0xFF0000));
    EXPECT_EQ(w->shHist2Color->BrushColor, std::optional<QRgb>(0x0000FF));
    EXPECT_EQ(w->height(), 638);
    // No region yet: the second block shows zeros.
    Drag(w, QPoint(120, 120), QPoint(200, 200), false);
    EXPECT_EQ(w->lAverage1->text(), ZeroStatisticsTexts().Average);
    // A Ctrl drag sets region 0 and recomputes at once.
    Drag(w, QPoint(80, 80), QPoint(160, 160), true);
    EXPECT_EQ(w->Regions[0], (TPanelRect{80, 80, 160, 160}));
    EXPECT_EQ(w->RegionIndex, 0);
    const LayerStatistics second = SecondRegionStatistics(grid, {120, 120, 200, 200}, {80, 80, 160, 160}, 0.0);
    const StatisticsTexts texts = StatisticsTextsOf(second.Mean, second.RMSD, second.Min, second.Max, 0);
    EXPECT_EQ(w->lAverage1->text(), texts.Average);
    EXPECT_EQ(w->lRMSD1->text(), texts.RMSD);
    EXPECT_EQ(w->lMin1->text(), texts.Min);
    EXPECT_EQ(w->lMax1->text(), texts.Max);
    // Region 0 framed blue, without a number.
    EXPECT_EQ(At(w->imMeasuring->Picture(), 80, 100), 0x0000FFu);
    EXPECT_EQ(CountColour(w->imMeasuring->Picture(), 0x0000FF, QRect(82, 82, 10, 10)), 0);
    // A second region wholly inside the selection: zeros.
    Drag(w, QPoint(136, 136), QPoint(184, 184), true);
    EXPECT_EQ(w->lAverage1->text(), ZeroStatisticsTexts().Average);
    EXPECT_EQ(w->lMax1->text(), ZeroStatisticsTexts().Max);
    // Off: the picture again with the selection alone.
    w->algbnSelect2Click();
    EXPECT_FALSE(w->TwoRegionMode);
    EXPECT_TRUE(w->algbnLC->isEnabled());
    EXPECT_EQ(w->imMeasuring->Picture(), Framed(p, 1, w->Selection, 0xFF0000));
    EXPECT_EQ(w->height(), 553);
}

TEST_F(HistogramRegions, SixRegionsAgainstTheNorm)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("SX.1", 1700220000));
    TfmHistogram *w = Open(p, 2);
    ASSERT_NE(w, nullptr);
    Host.StatDown = false;
    p->HistogramMode = false;

    // An empty norm base: 2630 from the panel's toggle, the window stays narrow; the flags are set.
    QTemporaryDir emptyBase;
    ProgramSettings->NormBase = emptyBase.path();
    {
        ScriptedMessages boxes;
        w->algbnSelect6Click();
        EXPECT_EQ(boxes.Texts(), QStringList{LoadText(2630)});
    }
    EXPECT_EQ(LoadText(2630), QStringLiteral("Norm base is empty."));
    EXPECT_FALSE(w->SixRegionMode);
    EXPECT_EQ(w->width(), 310);
    EXPECT_TRUE(p->HistogramMode);
    EXPECT_TRUE(Host.StatDown);
    EXPECT_TRUE(w->algbnLC->isEnabled());

    // A norm chosen: 599 wide, six empty pictures, the close button at 581.
    const QString a = NormFile("A.6", 1600000061, 0.0f), b = NormFile("B.6", 1600000062, 0.06f);
    const QString bad = Norm.filePath(QStringLiteral("missing.tdb"));
    ProgramSettings->NormBase = Norm.path();
    p->NormList = std::make_shared<TNormaList>(p->Data, false);
    p->NormList->AssignFiles({a, bad, b});
    Host.NormFormAnswer = true;
    {
        ScriptedMessages boxes;
        w->algbnSelect6Click();
    }
    ASSERT_TRUE(w->SixRegionMode);
    EXPECT_TRUE(p->NormComparison);
    EXPECT_EQ(w->width(), 599);
    EXPECT_EQ(w->albnClose->x(), 581);
    EXPECT_EQ(w->rzBorder->width(), 579);
    EXPECT_EQ(w->lDescription->width(), 574);
    EXPECT_TRUE(w->mask().contains(QPoint(590, 300)));
    EXPECT_FALSE(w->algbnLC->isEnabled());
    EXPECT_FALSE(w->algbnSelect2->isEnabled());
    EXPECT_EQ(w->algbnSelect6->Tag, 60);
    for (THistogramPicture *im : w->ImageSelect)
        EXPECT_EQ(im->Picture(), Panels->HistogramPlaceholder);

    // A Ctrl drag: region 0's histogram against the norm; one message for the missing file, divisor 2.
    {
        ScriptedMessages boxes;
        Drag(w, QPoint(80, 80), QPoint(200, 200), true);
        EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(158), {bad})});
    }
    EXPECT_EQ(w->RegionIndex, 1);
    const CellRect cells{10, 10, 25, 25};
    const IZMER_DATA da = MakeRecord("A.6", 1600000061, 0.0f), db = MakeRecord("B.6", 1600000062, 0.06f);
    LayerHistogram sums{};
    for (const IZMER_DATA *d : {&da, &db}) {
        const LayerStatistics s = ComputeLayerStatistics(Grid(*d, 2), cells, 0.0);
        for (int k = 0; k < kHistogramBins; ++k)
            sums[size_t(k)] += s.Histogram[size_t(k)];
    }
    EXPECT_EQ(w->RegionNormHistograms[0], AverageHistogram(sums, 2));
    EXPECT_EQ(w->RegionHistograms[0], ComputeLayerStatistics(w->LayerGrid, cells, 0.0).Histogram);
    QImage expected = Panels->HistogramPlaceholder.copy();
    DrawHistogramCurves(expected, w->RegionHistograms[0], Qt::yellow, &w->RegionNormHistograms[0], QColor(0, 128, 0),
                        CurveStyle{});
    EXPECT_EQ(w->ImageSelect[0]->Picture(), expected);
    EXPECT_GT(CountColour(expected, 0x008000), 50);
    // Framed and numbered "1" on the layer picture.
    EXPECT_EQ(At(w->imMeasuring->Picture(), 80, 150), 0x0000FFu);

    // Range lines on the region picture: the first press elsewhere drags line 1.
    p->NormList->AssignFiles({a, b});
    const auto press = [&](QEvent::Type type, int x, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(x, 50), QPointF(x, 50), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
        QApplication::sendEvent(w->ImageSelect[0], &e);
    };
    press(QEvent::MouseButtonPress, 100, Qt::LeftButton);
    press(QEvent::MouseMove, 40, Qt::LeftButton);
    press(QEvent::MouseButtonRelease, 40, Qt::NoButton);
    EXPECT_EQ(w->RegionRangeLines[0], (std::array<int, 2>{0, 40}));
    press(QEvent::MouseButtonPress, 100, Qt::LeftButton);
    press(QEvent::MouseMove, 200, Qt::LeftButton);
    EXPECT_EQ(w->RegionRangeLines[0], (std::array<int, 2>{200, 40}));
    QImage lines = w->RegionHistogramCopies[0].copy();
    DrawRangeLines(lines, {200, 40},
                   {{&w->RegionHistograms[0], Qt::yellow, -1}, {&w->RegionNormHistograms[0], QColor(0, 128, 0), 11}});
    EXPECT_EQ(w->ImageSelect[0]->Picture(), lines);
    EXPECT_GT(CountColour(lines, 0x008000, QRect(260, 11, 28, 12)), 5);

    // A Ctrl click empties the region being drawn (region 1) and steps back to region 0.
    Drag(w, QPoint(200, 40), QPoint(200, 40), true);
    EXPECT_EQ(w->RegionIndex, 0);
    EXPECT_EQ(w->Regions[1], TPanelRect{});
    EXPECT_EQ(w->ImageSelect[1]->Picture(), Panels->HistogramPlaceholder) << "cleared";
    // A Ctrl click on region 0 empties it: its picture shows the empty grid.
    Drag(w, QPoint(40, 40), QPoint(40, 40), true);
    EXPECT_EQ(w->Regions[0], TPanelRect{});
    EXPECT_EQ(w->ImageSelect[0]->Picture(), Panels->HistogramPlaceholder);

    // The norm switched off meanwhile: the region's yellow curve alone and a norm sum of 0.
    p->ToggleNormComparison();
    ASSERT_FALSE(p->NormComparison);
    Drag(w, QPoint(80, 80), QPoint(200, 200), true);
    EXPECT_EQ(w->RegionNormHistograms[0], LayerHistogram{});
    EXPECT_GT(CountColour(w->ImageSelect[0]->Picture(), 0xFFFF00), 50);
    EXPECT_EQ(CountColour(w->ImageSelect[0]->Picture(), 0x008000), 0);

    // Off: narrow again, the picture with the selection alone.
    w->algbnSelect6Click();
    EXPECT_FALSE(w->SixRegionMode);
    EXPECT_EQ(w->width(), 310);
    EXPECT_EQ(w->albnClose->x(), 292);
    EXPECT_TRUE(w->algbnLC->isEnabled());
    EXPECT_EQ(w->imMeasuring->Picture(), Framed(p, 2, w->Selection, 0xFF0000));
}

TEST_F(HistogramRegions, PicturesOfTheWindow)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("PW.1", 1700230000));
    TfmHistogram *w = Open(p, 3);
    ASSERT_NE(w, nullptr);
    // The tools after a contrast change (own picture, glyph 6).
    w->OwnDisplaySettings = true;
    w->Display.ContrastLeft = 0.2;
    w->Display.ContrastRight = 0.8;
    w->RenderImage();
    Drag(w, QPoint(64, 64), QPoint(208, 200), false);
    w->algbnContrast->MouseOver = true;
    SavePicture(w, "histogram_window_tools.png");
    const QImage tools = w->grab().toImage();
    EXPECT_EQ(tools.size(), QSize(310, 553));
    EXPECT_EQ(w->algbnContrast->GlyphIndex, 6) << "hot: Tag";
    w->algbnContrast->MouseOver = false;

    // The layer chart with two regions.
    w->algbnLCClick();
    Drag(w, QPoint(80, 80), QPoint(136, 136), true);
    Drag(w, QPoint(160, 160), QPoint(224, 224), true);
    SavePicture(w, "histogram_window_chart.png");
    const QImage chart = w->grab().toImage().copy(21, 306, 288, 130);
    EXPECT_GT(CountColour(chart, 0x0000FF), 100);
    EXPECT_GT(CountColour(chart, 0xFF0000), 100);
    w->algbnLCClick();

    // Six regions against the norm.
    ProgramSettings->NormBase = Norm.path();
    p->NormList = std::make_shared<TNormaList>(p->Data, false);
    p->NormList->AssignFiles({NormFile("A.7", 1600000071, 0.0f), NormFile("B.7", 1600000072, 0.08f)});
    Host.NormFormAnswer = true;
    w->algbnSelect6Click();
    ASSERT_TRUE(w->SixRegionMode);
    const std::vector<std::pair<QPoint, QPoint>> drags = {{{64, 64}, {128, 128}}, {{160, 64}, {224, 128}},
                                                          {{64, 160}, {128, 224}}};
    for (const auto &[from, to] : drags)
        Drag(w, from, to, true);
    SavePicture(w, "histogram_window_six_regions.png");
    const QImage six = w->grab().toImage();
    EXPECT_EQ(six.size(), QSize(599, 638));
    EXPECT_GT(CountColour(six.copy(310, 19, 288, 100), 0xFFFF00), 30);
    EXPECT_GT(CountColour(six.copy(310, 19 + 103 * 2, 288, 100), 0x008000), 30);
}
