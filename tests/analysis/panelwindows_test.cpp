// The analysis windows of a panel: the histogram window of a layer on a double click (one per layer,
// cascaded, centred at small images), the display values that follow, and, through the host of the set of
// panels, the 3D view in the 64-colour scale that tells its panel when it closes; closing a panel closes
// its own windows only.
#include "tests/measurement/panel_fixture.h"

#include <QPointer>

#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/Uimage3d.h"
#include "analysis/panelwindows.h"
#include "settings/Ufmerrormessage.h"
#include "settings/screencentre.h"

namespace {

class PanelWindowsTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        Main.setGeometry(100, 50, 1000, 700);
        Host.Main = &Main;
        Host.OnShowLayerHistogram = [this](TIzmerPanel *p, int layer, std::optional<QPoint> at) {
            ShowLayerHistogram(*Panels, p, layer, at, &Main);
        };
        Host.OnDisplayChanged = [this](TIzmerPanel *p, unsigned fields) { PushPanelDisplay(*Panels, p, fields); };
    }
    void TearDown() override
    {
        Panels->CloseAll();
        PanelTest::TearDown();
    }
    QWidget Main;
};

TfmHistogram *Hist(QWidget *w)
{
    return qobject_cast<TfmHistogram *>(w);
}

void DoubleClick(TImageBox *im)
{
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(im->mapToGlobal(QPoint(10, 10))),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(im, &e);
}

} // namespace

TEST_F(PanelWindowsTest, DoubleClickOpensOneWindowPerLayerAndCascades)
{
    const IZMER_DATA d = MakeRecord("H.1", 1700005000);
    auto *p = new TIzmerPanel(WriteFile(d), List.get(), 0);
    p->ZoomButtonClick();
    DoubleClick(p->imMeasuring[2]);
    ASSERT_EQ(Panels->HistogramWindows.size(), 1);
    QPointer<TfmHistogram> w = Hist(Panels->HistogramWindows[0]);
    EXPECT_EQ(w->Panel, p);
    EXPECT_EQ(w->Layer, 2);
    EXPECT_EQ(w->DateText, p->DateText);
    EXPECT_EQ(w->PatientCodeText, QStringLiteral("H.1"));
    EXPECT_EQ(w->FilePathText, p->FilePath);
    EXPECT_EQ(w->ThresholdKey, p->Images.LayerKey[2]);
    EXPECT_EQ(w->Display, p->DisplayState());
    EXPECT_EQ(w->Palette, p->Palette);
    EXPECT_EQ(w->property("HelpContext").toInt(), 5006);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->lDescription->text().contains(LoadText(1122) + QStringLiteral(" 3")));
    // Over the layer picture: its left - 1 and its top - 18 in the panel, on the screen.
    const QPoint expected = p->mapToGlobal(QPoint(p->imMeasuring[2]->x() + p->plImages->x() + p->plImagesScroll->x() - 1,
                                                  p->imMeasuring[2]->y() + p->plImagesScroll->y() - 18));
    EXPECT_EQ(w->pos(), QPoint(expected.x(), std::max(expected.y(), 0)));

    // The same layer (also from its histogram picture) brings the window back instead of a second one.
    DoubleClick(p->imMeasuring[2]);
    p->ToggleHistogramMode();
    DoubleClick(p->imHistogramm[2]);
    EXPECT_EQ(Panels->HistogramWindows.size(), 1);

    // Another layer placed where an open window is: moved 20 pixels right and down.
    w->move(p->mapToGlobal(QPoint(p->imMeasuring[4]->x() + p->plImages->x() + p->plImagesScroll->x() - 1,
                                  std::max(0, p->imMeasuring[4]->y() + p->plImagesScroll->y() - 18))));
    const QPoint taken = w->pos();
    DoubleClick(p->imMeasuring[4]);
    ASSERT_EQ(Panels->HistogramWindows.size(), 2);
    TfmHistogram *second = Hist(Panels->HistogramWindows[1]);
    EXPECT_EQ(second->Layer, 4);
    EXPECT_EQ(second->pos(), taken + QPoint(20, 20));

    // At 144 pixels: centred on the main window, on the part of it the desktop's panels leave free.
    p->ZoomButtonClick();
    DoubleClick(p->imMeasuring[6]);
    ASSERT_EQ(Panels->HistogramWindows.size(), 3);
    TfmHistogram *third = Hist(Panels->HistogramWindows[2]);
    const QRect over = Main.frameGeometry().intersected(WorkAreaOf(&Main));
    ASSERT_FALSE(over.isEmpty());
    EXPECT_EQ(third->pos(), over.center() - QPoint(third->width() / 2, third->height() / 2));

    // A display change reaches the panel's windows.
    p->ColorButtonClick();
    for (QWidget *h : Panels->HistogramWindows)
        EXPECT_EQ(Hist(h)->Display.ColorScale, p->ColorScale);
    p->ScaleButtonClick();
    for (QWidget *h : Panels->HistogramWindows) {
        EXPECT_EQ(Hist(h)->Display.ColorCount, p->ColorCount);
        EXPECT_EQ(Hist(h)->Palette, p->Palette);
    }
}

TEST_F(PanelWindowsTest, NoWindowDuringAPromptOrInADerivedView)
{
    const IZMER_DATA d = MakeRecord("H.2", 1700006000);
    auto *p = new TIzmerPanel(WriteFile(d), List.get(), 0);
    Host.Selecting = true;
    DoubleClick(p->imMeasuring[0]);
    EXPECT_TRUE(Panels->HistogramWindows.isEmpty());
    Host.Selecting = false;
    LayerDisplayState s = p->DisplayState();
    s.ColorScale = !s.ColorScale;
    TIzmerPanel *view = Panels->NewDerivedView(*p, s);
    view->RenderLayerImages(false);
    DoubleClick(view->imMeasuring[0]);
    EXPECT_TRUE(Panels->HistogramWindows.isEmpty());
    EXPECT_TRUE(Host.HistogramRequests.empty());
}

TEST_F(PanelWindowsTest, DisplayChangesReachTheThreeDWindow)
{
    const IZMER_DATA d = MakeRecord("H.3", 1700007000);
    auto *p = new TIzmerPanel(WriteFile(d), List.get(), 0);
    auto *view = new Tfm3DList(p);
    p->View3D = view;
    view->Display = p->DisplayState();
    p->ColorButtonClick();
    EXPECT_EQ(view->Display.ColorScale, p->ColorScale);
    p->ScaleButtonClick();
    EXPECT_EQ(view->Display.ColorCount, p->ColorCount);
    EXPECT_EQ(view->Palette, p->Palette);
    view->close();
}

namespace {
class AnalysisWindows : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        Panels.reset();
        Panels = std::make_unique<TPatientPanels>(List.get(), &Analysis);
    }
    TAnalysisPanelsHost Analysis;
};
} // namespace

TEST_F(AnalysisWindows, WindowsOfAPanelHoldItThroughGuardedPointers)
{
    if (!CImage3D::ContextPossible())
        GTEST_SKIP() << "the band's 3D command makes no window without OpenGL (run under xvfb-run)";
    const QString a = WriteFile(MakeRecord("G.7", 1700000000));
    auto *p = new TIzmerPanel(a, List.get(), 0);
    ProgramSettings->ColorScale = false;
    p->ColorScale = false;
    p->ColorCount = 0;
    p->ToggleView3D();
    ASSERT_TRUE(p->View3D);
    auto *view = qobject_cast<Tfm3DList *>(p->View3D.data());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(p->View3DShown);
    EXPECT_EQ(p->ColorCount, 2);
    EXPECT_TRUE(p->ColorScale);
    EXPECT_EQ(view->Display, p->DisplayState());
    EXPECT_EQ(view->Display.ColorCount, 2);
    EXPECT_EQ(view->Palette, Palette64.data());
    EXPECT_EQ(view->lDescription->text(), p->lDescription->text());
    EXPECT_EQ(view->Panel, p);
    EXPECT_EQ(p->algbn3D->Tag, 40);
    // Closing the window tells the panel.
    QPointer<QWidget> w = p->View3D.data();
    w->close();
    QApplication::processEvents();
    EXPECT_TRUE(w.isNull());
    EXPECT_FALSE(p->View3DShown);
    EXPECT_EQ(p->algbn3D->Tag, 38);

    // Closing the panel closes its 3D window and its histogram windows; the windows of other panels stay.
    p->ToggleView3D();
    w = p->View3D.data();
    auto *hist = new TfmHistogram;
    hist->Panel = p;
    QPointer<TfmHistogram> h = hist;
    hist->show();
    auto *q = new TIzmerPanel(WriteFile(MakeRecord("G.7", 1700000100)), List.get(), 0);
    auto *foreign = new TfmHistogram;
    foreign->Panel = q;
    ASSERT_EQ(Panels->HistogramWindows.size(), 2);
    Panels->ClosePanel(p);
    QApplication::processEvents();
    EXPECT_TRUE(w.isNull());
    EXPECT_TRUE(h.isNull());
    ASSERT_EQ(Panels->HistogramWindows.size(), 1);
    EXPECT_EQ(Panels->HistogramWindows.first(), foreign);
    // A histogram window whose panel went some other way sees an empty pointer, not a dangling one.
    delete q;
    EXPECT_TRUE(foreign->Panel.isNull());
    EXPECT_TRUE(Panels->PanelList.isEmpty());
    Panels->CloseAll();
    EXPECT_TRUE(Panels->HistogramWindows.isEmpty());
}

TEST_F(AnalysisWindows, DisplaySettingsAndGroupsReachTheHistogramWindows)
{
    auto *p = new TIzmerPanel(WriteFile(MakeRecord("H.8", 1700000000)), List.get(), 0);
    auto *hist = new TfmHistogram;
    hist->Panel = p;
    hist->OwnDisplaySettings = true;
    hist->DateText = QStringLiteral("D");
    hist->PatientCodeText = QStringLiteral("H.8");
    ProgramSettings->ContrastLeft = 0.3;
    Panels->ApplyDisplaySettings();
    EXPECT_FALSE(hist->OwnDisplaySettings);
    EXPECT_DOUBLE_EQ(hist->Display.ContrastLeft, 0.3);
    new TIzmerPanel(WriteFile(MakeRecord("I.9", 1700000100)), List.get(), 0);
    Panels->UpdatePatientGroups();
    EXPECT_TRUE(hist->lDescription->text().startsWith(LoadText(169) + ": H.8. "));
    EXPECT_EQ(Analysis.HistogramPanel(hist), p);
    EXPECT_EQ(Analysis.HistogramPanel(p), nullptr);
}
