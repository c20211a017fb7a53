// The windows the main window opens and updates for a panel: the histogram window of a layer on a
// double click (one per layer, cascaded, centred at small images) and the display values that follow.
#include "../measurement/panel_fixture.h"

#include <QPointer>

#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/panelwindows.h"
#include "settings/Ufmerrormessage.h"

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
    QPointer<TfmHistogram> w = Panels->HistogramWindows[0];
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
    TfmHistogram *second = Panels->HistogramWindows[1];
    EXPECT_EQ(second->Layer, 4);
    EXPECT_EQ(second->pos(), taken + QPoint(20, 20));

    // At 144 pixels: centred on the main window.
    p->ZoomButtonClick();
    DoubleClick(p->imMeasuring[6]);
    ASSERT_EQ(Panels->HistogramWindows.size(), 3);
    TfmHistogram *third = Panels->HistogramWindows[2];
    EXPECT_EQ(third->pos(), Main.frameGeometry().center() - QPoint(third->width() / 2, third->height() / 2));

    // A display change reaches the panel's windows.
    p->ColorButtonClick();
    for (TfmHistogram *h : Panels->HistogramWindows)
        EXPECT_EQ(h->Display.ColorScale, p->ColorScale);
    p->ScaleButtonClick();
    for (TfmHistogram *h : Panels->HistogramWindows) {
        EXPECT_EQ(h->Display.ColorCount, p->ColorCount);
        EXPECT_EQ(h->Palette, p->Palette);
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
