// The layer histogram window over a real panel: construction, rendering (the panel's picture or its own),
// the pointer and selection readouts, the statistics of a dragged rectangle and its histogram.
#include "tests/measurement/panel_fixture.h"

#include <QAction>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>

#include "analysis/Ufmhistogram.h"
#include "analysis/histogramwindow.h"
#include "analysis/normalist.h"
#include "analysis/panelwindows.h"
#include "measurement/histogramdraw.h"
#include "settings/texthelpers.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/pixels.h"

namespace {

// Checks the histogram window by driving it as a user would and comparing its texts and pictures
// with results worked out apart from it. Each test but the first writes a record to a file, opens
// a panel on it and then a window on one layer. Mouse events go straight to the layer picture, and
// the window's fields are read directly afterwards. The window depends on the global
// ProgramSettings and on flags in Host, so the fixture pins four settings before each test and
// puts them back after closing the windows.
class HistogramForm : public PanelTest {
protected:
    void SetUp() override
    {
        // The base part runs first here and last in TearDown, so the saved values are those in
        // force once the base is ready.
        PanelTest::SetUp();
        SavedCorrection = ProgramSettings->ConductivityCorrection;
        SavedGraph = ProgramSettings->HistogramGraphType;
        SavedCoefficient = ProgramSettings->InterpolationCoefficient;
        SavedRelative = ProgramSettings->RelativeScale;
        // With no correction the window shows the record's own values. A test that wants one sets
        // it before opening its panel, so that the first statistics already include it.
        ProgramSettings->ConductivityCorrection = 0.0;
        ProgramSettings->HistogramGraphType = false;
        ProgramSettings->InterpolationCoefficient = 3;
        ProgramSettings->RelativeScale = false;
        Main.setGeometry(100, 50, 1000, 700);
    }
    void TearDown() override
    {
        // The windows go before the settings are restored, so they are closed under the values the
        // test ran with.
        Panels->CloseAll();
        ProgramSettings->ConductivityCorrection = SavedCorrection;
        ProgramSettings->HistogramGraphType = SavedGraph;
        ProgramSettings->InterpolationCoefficient = SavedCoefficient;
        ProgramSettings->RelativeScale = SavedRelative;
        PanelTest::TearDown();
    }

    TIzmerPanel *OpenPanel(const IZMER_DATA &d) { return new TIzmerPanel(WriteFile(d), List.get(), 0); }
    TfmHistogram *Open(TIzmerPanel *p, int layer) { return ShowLayerHistogram(*Panels, p, layer, std::nullopt, &Main); }

    // The point is in the coordinates of the layer picture, not of the window. sendEvent delivers
    // the event before it returns, so a test can read the result on the next line.
    static void Mouse(TfmHistogram *w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        // Qt reports the buttons still held, so a release has none. A move names no causing button
        // and carries the held one here; passing Qt::NoButton with a move therefore makes a plain
        // hover.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(at), w->imMeasuring->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QApplication::sendEvent(w->imMeasuring, &e);
    }
    static void Drag(TfmHistogram *w, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(w, QEvent::MouseButtonPress, from, button);
        Mouse(w, QEvent::MouseMove, (from + to) / 2, button);
        Mouse(w, QEvent::MouseMove, to, button);
        Mouse(w, QEvent::MouseButtonRelease, to, button);
    }

    // The statistics texts of the disc cells of a display-cell rectangle, summed in float32 in display-row
    // order, values plus the correction.
    static StatisticsTexts Reference(const TIzmerPanel *p, int layer, int c1, int r1, int c2, int r2, double corr)
    {
        std::vector<float> v;
        // Both ends are inclusive and cut to the 36 x 36 grid, so a caller may pass a rectangle
        // that runs past the picture: columns 25 to 50 become 25 to 35.
        for (int r = std::max(r1, 0); r <= std::min(r2, 35); ++r)
            for (int c = std::max(c1, 0); c <= std::min(c2, 35); ++c)
                if (IsDiscCell(r, c))
                    v.push_back(float(p->Data.LayerImages[layer][35 - r][c]) + float(corr));
        // The order of the loop matters, since float32 sums depend on it and the texts are
        // compared exactly. The minimum starts at 1 and the maximum at 0, which suits values
        // between 0 and 1. At least one disc cell is needed, because the mean divides by the
        // number of cells.
        float sum = 0, mn = 1, mx = 0;
        for (float x : v) {
            sum += x;
            mn = std::min(mn, x);
            mx = std::max(mx, x);
        }
        const float mean = sum / float(v.size());
        float sq = 0;
        for (float x : v)
            sq += (x - mean) * (x - mean);
        // The deviation divides by n - 1, so a single cell is given 0 instead of a division by
        // zero.
        const float rmsd = v.size() > 1 ? std::sqrt(sq / float(v.size() - 1)) : 0.0f;
        return StatisticsTextsOf(mean, rmsd, mn, mx, 0);
    }

    // A member of the fixture, so it is destroyed only after TearDown has closed the windows
    // opened with it.
    QWidget Main;
    double SavedCorrection = 0;
    bool SavedGraph = false;
    int SavedCoefficient = 3;
    bool SavedRelative = false;
};

} // namespace

TEST_F(HistogramForm, ConstructionAndTheFirstRendering)
{
    QPointer<TfmHistogram> w = new TfmHistogram;
    EXPECT_TRUE(Panels->HistogramWindows.contains(w.data()));
    EXPECT_EQ(w->width(), 310);
    EXPECT_EQ(w->height(), 553) << "no legend: the second block lies outside";
    EXPECT_EQ(w->lCoordinate->text(), QStringLiteral("Cursor: X=0.0 cm, Y=0.0 cm, G=0.00"));
    EXPECT_EQ(w->lSelect->text(), QStringLiteral("Hist.: X=0.0 12.2, Y=0.0 12.2 (12.2, 12.2) cm"));
    EXPECT_EQ(w->mnuitSaveBMP->text(), LoadText(504) + QStringLiteral(" BMP"));
    EXPECT_FALSE(w->mnuitSaveXLS->isVisible());
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    // 288 pixels are 36 cells of 8 pixels each; the selection tests rely on this.
    EXPECT_EQ(w->imMeasuring->geometry(), QRect(21, 18, 288, 288));
    EXPECT_EQ(w->imHistogram->Picture(), Panels->HistogramPlaceholder);
    EXPECT_EQ(w->Selection, (TPanelRect{0, 0, 288, 288}));
    EXPECT_FALSE(w->DisplayCache.has_value());
    EXPECT_FALSE(w->rzpl3D->isVisible());
    EXPECT_FALSE(w->plLC->isVisible());
    EXPECT_EQ(Host.ApplyModeCalls, 1) << "the constructor re-applies the main window's mode";

    // Every display value 0: the first rendering still draws.
    w->Display = LayerDisplayState{0, 0, 0, 0, false, false, false, false, false, 0};
    w->RenderImage();
    EXPECT_FALSE(w->imScale->Picture().isNull());
    ASSERT_TRUE(w->DisplayCache.has_value());
    delete w.data();
    EXPECT_FALSE(Panels->HistogramWindows.contains(w.data()));
}

TEST_F(HistogramForm, MirrorsThePanelOrRendersItsOwnPicture)
{
    IZMER_DATA d = MakeRecord("H.1", 1700001000);
    TIzmerPanel *p = OpenPanel(d);
    TfmHistogram *w = Open(p, 2);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->Display, p->DisplayState());
    // The layer's values are the window's own copy.
    EXPECT_EQ(w->LayerGrid, w->GridCopy.data());
    // The copy is flat, row after row with 36 columns, and keeps the record's row order: row 5,
    // column 7 is element 187.
    EXPECT_EQ(w->GridCopy[5 * 36 + 7], float(d.LayerImages[2][5][7]));

    // The panel's picture, framed red along the border (whole selection, colour scale).
    QImage expected = p->Images.LayerBitmaps288[2].convertToFormat(QImage::Format_RGB32);
    // The expected picture was converted to RGB32 because QImage equality also compares the
    // formats.
    FrameRectangle(expected, 0, 0, 288, 288, 0xFF0000);
    EXPECT_EQ(w->imMeasuring->Picture(), expected);

    // A second rendering without a change recomputes nothing, not even the statistics.
    w->lAverage->setText(QStringLiteral("marker"));
    // A redrawn bar would have another cache key, and recomputed statistics would overwrite the
    // marker text.
    const qint64 bar = w->imScale->Picture().cacheKey();
    w->RenderImage();
    EXPECT_EQ(w->lAverage->text(), QStringLiteral("marker"));
    EXPECT_EQ(w->imScale->Picture().cacheKey(), bar);

    // Own display values: its own 64-colour grey picture with the electrode dots, framed white.
    w->OwnDisplaySettings = true;
    w->Display.ColorScale = false;
    // ColorCount selects a palette and is not itself a number of colours: 2 gives Palette64, as
    // checked below.
    w->Display.ColorCount = 2;
    w->RenderImage();
    QImage own;
    LayerRenderSettings settings;
    RenderOwnLayerImage(own, p->Images.ResampledLayer(2), LayerRecordView::Of(p->Data).ElectrodeFlags, w->Display,
                        settings, p->Images.ResampledMin, p->Images.ResampledMax, w->ThresholdKey);
    FrameRectangle(own, 0, 0, 288, 288, 0xFFFFFF);
    EXPECT_EQ(w->imMeasuring->Picture(), own);
    EXPECT_EQ(w->Palette, Palette64.data());
    EXPECT_EQ(At(w->imMeasuring->Picture(), 0, 100), 0xFFFFFFu);

    // Relative scale: the bar spans the panel's range.
    ProgramSettings->RelativeScale = true;
    w->Display.ColorScale = true;
    w->RenderImage();
    const int left = ContrastColumn(p->Images.ResampledMin, p->Images.ResampledMax, 0.0);
    const int right = ContrastColumn(p->Images.ResampledMin, p->Images.ResampledMax, 1.0);
    // The last check reads column left - 1, which exists only if the range starts right of the
    // bar's edge.
    ASSERT_GT(left, 0);
    EXPECT_EQ(w->imScale->Picture(), RenderScaleBar(w->Display, left, right, {}));
    EXPECT_EQ(At(w->imScale->Picture(), left - 1, 0), Palette64[0]);
}

TEST_F(HistogramForm, PointerSelectionAndStatistics)
{
    ProgramSettings->ConductivityCorrection = 0.1;
    TIzmerPanel *p = OpenPanel(MakeRecord("H.2", 1700002000));
    TfmHistogram *w = Open(p, 3);
    ASSERT_NE(w, nullptr);
    const double corr = 0.1;
    auto statistics = [w] {
        return StatisticsTexts{w->lAverage->text(), w->lRMSD->text(), w->lMin->text(), w->lMax->text(), {}};
    };
    // The extremum is left out: the lambda above leaves it empty, so only four texts can be
    // compared.
    auto same = [](const StatisticsTexts &a, const StatisticsTexts &b) {
        return a.Average == b.Average && a.RMSD == b.RMSD && a.Min == b.Min && a.Max == b.Max;
    };
    // The whole layer at first.
    EXPECT_TRUE(same(statistics(), Reference(p, 3, 0, 0, 35, 35, corr)));

    // The readout names the cell under the pointer, with the correction.
    Mouse(w, QEvent::MouseMove, QPoint(140, 140), Qt::NoButton);
    // 140 / 8 gives display cell 17 both ways. Display rows run opposite to the record's, so row
    // 17 is read from record row 18.
    const float g = float(p->Data.LayerImages[3][35 - 17][17]) + float(corr);
    // X is about 140 x 12.2 / 288 = 5.93. Y counts from the bottom edge: 148 x 12.2 / 288 = 6.27.
    EXPECT_EQ(w->lCoordinate->text(),
              QStringLiteral("Cursor: X=5.9 cm, Y=6.3 cm, G=") + FormatNumberedText(QStringLiteral("%1.2f"), {double(g)}));

    // (136, 136) - (152, 152): the nine cells 17..19, equal to a float32 reference.
    Drag(w, QPoint(139, 137), QPoint(155, 153));
    // The corners snap down to multiples of 8: 139 and 137 to 136, 155 and 153 to 152.
    EXPECT_EQ(w->Selection, (TPanelRect{136, 136, 152, 152}));
    // The cell that begins at the right or bottom end still counts: 136 / 8 = 17 and 152 / 8 = 19,
    // so three columns by three rows.
    EXPECT_TRUE(same(statistics(), Reference(p, 3, 17, 17, 19, 19, corr)));
    EXPECT_EQ(w->lSelect->text(), SelectionReadout(136, 136, 152, 152));
    // The frame over the selection: red in the colour scale.
    EXPECT_EQ(At(w->imMeasuring->Picture(), 136, 140), 0xFF0000u);
    // The frame's right side is drawn at Right - 1, so 152 puts it in column 151.
    EXPECT_EQ(At(w->imMeasuring->Picture(), 151, 140), 0xFF0000u);

    // (8, 8) - (16, 16) dragged backwards: outside the disc, zeros.
    Drag(w, QPoint(16, 16), QPoint(8, 8));
    EXPECT_EQ(w->lSelect->text(), QStringLiteral("Hist.: X=0.3 0.7, Y=11.5 11.9 (0.3, 0.3) cm"));
    // Reference cannot serve here, as it would divide by a count of zero.
    EXPECT_TRUE(same(statistics(), ZeroStatisticsTexts()));
    EXPECT_EQ(w->lExtremum->text(), ZeroStatisticsTexts().Extremum);
    EXPECT_EQ(w->imHistogram->Picture(), Panels->HistogramPlaceholder) << "the empty grid";

    // A click (no width) takes the whole layer.
    Drag(w, QPoint(100, 100), QPoint(103, 101));
    // 100 and 103 both snap to 96, so nothing is left of the width.
    EXPECT_EQ(w->Selection, (TPanelRect{0, 0, 288, 288}));
    EXPECT_EQ(w->lSelect->text(), QStringLiteral("Hist.: X=0.0 12.2, Y=0.0 12.2 (12.2, 12.2) cm"));
    EXPECT_TRUE(same(statistics(), Reference(p, 3, 0, 0, 35, 35, corr)));

    // A release outside the picture keeps the unclamped rectangle; its cells are those inside.
    Mouse(w, QEvent::MouseButtonPress, QPoint(200, 136));
    Mouse(w, QEvent::MouseMove, QPoint(400, 152));
    EXPECT_EQ(w->lSelect->text(), SelectionReadout(200, 136, 288, 152)) << "the band is held within the picture";
    // The pointer is held at the last pixel, 287. The first 30 characters cover X and Y and end
    // before the value of G.
    EXPECT_EQ(w->lCoordinate->text().left(30), CursorReadout(287, 152, w->LayerGrid, corr).left(30));
    Mouse(w, QEvent::MouseButtonRelease, QPoint(400, 152));
    EXPECT_EQ(w->Selection, (TPanelRect{200, 136, 400, 152}));
    // 200 / 8 = 25 and 400 / 8 = 50; Reference cuts the columns at 35.
    EXPECT_TRUE(same(statistics(), Reference(p, 3, 25, 17, 50, 19, corr)));

    // The right button and the what's-this pointer do nothing.
    const TPanelRect kept = w->Selection;
    const QString coordinate = w->lCoordinate->text();
    Drag(w, QPoint(8, 8), QPoint(100, 100), Qt::RightButton);
    EXPECT_EQ(w->Selection, kept);
    Host.WhatThis = true;
    Drag(w, QPoint(8, 8), QPoint(100, 100));
    Mouse(w, QEvent::MouseMove, QPoint(30, 30), Qt::NoButton);
    EXPECT_EQ(w->Selection, kept);
    Host.WhatThis = false;
    // The pointer returns to the point of the earlier release, so the readout must match the text
    // saved there.
    Mouse(w, QEvent::MouseMove, QPoint(400, 152), Qt::NoButton);
    EXPECT_EQ(w->lCoordinate->text(), coordinate);
}

TEST_F(HistogramForm, BarsOrCurveOfTheSelection)
{
    TIzmerPanel *p = OpenPanel(MakeRecord("H.3", 1700003000));
    TfmHistogram *w = Open(p, 1);
    ASSERT_NE(w, nullptr);
    // Simple histogram: black bars on the grid, no curve.
    Host.StatDown = false;
    // Changing the flag in Host sends the window no event, so the test asks for the new picture
    // itself.
    w->ComputeStatistics(true);
    const QImage bars = w->imHistogram->Picture();
    EXPECT_GT(CountColour(bars, 0x000000), 100);
    EXPECT_EQ(CountColour(bars, 0xFFFF00), 0);
    // Compound: the yellow curve, raw or smoothed.
    Host.StatDown = true;
    w->ComputeStatistics(true);
    const QImage raw = w->imHistogram->Picture();
    EXPECT_EQ(CountColour(raw, 0x000000), 0);
    // A copy is drawn on, because the placeholder is also the empty grid that other checks compare
    // with.
    QImage expected = Panels->HistogramPlaceholder.copy();
    DrawHistogramCurve(expected, w->SelectionHistogram, LargestCount(w->SelectionHistogram), Qt::yellow);
    EXPECT_EQ(raw, expected);
    ProgramSettings->HistogramGraphType = true;
    w->ComputeStatistics(true);
    // The 3 must equal the InterpolationCoefficient set in SetUp. SelectionHistogram still holds
    // the raw counts, and the smoothed curve is scaled by its own largest count.
    const LayerHistogram smooth = SmoothHistogram(w->SelectionHistogram, 3);
    expected = Panels->HistogramPlaceholder.copy();
    DrawHistogramCurve(expected, smooth, LargestCount(smooth), Qt::yellow);
    EXPECT_EQ(w->imHistogram->Picture(), expected);
    // Shows that smoothing really changes this curve; otherwise the check before it would also
    // pass with the raw one.
    EXPECT_NE(expected, raw);
}
