// The comparison of two measurements: selections on 144-pixel pictures and their texts, both regions'
// statistics against a float32 reference, empty regions, curves and discrepancy; the window over two panels
// (construction, selection with the mouse, the skip test, histogram windows opened from it, closing) and
// its picture.
#include "tests/measurement/panel_fixture.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

#include <cmath>

#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/comparestatistics.h"
#include "analysis/panelwindows.h"
#include "measurement/histogramdraw.h"
#include "platform/electrodemask.h"
#include "settings/ALControls.h"
#include "settings/texthelpers.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/pixels.h"

namespace {

// Checks the comparison of two measurements, first as plain calculation and then through the
// window. The logic tests turn a pixel rectangle into cells with CompareCells, the cells into
// statistics with CalcRegionStatistics, and two such results into texts and histogram pictures
// with UpdateComparison, while ReferenceOf works out the statistics a second time for exact
// comparison. The window tests reach the same results from panels: Open puts the pair into Panels,
// the window reads it, and mouse events change the selections. Panels, settings and window hooks
// are shared state; SetUp prepares them, and TearDown deletes the window before it closes the
// panels.
QString Text(int id, double v) { return FormatNumberedText(LoadText(id), {v}); }

// The statistics of a region as the rules state them, written out plainly: picture rows r0..r1 and columns
// c0..c1 (clamped to the grid), disc cells only, v = value + correction in float32, sums in float32 in
// row order, Min from 1 and Max from 0, bins only for 0 <= v <= 1.
struct Reference {
    int N = 0;
    float Mean = 0, Rmsd = 0, Min = 1.0f, Max = 0.0f;
    LayerHistogram Hist{};
};
// Columns come before rows in the arguments, and both ends are counted. The correction is added
// before anything else, so it shifts extremes and bins as well as the mean. With no cell in the
// disc the result keeps its starting values: count 0, Min 1, Max 0.
Reference ReferenceOf(const IZMER_DATA &d, int layer, int c0, int c1, int r0, int r1, float correction)
{
    Reference ref;
    float sum = 0;
    std::vector<float> values;
    // Limits outside the grid are cut, not refused: a first row of -1 becomes 0 and a last row of
    // 50 becomes 35.
    for (int r = std::max(r0, 0); r <= std::min(r1, 35); ++r)
        for (int c = std::max(c0, 0); c <= std::min(c1, 35); ++c) {
            // Two by two picture cells share one electrode cell: picture rows 4 and 5 both ask for
            // electrode row 2.
            if (!IsElectrodeCell(r / 2, c / 2))
                continue;
            // Layer rows are stored in the opposite order to the picture: picture row 0 is stored
            // row 35.
            const float v = d.LayerImages[layer][35 - r][c] + correction;
            values.push_back(v);
            ++ref.N;
            sum += v;
            if (v > ref.Max)
                ref.Max = v;
            if (v < ref.Min)
                ref.Min = v;
            // The bin is the value times 71, cut: 0.5 gives 35.5 and so bin 35, and only 1.0
            // reaches bin 71. The product is taken in double, so that float32 rounding cannot lift
            // a value into the next bin. Values outside 0..1 still count in N, the sum and the
            // extremes.
            if (v >= 0.0f && v <= 1.0f)
                ++ref.Hist[size_t(std::min(int(double(v) * 71.0), 71))];
        }
    // One value has no spread, as N - 1 would be 0. Mean stays 0 as well then, although N, Min,
    // Max and the bin are already filled.
    if (ref.N < 2)
        return ref;
    ref.Mean = sum / float(ref.N);
    // The squares need the finished mean, hence a second pass over the stored values. Each
    // intermediate result goes into a float32 variable of its own, because the tests compare with
    // EXPECT_EQ: another order or width of the sums could change the last bits.
    float sq = 0;
    for (float v : values) {
        const float dv = v - ref.Mean;
        const float p = dv * dv;
        sq += p;
    }
    ref.Rmsd = std::sqrt(sq / float(ref.N - 1));
    return ref;
}

// Builds all layers from a rule for one cell. The index runs layer by layer and row by row: layer
// 1, row 2, column 3 is kLayerCells + 75.
MeasurementLayers Filled(const std::function<float(int layer, int row, int column)> &value)
{
    MeasurementLayers layers{};
    for (int l = 0; l < kLayerCount; ++l)
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 36; ++c)
                layers[size_t(l * kLayerCells + r * 36 + c)] = value(l, r, c);
    return layers;
}

// A whole picture ends at pixel 144, and 144 / 4 = 36, one past the last cell 35; the statistics
// cut it to the grid.
const CellRect kWholeGrid{0, 0, 36, 36};
const CellRect kCorner{0, 0, 1, 1}; // outside the disc

} // namespace

TEST(CompareLogic, PositionsCellsAndSelectionTexts)
{
    const struct {
        // A cell edge lies at every fourth pixel, and rounding goes down, not towards zero.
        // Integer division alone would put -3 at 0, into the first cell of the picture.
        int in, out;
    } floors[] = {{-3, -4}, {-4, -4}, {-5, -8}, {0, 0}, {3, 0}, {4, 4}, {143, 140}, {145, 144}};
    for (const auto &f : floors)
        EXPECT_EQ(FloorToCellEdge(f.in), f.out) << f.in;

    // In these texts 144 pixels stand for 12.2 cm, and Y counts from the bottom edge. Pixel 8 is 8
    // x 12.2 / 144 = 0.68, shown as 0.7; the lower edge at 20 is 124 pixels above the bottom,
    // which gives 10.5.
    const QString text = QStringLiteral("Allocation of the histogram 1: X=0.7, 1.7 Y=10.5, 11.5 (1.0, 1.0) cm");
    EXPECT_EQ(AllocationText(1, {8, 8, 20, 20}), text);
    EXPECT_EQ(AllocationText(2, {0, 0, 144, 144}),
              QStringLiteral("Allocation of the histogram 2: X=0.0, 12.2 Y=0.0, 12.2 (12.2, 12.2) cm"));

    const struct {
        TPanelRect rect;
        CellRect cells;
        // Expected when the rectangle has no width or no height; the cells are then those of the
        // whole grid.
        bool whole;
    } cells[] = {
        {{8, 8, 20, 20}, {2, 2, 5, 5}, false},      // both ends included
        {{20, 20, 8, 8}, {2, 2, 5, 5}, false},      // any corner order
        {{8, 40, 8, 100}, kWholeGrid, true},        // no width
        {{8, 40, 40, 40}, kWholeGrid, true},        // no height
        {{-4, -4, 8, 200}, {-1, -1, 2, 50}, false}, // not clamped here: the statistics clamp
        {{0, 0, 4, 4}, {0, 0, 1, 1}, false},
    };
    for (const auto &c : cells) {
        // Starts as the opposite of the expected flag, so that a call that never sets it fails.
        bool whole = !c.whole;
        const CellRect got = CompareCells(c.rect, &whole);
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(std::tie(got.FirstColumn, got.FirstRow, got.LastColumn, got.LastRow),
                  std::tie(c.cells.FirstColumn, c.cells.FirstRow, c.cells.LastColumn, c.cells.LastRow))
            << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << "," << c.rect.Bottom;
    }

    // The rubber band: ordered from the anchor, held within the picture.
    EXPECT_EQ(RubberBand({20, 20, 0, 0}, 8, 8), (TPanelRect{8, 8, 20, 20}));
    EXPECT_EQ(RubberBand({8, 8, 0, 0}, 20, 20), (TPanelRect{8, 8, 20, 20}));
    // The pointer at 200, -8 is held at 144, 0. In the next line it is the anchor that lies
    // outside, and it is held in the same way: -4 becomes 0 and 160 becomes 144.
    EXPECT_EQ(RubberBand({100, 100, 0, 0}, 200, -8), (TPanelRect{100, 0, 144, 100}));
    EXPECT_EQ(RubberBand({-4, 160, 0, 0}, 40, 40), (TPanelRect{0, 40, 40, 144}));
    EXPECT_EQ(OrderedRect({20, 8, 4, 40}), (TPanelRect{4, 8, 20, 40}));
}

TEST(CompareLogic, RegionStatisticsEqualAFloat32Reference)
{
    // Measurement 2 lies 0.9 lower: its low layers hold negative values, the high layers of measurement 1
    // values above 1.
    const IZMER_DATA d1 = MakeRecord("A.1", 1700000001, 0.0f), d2 = MakeRecord("B.1", 1700000002, -0.9f);
    // 0.25 is exact in float32 too, so turning it into a float for the reference loses nothing.
    const double correction = 0.25;
    const struct {
        TPanelRect rect;
        // The cells each rectangle should give, already cut to the grid. The second is drawn from
        // its lower right corner: columns 4 / 4 = 1 to 40 / 4 = 10, rows 12 / 4 = 3 to 100 / 4 =
        // 25. The fourth has no width and so stands for the whole grid.
        int c0, c1, r0, r1;
    } regions[] = {{{8, 8, 20, 20}, 2, 5, 2, 5},       {{40, 100, 4, 12}, 1, 10, 3, 25},
                   {{0, 0, 144, 144}, 0, 35, 0, 35},  {{60, 60, 60, 90}, 0, 35, 0, 35},
                   {{-4, 120, 200, 200}, 0, 35, 30, 35}};
    // One flag for each measurement, set when a layer has fewer binned values than cells. Without
    // such a layer the limits of the histogram would go untested.
    bool outOfRange[2] = {false, false};
    for (const auto &g : regions)
        for (const IZMER_DATA *d : {&d1, &d2}) {
            const RegionStatistics got = CalcRegionStatistics(LayersOf(*d), CompareCells(g.rect), correction);
            for (int k = 0; k < kLayerCount; ++k) {
                const Reference ref = ReferenceOf(*d, k, g.c0, g.c1, g.r0, g.r1, float(correction));
                const LayerStatistics &s = got.Layers[size_t(k)];
                SCOPED_TRACE(testing::Message() << "layer " << k << " region " << g.c0 << ".." << g.c1);
                EXPECT_EQ(s.Count, ref.N);
                // Validity belongs to the region, not to a layer: the disc cells are the same in
                // all layers, so each layer's count must agree with it. The first region lies
                // outside the disc and is the invalid case.
                EXPECT_EQ(got.Valid, ref.N >= 2);
                EXPECT_EQ(s.Mean, ref.Mean);
                EXPECT_EQ(s.RMSD, ref.Rmsd);
                EXPECT_EQ(s.Min, ref.Min);
                EXPECT_EQ(s.Max, ref.Max);
                EXPECT_EQ(s.Histogram, ref.Hist);
                int binned = 0;
                for (int32_t n : ref.Hist)
                    binned += n;
                if (binned < ref.N)
                    outOfRange[d == &d2] = true;
            }
        }
    EXPECT_TRUE(outOfRange[0] && outOfRange[1]) << "both fixtures hold values outside 0..1";

    // Values all above 1: Min 1.00 and no bin; all negative: Max 0.00.
    const RegionStatistics high = CalcRegionStatistics(Filled([](int, int, int) { return 1.5f; }), kWholeGrid, 0.0);
    const RegionStatistics low = CalcRegionStatistics(Filled([](int, int, int) { return -0.5f; }), kWholeGrid, 0.0);
    const ComparisonView v = UpdateComparison(high, low, {}, MakeHistogramPlaceholder(144, 60));
    EXPECT_EQ(v.First[0].Min, Text(803, 1.0));
    EXPECT_EQ(v.First[0].Max, Text(806, 1.5));
    EXPECT_EQ(v.First[0].Average, Text(802, 1.5));
    EXPECT_EQ(v.Second[0].Max, Text(806, 0.0));
    EXPECT_EQ(v.Second[0].Min, Text(803, -0.5));
    // The region is valid and has a mean; only its bins are empty. That differs from a region
    // without cells, whose texts are all 0.00.
    EXPECT_EQ(LargestCount(high.Layers[0].Histogram), 0);
    EXPECT_EQ(v.Histograms[0], MakeHistogramPlaceholder(144, 60)) << "both histograms empty: the background only";
}

// The extremum names the fullest bin only when no other bin is as full. A tie, here between bin 35
// (0.5) and bin 21 (0.3), gives 0.00.
TEST(CompareLogic, ExtremumOfTheOnlyFullestBin)
{
    // Even columns 0.5, odd columns 0.3: every disc row holds as many of each, so two bins share the top.
    const RegionStatistics tie =
        CalcRegionStatistics(Filled([](int, int, int c) { return c % 2 ? 0.3f : 0.5f; }), kWholeGrid, 0.0);
    const RegionStatistics top = CalcRegionStatistics(Filled([](int, int, int) { return 1.0f; }), kWholeGrid, 0.0);
    // The odd cell at row 18, column 18 puts a single count into another bin and must not move the
    // extremum. In the second layer its 0.2 is the common value anyway.
    const RegionStatistics mostly = CalcRegionStatistics(
        Filled([](int l, int r, int c) { return r == 18 && c == 18 ? 0.2f : 0.1f * float(l + 1); }), kWholeGrid, 0.0);
    const ComparisonView v = UpdateComparison(tie, top, {}, MakeHistogramPlaceholder(144, 60));
    EXPECT_EQ(v.First[0].Extremum, QStringLiteral("Extremum = 0.00"));
    EXPECT_EQ(v.Second[0].Extremum, QStringLiteral("Extremum = 1.00")) << "bin 71 alone";
    const ComparisonView m = UpdateComparison(mostly, mostly, {}, MakeHistogramPlaceholder(144, 60));
    // Layer k holds 0.1 (k + 1) almost everywhere: its bin is the value times 71, cut (7, 14, 21, 28, 35, 42,
    // 49), and the extremum shows the bin's own value, bin / 71 (0.0986, 0.197, 0.296, 0.394, ...).
    const char *const extrema[kLayerCount] = {"Extremum = 0.10", "Extremum = 0.20", "Extremum = 0.30",
                                              "Extremum = 0.39", "Extremum = 0.49", "Extremum = 0.59",
                                              "Extremum = 0.69"};
    for (int k = 0; k < kLayerCount; ++k)
        EXPECT_EQ(m.First[size_t(k)].Extremum, QString::fromLatin1(extrema[k])) << k;
}

// Each measurement is handled by itself: an empty region takes away its own texts and curve and
// leaves the other's alone. The discrepancy needs both, so it falls to 0.00% as soon as one is
// empty.
TEST(CompareLogic, AnEmptyRegionClearsOnlyItsOwnMeasurement)
{
    const QImage background = MakeHistogramPlaceholder(144, 60);
    // Every layer within 0..1, so that every layer has curves.
    const MeasurementLayers a = LayersOf(MakeRecord("A.1", 1700000001, -0.3f)),
                            b = LayersOf(MakeRecord("B.1", 1700000002, -0.2f));
    const RegionStatistics emptyA = CalcRegionStatistics(a, kCorner, 0.0);
    const RegionStatistics emptyB = CalcRegionStatistics(b, kCorner, 0.0);
    const RegionStatistics fullA = CalcRegionStatistics(a, kWholeGrid, 0.0);
    const RegionStatistics fullB = CalcRegionStatistics(b, kWholeGrid, 0.0);
    ASSERT_FALSE(emptyA.Valid);
    ASSERT_TRUE(fullA.Valid);
    const StatisticsTexts zero = ZeroStatisticsTexts();
    const auto same = [](const StatisticsTexts &x, const StatisticsTexts &y) {
        return std::tie(x.Average, x.RMSD, x.Min, x.Max, x.Extremum) ==
               std::tie(y.Average, y.RMSD, y.Min, y.Max, y.Extremum);
    };
    const QString noDiscrepancy = QStringLiteral("Dist. discr.=0.00%");

    // Both regions outside the disc: every label 0.00, the extremum too; empty grids.
    const ComparisonView none = UpdateComparison(emptyA, emptyB, {}, background);
    for (int k = 0; k < kLayerCount; ++k) {
        EXPECT_TRUE(same(none.First[size_t(k)], zero));
        EXPECT_TRUE(same(none.Second[size_t(k)], zero));
        EXPECT_EQ(none.Discrepancy[size_t(k)], noDiscrepancy);
        EXPECT_EQ(none.Histograms[size_t(k)], background);
    }
    // One region empty: its labels 0.00 and no curve; the other's statistics and curve alone.
    const struct {
        const RegionStatistics &first, &second;
        // Curve colours: yellow (0xFFFF00) belongs to measurement 1, blue (0x0000FF) to
        // measurement 2.
        uint32_t shown, absent;
    } halves[] = {{emptyA, fullB, 0x0000FF, 0xFFFF00}, {fullA, emptyB, 0xFFFF00, 0x0000FF}};
    for (const auto &h : halves) {
        const ComparisonView v = UpdateComparison(h.first, h.second, {}, background);
        for (int k = 0; k < kLayerCount; ++k) {
            const RegionStatistics &valid = h.first.Valid ? h.first : h.second;
            const LayerStatistics &s = valid.Layers[size_t(k)];
            // Built from the region's own numbers, so this checks that they reach the labels of
            // the right side. Whether the numbers are right is the reference test's business.
            const StatisticsTexts expected = StatisticsTextsOf(s.Mean, s.RMSD, s.Min, s.Max, ExtremumValue(s.Extremum));
            EXPECT_TRUE(same(h.first.Valid ? v.First[size_t(k)] : v.Second[size_t(k)], expected));
            EXPECT_TRUE(same(h.first.Valid ? v.Second[size_t(k)] : v.First[size_t(k)], zero));
            EXPECT_EQ(v.Discrepancy[size_t(k)], noDiscrepancy);
            // The threshold asks for a real line, not a few stray pixels, while the absent colour
            // may not appear even once.
            EXPECT_GT(CountColour(v.Histograms[size_t(k)], h.shown), 20) << k;
            EXPECT_EQ(CountColour(v.Histograms[size_t(k)], h.absent), 0) << k;
        }
    }
}

// The discrepancy is worked out from the raw counts, so smoothing may change the drawn curves but
// not the number.
TEST(CompareLogic, GraphTypeChangesTheCurvesNotTheDiscrepancy)
{
    const QImage background = MakeHistogramPlaceholder(144, 60);
    // Cells 8 to 28 in both directions; measurement 2 below takes columns 4 to 32 and rows 10 to
    // 25. Regions and values both differ, so that each layer has a discrepancy above 0.
    const RegionStatistics a =
        CalcRegionStatistics(LayersOf(MakeRecord("A.1", 1700000001, -0.3f)), CompareCells({32, 32, 112, 112}), 0.0);
    const RegionStatistics b =
        CalcRegionStatistics(LayersOf(MakeRecord("B.1", 1700000002, -0.22f)), CompareCells({16, 40, 128, 100}), 0.0);
    const ComparisonView raw = UpdateComparison(a, b, CurveStyle{false, 5}, background);
    const ComparisonView smooth = UpdateComparison(a, b, CurveStyle{true, 5}, background);
    for (int k = 0; k < kLayerCount; ++k) {
        const size_t i = size_t(k);
        const double d = HistDiscrepancy(a.Layers[i].Histogram, b.Layers[i].Histogram);
        EXPECT_GT(d, 0.0);
        // HistDiscrepancy gives a fraction and the label shows percent, hence the factor 100.
        EXPECT_EQ(raw.Discrepancy[i], FormatNumberedText(LoadText(1701), {100.0 * d}));
        EXPECT_EQ(smooth.Discrepancy[i], raw.Discrepancy[i]);
        EXPECT_NE(raw.Histograms[i], smooth.Histograms[i]) << k;
        for (const ComparisonView *v : {&raw, &smooth}) {
            EXPECT_GT(CountColour(v->Histograms[i], 0xFFFF00), 20) << "measurement 1 yellow, layer " << k;
            EXPECT_GT(CountColour(v->Histograms[i], 0x0000FF), 20) << "measurement 2 blue, layer " << k;
        }
        // One scale for both: the curve with the higher top reaches row 2 of the 60-pixel picture.
        QImage expected = background.copy();
        DrawHistogramCurves(expected, a.Layers[i].Histogram, Qt::yellow, &b.Layers[i].Histogram, Qt::blue, {false, 5});
        EXPECT_EQ(raw.Histograms[i], expected);
    }
}

// ---- the window

namespace {

// Puts the compare window over panels opened from measurement files. The window's calls to the
// main program go through hooks, which are turned here into a flag and two counters, so that a
// test can see comparison mode, printing and the band list without a main program.
class CompareWindow : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        CProgramSettings &st = *ProgramSettings;
        // Taken before the changes below, so that tests may set these three freely. The order must
        // match the std::tie in TearDown.
        Saved = {st.ConductivityCorrection, st.HistogramGraphType, st.InterpolationCoefficient};
        st.ConductivityCorrection = 0.0;
        st.HistogramGraphType = false;
        st.InterpolationCoefficient = 3;
        Main.setGeometry(100, 50, 1000, 700);
        Host.Main = &Main;
        // The hooks are global and capture this fixture, so they must not outlive it; TearDown
        // empties them.
        TCompareWindowHooks &h = CompareWindowHooks();
        h.SetComparing = [this](bool c) { Comparing = c; };
        h.Print = [this] { ++Prints; };
        h.ShowBandList = [this] { ++BandListShown; };
    }
    // The window is deleted while its panels still exist; when a test has closed it already, the
    // pointer is null and the delete does nothing. Posted deletions are then carried out here, so
    // that none is left for the next test. The hooks are emptied only after that, so that a
    // closing that calls them still finds them set.
    void TearDown() override
    {
        delete fmCompareIzmer.data();
        Panels->CloseAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CompareWindowHooks() = {};
        CProgramSettings &st = *ProgramSettings;
        std::tie(st.ConductivityCorrection, st.HistogramGraphType, st.InterpolationCoefficient) = Saved;
        PanelTest::TearDown();
    }
    // The record goes to a file first, and the panel is built from that path. The caller does not
    // delete the panel; closing it is left to Panels.
    TIzmerPanel *OpenPanel(const IZMER_DATA &d) { return new TIzmerPanel(WriteFile(d), List.get(), 0); }
    // Two panels compared, the window open.
    TfmCompareIzmer *Open(TIzmerPanel *first, TIzmerPanel *second)
    {
        // The pair has to be in place before the call: OpenCompareWindow takes no arguments and
        // finds both panels here.
        Panels->FirstComparedPanel = first;
        Panels->SecondComparedPanel = second;
        return OpenCompareWindow();
    }
    // Keeps the two records in D1 and D2, so that a test can work out its reference from the data
    // behind the panels.
    TfmCompareIzmer *OpenPair()
    {
        D1 = MakeRecord("A.1", 1700000001, -0.2f);
        D2 = MakeRecord("B.1", 1700000002, -0.3f);
        P1 = OpenPanel(D1);
        P2 = OpenPanel(D2);
        return Open(P1, P2);
    }
    // sendEvent returns after the handlers have run, so a test can check at once. As Qt reports
    // them, a move names no button but lists the held one, and a release names its button but
    // lists none as held.
    static void Mouse(TImageBox *im, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent e(type, at, im->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                      type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button),
                      Qt::NoModifier);
        QApplication::sendEvent(im, &e);
    }
    // One move straight to the end point, so the frame is drawn once before the release.
    static void Drag(TImageBox *im, QPointF from, QPointF to)
    {
        Mouse(im, QEvent::MouseButtonPress, from);
        Mouse(im, QEvent::MouseMove, to);
        Mouse(im, QEvent::MouseButtonRelease, to);
    }
    // Only the double-click event is sent, without the press and release that come with a real
    // one, so no drag begins and the selection stays.
    static void DoubleClick(TImageBox *im)
    {
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(70, 70), im->mapToGlobal(QPointF(70, 70)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(im, &e);
    }
    // Keeps the order in which the windows were opened: index 1 is the second one. A widget of
    // another class would come out as null.
    QList<TfmHistogram *> HistogramWindows() const
    {
        QList<TfmHistogram *> out;
        for (QWidget *w : Panels->HistogramWindows)
            out << qobject_cast<TfmHistogram *>(w);
        return out;
    }

    QWidget Main;
    IZMER_DATA D1, D2;
    TIzmerPanel *P1 = nullptr, *P2 = nullptr;
    bool Comparing = false;
    int Prints = 0, BandListShown = 0;
    std::tuple<double, bool, int> Saved;
};

} // namespace

TEST_F(CompareWindow, ConstructorTakesThePairAndEntersComparisonMode)
{
    TIzmerPanel *p1 = OpenPanel(MakeRecord("A.1", 1700000001));
    TIzmerPanel *p2 = OpenPanel(MakeRecord("B.1", 1700000002, 0.1f));
    // The second panel shows 288-pixel pictures with a selection of its own; the first shows grey.
    p2->ImageSize = 288;
    // These are pixels of the 288-pixel picture, as SelectionAt144 is false. The window works on
    // 144 pixels, so it has to show 8, 12, 52, 100.
    p2->Selection = {16, 24, 104, 200};
    p2->SelectionAt144 = false;
    p1->ColorScale = false;
    for (TIzmerPanel *p : {p1, p2}) {
        // The text has to be replaced by the measurement's label, while the Tag of 1 must still be
        // there after opening.
        p->lIzmerenie->setText(QStringLiteral("picked"));
        p->lIzmerenie->setProperty("Tag", 1);
    }
    // Counted before the window opens, as the panels above may have had the mode applied already.
    const int modes = Host.ApplyModeCalls;
    QPointer<TfmCompareIzmer> w = Open(p1, p2);
    ASSERT_TRUE(w);
    EXPECT_EQ(fmCompareIzmer, w.data());
    EXPECT_TRUE(w->isVisible());
    // Seven pictures of 144 pixels make 1008, and 2 pixels on each side give 1012.
    EXPECT_EQ(w->size(), QSize(1012, 683));
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Half of 1012 x 683, with the odd pixel cut: 506 and 341.
    EXPECT_EQ(w->pos(), screen->availableGeometry().center() - QPoint(506, 341)) << "centred on the screen";
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->property("HelpContext").toInt(), 3004);
    EXPECT_TRUE(Comparing) << "ComparingMeasurements set";
    EXPECT_GT(Host.ApplyModeCalls, modes) << "the main window's mode applied";

    const char *const captions[] = {"# 1 (4 mm)",   "# 2 (11 mm)", "# 3 (18 mm)", "# 4 (25 mm)",
                                    "# 5 (32 mm)", "# 6 (39 mm)", "# 7 (46 mm)"};
    // The arrays hold measurement 1 at 0 to 6 and measurement 2 at 7 to 13. Object names count
    // both numbers from 1, so index 10 is imIzmer24, while Tag is the layer from 0 to 6 for
    // measurement 2 as well.
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(w->lLayer[size_t(k)]->text(), QLatin1String(captions[k]));
        EXPECT_EQ(w->lLayer[size_t(k + 7)]->text(), QLatin1String(captions[k]));
        EXPECT_EQ(w->lLayer[size_t(k)]->objectName(), QStringLiteral("lLayer%1_1").arg(k + 1));
        EXPECT_EQ(w->imIzmer[size_t(k)]->objectName(), QStringLiteral("imIzmer1%1").arg(k + 1));
        EXPECT_EQ(w->imIzmer[size_t(k + 7)]->objectName(), QStringLiteral("imIzmer2%1").arg(k + 1));
        EXPECT_EQ(w->imIzmer[size_t(k)]->geometry(), QRect(2 + 144 * k, 35, 144, 144));
        EXPECT_EQ(w->imIzmer[size_t(k + 7)]->geometry(), QRect(2 + 144 * k, 512, 144, 144));
        EXPECT_EQ(w->imHistogramm[size_t(k)]->geometry(), QRect(2 + 144 * k, 179, 144, 60));
        EXPECT_EQ(w->imIzmer[size_t(k + 7)]->Tag, k);
    }
    EXPECT_EQ(w->lAverag[3]->objectName(), QStringLiteral("lAverag14"));
    // Index 9 is 7 + 2: measurement 2, third layer, hence 23. The positions below follow the same
    // grid, each layer 144 pixels to the right of the one before.
    EXPECT_EQ(w->lRMSD[9]->objectName(), QStringLiteral("lRMSD23"));
    EXPECT_EQ(w->lExtremum[13]->geometry().topLeft(), QPoint(871, 459));
    EXPECT_EQ(w->lMin[0]->geometry().topLeft(), QPoint(8, 305));
    EXPECT_EQ(w->lKritSogl[6]->objectName(), QStringLiteral("lKritSogl7"));
    EXPECT_EQ(w->lKritSogl[6]->geometry().topLeft(), QPoint(871, 361));
    EXPECT_EQ(w->lHist1->text(), QStringLiteral("Measurement 1"));
    EXPECT_EQ(w->lHist2->text(), QStringLiteral("Measurement 2"));
    EXPECT_EQ(w->albnPrint->text(), QStringLiteral("PRINT"));
    EXPECT_EQ(w->albnPrint->geometry(), QRect(912, 657, 98, 24));
    EXPECT_EQ(w->albnClose->toolTip(), QStringLiteral("Close"));
    EXPECT_EQ(w->albnClose->geometry(), QRect(994, 1, 17, 16));
    EXPECT_EQ(w->lDescription1->text(), p1->lDescription->text());
    EXPECT_EQ(w->lDescription2->text(), p2->lDescription->text());
    EXPECT_FALSE(w->lDescription1->text().isEmpty());
    // The bands compared carry their labels, steady, while the comparison is open.
    EXPECT_EQ(p1->lIzmerenie->text(), QStringLiteral("Measurement 1"));
    EXPECT_EQ(p2->lIzmerenie->text(), QStringLiteral("Measurement 2"));
    for (TIzmerPanel *p : {p1, p2})
        EXPECT_EQ(p->lIzmerenie->property("Tag").toInt(), 1);
    // The 288-pixel selection halved; the 144-pixel one (the whole picture) as it is.
    EXPECT_EQ(w->SelectRect2, (TPanelRect{8, 12, 52, 100}));
    EXPECT_EQ(w->SelectRect1, (TPanelRect{0, 0, 144, 144}));
    EXPECT_EQ(w->lSelect2->text(), AllocationText(2, {8, 12, 52, 100}));
    // Opening sets two selections but computes once.
    EXPECT_EQ(w->Computations, 1);
    // The thumbnails framed: grey pictures in white, colour pictures in red, the inside as the panel's.
    for (int k = 0; k < 7; ++k) {
        const QImage a = w->imIzmer[size_t(k)]->Picture(), b = w->imIzmer[size_t(k + 7)]->Picture();
        // Brought to one format first, since QImage treats pictures of different formats as
        // unequal even when the colours agree.
        const QImage ta = p1->Images.LayerBitmaps144[size_t(k)].convertToFormat(QImage::Format_RGB32);
        const QImage tb = p2->Images.LayerBitmaps144[size_t(k)].convertToFormat(QImage::Format_RGB32);
        // The frame may take the outermost pixels only: columns and rows 1 to 142 must be the
        // panel's own.
        EXPECT_EQ(a.copy(1, 1, 142, 142), ta.copy(1, 1, 142, 142)) << k;
        EXPECT_EQ(At(a, 0, 70), 0xFFFFFFu);
        EXPECT_EQ(At(b, 8, 40), 0xFF0000u);
        EXPECT_EQ(At(b, 51, 99), 0xFF0000u);
        EXPECT_EQ(At(b, 30, 50), At(tb, 30, 50));
        EXPECT_EQ(At(b, 52, 50), At(tb, 52, 50)) << "the frame's right edge is column 51";
    }
}

TEST_F(CompareWindow, SelectionOnOneMeasurementFramesItsSevenPictures)
{
    TfmCompareIzmer *w = OpenPair();
    ASSERT_TRUE(w);
    P2->ColorScale = false; // the panels' look as the window took it stays
    const QImage before2 = w->imIzmer[9]->Picture();

    // A press left of the picture floors towards minus infinity.
    Mouse(w->imIzmer[2], QEvent::MouseButtonPress, QPointF(-3, 7));
    EXPECT_EQ(w->SelectRect1.Left, -4);
    EXPECT_EQ(w->SelectRect1.Top, 4);
    // The point floors to 200, -12, and the band from -4, 4 is held within the picture as 0, 0,
    // 144, 4. Its four sides are therefore columns 0 and 143 and rows 0 and 3.
    Mouse(w->imIzmer[2], QEvent::MouseMove, QPointF(201, -9));
    for (int k = 0; k < 7; ++k) {
        const QImage im = w->imIzmer[size_t(k)]->Picture();
        EXPECT_EQ(At(im, 0, 2), 0xFF0000u) << "clamped to the picture, layer " << k;
        EXPECT_EQ(At(im, 143, 2), 0xFF0000u) << k;
        EXPECT_EQ(At(im, 70, 0), 0xFF0000u) << k;
        EXPECT_EQ(At(im, 70, 3), 0xFF0000u) << k;
    }
    EXPECT_EQ(w->imIzmer[9]->Picture(), before2) << "measurement 2 untouched";
    EXPECT_EQ(w->lSelect1->text(), AllocationText(1, {0, 0, 144, 4}));
    Mouse(w->imIzmer[2], QEvent::MouseButtonRelease, QPointF(201, -9));
    // The stored rectangle is neither ordered nor clamped: its top, 4, lies below its bottom, -12.
    // Code that uses it has to order it first, as CompareCells does.
    EXPECT_EQ(w->SelectRect1, (TPanelRect{-4, 4, 200, -12})) << "stored as pressed and released";

    // Both drag directions give the same frame and text; columns 2..5 counted.
    QString texts[2];
    QImage pictures[2];
    // The second drag floors to 20, 20 and 8, 8, which is the first rectangle from its other
    // corner.
    const std::pair<QPointF, QPointF> drags[] = {{{8, 8}, {20, 20}}, {{21.5, 22}, {9, 11}}};
    for (int i = 0; i < 2; ++i) {
        // Drawn on the sixth layer and read back from the first, so the frame must have reached
        // the other pictures of measurement 2.
        Drag(w->imIzmer[12], drags[i].first, drags[i].second);
        texts[i] = w->lSelect2->text();
        pictures[i] = w->imIzmer[7]->Picture();
    }
    EXPECT_EQ(texts[0], QStringLiteral("Allocation of the histogram 2: X=0.7, 1.7 Y=10.5, 11.5 (1.0, 1.0) cm"));
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(pictures[1], pictures[0]);
    EXPECT_EQ(At(pictures[0], 8, 12), 0xFF0000u);
    // Makes sure that the 0.00 expected next comes from a region without electrodes and not from
    // values that happen to average zero.
    EXPECT_EQ(ReferenceOf(D2, 0, 2, 5, 2, 5, 0.0f).N, 0) << "that corner lies outside the disc";
    EXPECT_EQ(w->lAverag[7]->text(), QStringLiteral("Mean = 0.00"));

    // A click takes the whole picture.
    const int before = w->Computations;
    // 50 and 51 both floor to 48, so the rectangle has no width and no height and counts as a
    // click.
    Drag(w->imIzmer[4], {50, 50}, {51, 50});
    EXPECT_EQ(w->SelectRect1, (TPanelRect{0, 0, 144, 144}));
    EXPECT_EQ(w->lSelect1->text(),
              QStringLiteral("Allocation of the histogram 1: X=0.0, 12.2 Y=0.0, 12.2 (12.2, 12.2) cm"));
    EXPECT_EQ(w->Computations, before + 1);
    EXPECT_EQ(At(w->imIzmer[4]->Picture(), 143, 143), 0xFF0000u);

    // Other buttons do nothing.
    Mouse(w->imIzmer[4], QEvent::MouseButtonPress, {20, 20}, Qt::RightButton);
    Mouse(w->imIzmer[4], QEvent::MouseButtonRelease, {60, 60}, Qt::RightButton);
    // Still the whole picture from the click; a right drag that was taken would have left 20, 20,
    // 60, 60.
    EXPECT_EQ(w->SelectRect1, (TPanelRect{0, 0, 144, 144}));
}

TEST_F(CompareWindow, GreyPicturesAreFramedInWhite)
{
    TIzmerPanel *p1 = OpenPanel(MakeRecord("A.1", 1700000001));
    TIzmerPanel *p2 = OpenPanel(MakeRecord("B.1", 1700000002));
    // Set before the window opens, because the window takes over each panel's look at that moment.
    p2->ColorScale = false;
    TfmCompareIzmer *w = Open(p1, p2);
    ASSERT_TRUE(w);
    Drag(w->imIzmer[8], {40, 40}, {100, 100});
    Drag(w->imIzmer[1], {40, 40}, {100, 100});
    // Column 40 is the frame's left edge. It was drawn on the second layer and is read on the
    // seventh, and each measurement keeps its own frame colour.
    EXPECT_EQ(At(w->imIzmer[13]->Picture(), 40, 70), 0xFFFFFFu);
    EXPECT_EQ(At(w->imIzmer[6]->Picture(), 40, 70), 0xFF0000u);
}

TEST_F(CompareWindow, StatisticsComeFromTheRecordsNotTheFiles)
{
    ScriptedMessages boxes;
    // Not zero, so that statistics that left the correction out would show other texts.
    ProgramSettings->ConductivityCorrection = 0.25;
    TfmCompareIzmer *w = OpenPair();
    ASSERT_TRUE(w);
    // Cells 32 / 4 = 8 to 100 / 4 = 25 across and 24 / 4 = 6 to 120 / 4 = 30 down. The second drag
    // runs from right to left and gives columns 10 to 30 and rows 4 to 24. These are the limits
    // handed to ReferenceOf below.
    Drag(w->imIzmer[0], {32, 24}, {100, 120});
    Drag(w->imIzmer[7], {120, 16}, {40, 96});
    // Compares each label with the records D1 and D2 in memory. It runs three times: after the
    // drags, after measurement 2's file was rewritten with other values, and after that file was
    // removed.
    const auto check = [&] {
        for (int k = 0; k < 7; ++k) {
            for (int m = 0; m < 2; ++m) {
                const Reference r =
                    m == 0 ? ReferenceOf(D1, k, 8, 25, 6, 30, 0.25f) : ReferenceOf(D2, k, 10, 30, 4, 24, 0.25f);
                const size_t i = size_t(k + 7 * m);
                EXPECT_EQ(w->lAverag[i]->text(), Text(802, r.Mean)) << k << "," << m;
                EXPECT_EQ(w->lRMSD[i]->text(), Text(805, r.Rmsd));
                EXPECT_EQ(w->lMin[i]->text(), Text(803, r.Min));
                EXPECT_EQ(w->lMax[i]->text(), Text(806, r.Max));
                EXPECT_EQ(w->lExtremum[i]->text(), Text(804, ExtremumValue(HistogramExtremum(r.Hist))));
            }
            const Reference a = ReferenceOf(D1, k, 8, 25, 6, 30, 0.25f), b = ReferenceOf(D2, k, 10, 30, 4, 24, 0.25f);
            EXPECT_EQ(w->lKritSogl[size_t(k)]->text(), Text(1701, 100.0 * HistDiscrepancy(a.Hist, b.Hist)));
            EXPECT_EQ(w->RegionHist1[size_t(k)], a.Hist);
        }
    };
    check();
    // Measurement 2's file changes on disk (or goes): nothing shown changes.
    WriteMeasurementFile(P2->FilePath, MakeRecord("B.1", 1700000002, 0.4f), nullptr, nullptr);
    // The argument forces the computation. The selections have not changed, so without it the old
    // texts would simply stay and the check would prove nothing.
    w->UpdateComparison(true);
    check();
    QFile::remove(P2->FilePath);
    w->UpdateComparison(true);
    check();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(CompareWindow, AnUnsavedNewMeasurementComparesWithoutAMessage)
{
    ScriptedMessages boxes;
    TIzmerPanel *p1 = OpenPanel(MakeRecord("A.1", 1700000001));
    const IZMER_DATA fresh = MakeRecord("A.1", 1700000009, 0.2f);
    Panels->AddNewMeasurement(fresh);
    ASSERT_EQ(Panels->PanelList.size(), 2);
    TIzmerPanel *p2 = Panels->PanelList[1];
    // The case needs a measurement that exists only in memory; with a file on disk, a window that
    // read the file would pass too.
    ASSERT_FALSE(QFile::exists(p2->FilePath)) << p2->FilePath.toStdString();
    TfmCompareIzmer *w = Open(p1, p2);
    ASSERT_TRUE(w);
    // Nothing was selected, so the whole picture counts. Index 10 in the labels is 7 + 3, the same
    // layer of measurement 2.
    const Reference r = ReferenceOf(fresh, 3, 0, 35, 0, 35, 0.0f);
    EXPECT_EQ(w->lAverag[10]->text(), Text(802, r.Mean));
    EXPECT_EQ(w->lMax[10]->text(), Text(806, r.Max));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(CompareWindow, UnchangedSelectionsRecomputeNothingAndTheCursorComesBack)
{
    ProgramSettings->HistogramGraphType = true;
    TfmCompareIzmer *w = OpenPair();
    ASSERT_TRUE(w);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Drag(w->imIzmer[0], {32, 32}, {100, 100});
    // One computation for opening and one for the release; the move between them only draws the
    // frame.
    EXPECT_EQ(w->Computations, 2);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(w->imIzmer[0]->cursor().shape(), Qt::ArrowCursor);
    // The same rectangle again, and the same from the other corner: the skip test holds.
    const QString text = w->lAverag[0]->text();
    // A marker that a new computation would overwrite, so the test sees that the labels were left
    // alone and need not trust the counter only.
    w->lAverag[0]->setText(QStringLiteral("kept"));
    // The same points on another layer's picture of measurement 1 give the same stored rectangle,
    // so nothing is left to compute.
    Drag(w->imIzmer[3], {32, 32}, {100, 100});
    EXPECT_EQ(w->Computations, 2);
    EXPECT_EQ(w->lAverag[0]->text(), QStringLiteral("kept"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    w->UpdateComparison(true);
    EXPECT_EQ(w->Computations, 3);
    EXPECT_EQ(w->lAverag[0]->text(), text);
    // A region outside the disc: the window shows zeros and the other measurement's curve alone.
    Drag(w->imIzmer[1], {0, 0}, {8, 8});
    EXPECT_EQ(w->lExtremum[0]->text(), QStringLiteral("Extremum = 0.00"));
    EXPECT_EQ(w->lAverag[6]->text(), QStringLiteral("Mean = 0.00"));
    EXPECT_EQ(w->lKritSogl[6]->text(), QStringLiteral("Dist. discr.=0.00%"));
    // Yellow was measurement 1's curve and goes with its region, while blue for measurement 2
    // stays.
    EXPECT_EQ(CountColour(w->imHistogramm[2]->Picture(), 0xFFFF00), 0);
    EXPECT_GT(CountColour(w->imHistogramm[2]->Picture(), 0x0000FF), 20);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CompareWindow, DoubleClickOpensRaisesAndStaggersHistogramWindows)
{
    TfmCompareIzmer *w = OpenPair();
    ASSERT_TRUE(w);
    DoubleClick(w->imIzmer[9]);
    ASSERT_EQ(HistogramWindows().size(), 1);
    QPointer<TfmHistogram> a = HistogramWindows()[0];
    // Index 9 is 7 + 2, so the histogram belongs to the second panel and to layer 2, counted from
    // 0.
    EXPECT_EQ(a->Panel, P2);
    EXPECT_EQ(a->Layer, 2);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(a->pos(), Main.frameGeometry().center() - QPoint(a->width() / 2, a->height() / 2))
        << "centred on the main window";
    EXPECT_EQ(a->property("HelpContext").toInt(), 5006) << "the histogram window's help";
    DoubleClick(w->imIzmer[9]);
    EXPECT_EQ(HistogramWindows().size(), 1) << "a visible window of that layer is raised";
    DoubleClick(w->imIzmer[2]);
    ASSERT_EQ(HistogramWindows().size(), 2);
    TfmHistogram *b = HistogramWindows()[1];
    EXPECT_EQ(b->Panel, P1);
    EXPECT_EQ(b->Layer, 2);
    // The centred place is taken by the first window, so the second moves on by 20 pixels both
    // ways.
    EXPECT_EQ(b->pos(), a->pos() + QPoint(20, 20));
    // Sharing only the left edge is enough to move on.
    b->move(a->x() + 20, a->y() + 100);
    // The third window finds the centred place taken by a. At 20 further on it meets b's left
    // edge, although b stands 100 pixels below a, and so it ends at 40.
    DoubleClick(w->imIzmer[3]);
    ASSERT_EQ(HistogramWindows().size(), 3);
    EXPECT_EQ(HistogramWindows()[2]->pos(), a->pos() + QPoint(40, 40));
    // A hidden window of that layer does not count: a second one opens.
    a->hide();
    DoubleClick(w->imIzmer[9]);
    // Three from before and the new one: the hidden window stays in the list but is not raised in
    // place of opening another.
    EXPECT_EQ(HistogramWindows().size(), 4);
}

TEST_F(CompareWindow, ClosingLeavesComparisonModeAndTidiesHistogramWindows)
{
    // Both ways of closing must leave the same state behind. The window hidden during the pick
    // survives each turn, so the next one starts by closing all panels.
    for (const char *how : {"Esc", "x"}) {
        SCOPED_TRACE(how);
        Panels->CloseAll();
        // Carries out the deletions left by CloseAll, so that the count of three below holds only
        // this turn's windows.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TIzmerPanel *p1 = OpenPanel(MakeRecord("A.1", 1700000001));
        TIzmerPanel *p2 = OpenPanel(MakeRecord("B.1", 1700000002));
        // One window of the main view hidden during the pick, one shown.
        QPointer<TfmHistogram> hidden = ShowLayerHistogram(*Panels, p1, 0, QPoint(10, 10), nullptr);
        QPointer<TfmHistogram> shown = ShowLayerHistogram(*Panels, p2, 1, QPoint(10, 10), nullptr);
        hidden->hide();
        // The mark tells the closing that this window was hidden by the pick and is to be shown
        // again.
        hidden->setProperty("HiddenForPick", true);
        QPointer<TfmCompareIzmer> w = Open(p1, p2);
        ASSERT_TRUE(w);
        DoubleClick(w->imIzmer[4]);
        ASSERT_EQ(Panels->HistogramWindows.size(), 3);
        QPointer<QWidget> opened = Panels->HistogramWindows[2];
        // Reset after the window has opened, so that only the closing is counted.
        BandListShown = 0;
        if (QByteArray(how) == "Esc") {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(w, &esc);
        } else {
            w->albnClose->click();
        }
        EXPECT_FALSE(Comparing);
        // No event loop runs between these lines, so deferred deletions wait until they are sent
        // by hand.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());
        EXPECT_TRUE(fmCompareIzmer.isNull());
        EXPECT_FALSE(shown && shown->isVisible());
        // The histogram windows closed by the destruction go at the next turn of the event queue.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(BandListShown, 1);
        // With both pointers cleared, a later call cannot meet panels of a comparison that has
        // ended.
        EXPECT_EQ(Panels->FirstComparedPanel, nullptr);
        EXPECT_EQ(Panels->SecondComparedPanel, nullptr);
        EXPECT_TRUE(shown.isNull()) << "visible windows closed, the main view's too";
        EXPECT_TRUE(opened.isNull());
        ASSERT_FALSE(hidden.isNull()) << "a window hidden during the pick is not closed";
        EXPECT_TRUE(hidden->isVisible());
    }
}

TEST_F(CompareWindow, APanelThatGoesClosesTheWindowAndPrintReachesTheMainWindow)
{
    QPointer<TfmCompareIzmer> w = OpenPair();
    ASSERT_TRUE(w);
    w->albnPrint->click();
    EXPECT_EQ(Prints, 1);
    w->SetStayOnTop(false);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a visible window when its flags change, so SetStayOnTop has to show it again.
    EXPECT_TRUE(w->isVisible());
    w->SetStayOnTop(true);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    Panels->ClosePanel(P2);
    EXPECT_FALSE(w.isNull()) << "not inside the panel's closing";
    // The window closes from the event queue, after ClosePanel has returned. This call runs that
    // closing; the deletion it posts is sent by the next line.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    EXPECT_FALSE(Comparing);
}

// A missing panel on either side, or the same panel twice, gives null. Comparison mode must not
// have been entered on the way, and no window may be left behind.
TEST_F(CompareWindow, OnlyTwoOpenDifferentPanelsOpenTheWindow)
{
    TIzmerPanel *p1 = OpenPanel(MakeRecord("A.1", 1700000001));
    EXPECT_EQ(Open(p1, nullptr), nullptr);
    EXPECT_EQ(Open(p1, p1), nullptr);
    EXPECT_EQ(Open(nullptr, p1), nullptr);
    EXPECT_FALSE(Comparing);
    EXPECT_TRUE(fmCompareIzmer.isNull());
}

TEST_F(CompareWindow, PictureOfTwoMeasurementsWithARegionOnEach)
{
    ProgramSettings->HistogramGraphType = true;
    TfmCompareIzmer *w = OpenPair();
    ASSERT_TRUE(w);
    Drag(w->imIzmer[0], {24, 32}, {112, 108});
    Drag(w->imIzmer[7], {40, 20}, {120, 96});
    const QImage picture = w->grab().toImage();
    EXPECT_EQ(picture.size(), QSize(1012, 683));
    // The picture goes to the directory named by the environment variable, or to the temporary
    // directory when it is not set.
    const QString buildDir = qEnvironmentVariable("ZIRA_BUILD_DIR", QDir::tempPath());
    EXPECT_TRUE(picture.save(QDir(buildDir).filePath(QStringLiteral("compare_window.png"))));
    // Window coordinates: the first picture starts at 2, 35, its frame has the left edge at 24,
    // and row 60 lies between the frame's 32 and 108.
    EXPECT_EQ(At(picture, 2 + 24, 35 + 60), 0xFF0000u) << "measurement 1's frame";
    // One picture further right than the drag was made, so this also shows that the frame reached
    // the next layer.
    EXPECT_EQ(At(picture, 2 + 144 + 40, 512 + 60), 0xFF0000u) << "measurement 2's frame";
    const QImage histogram = picture.copy(2 + 144 * 3, 179, 144, 60);
    EXPECT_GT(CountColour(histogram, 0xFFFF00), 20);
    EXPECT_GT(CountColour(histogram, 0x0000FF), 20);
}
