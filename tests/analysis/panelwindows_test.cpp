// The analysis windows of a panel reached through the host of the set of panels: the 3D view opens in
// the 64-colour scale and tells its panel when it closes; closing a panel closes its own windows only.
#include "tests/measurement/panel_fixture.h"

#include <QPointer>

#include "analysis/Ufm3dlist.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/panelwindows.h"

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
    EXPECT_TRUE(hist->lDescription->text().startsWith(LoadText(169) + " H.8 "));
    EXPECT_EQ(Analysis.HistogramPanel(hist), p);
    EXPECT_EQ(Analysis.HistogramPanel(p), nullptr);
}
