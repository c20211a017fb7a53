// The TOMOGRAMS COMPARISON command on a real main window: pairing two histogram windows, the comparison
// window over two panels or over a pick in the select prompt, the main window's comparison mode, closing
// the window, EXIT while it is open and its PRINT.
#include "tests/export/export_fixture.h"

#include "analysis/Ufmcompareizmer.h"
#include "analysis/Ufmhistogram.h"
#include "analysis/panelwindows.h"
#include "export/printing.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commondialogs.h"
#include "workstation/Ufmmain.h"
#include "settings/commandbutton.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The event queue's turns, deferred deletions included.
void Turn()
{
    Settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class CompareCommand : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        savedPrint = PrintDialog1();
        PrintDialog1() = [this](QWidget *, QPrinter &) {
            ++dialogs;
            onTopDuringDialog = fmCompareIzmer && (fmCompareIzmer->windowFlags() & Qt::WindowStaysOnTopHint);
            return false;
        };
        for (uint32_t stamp : {1000u, 2000u, 3000u})
            AddPatient({"12", "Wang", 1, 1, 1960, stamp});
    }
    void TearDown() override
    {
        if (fmErrorMessage)
            fmErrorMessage->close();
        ExportTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PrintDialog1() = savedPrint;
    }
    // A main window with as many of the patient's measurements open as asked.
    TfmMain *Main(int panels)
    {
        TfmMain *w = ExportTest::Main();
        w->show();
        Open(w, QStringLiteral("12"));
        while (w->Panels->PanelList.size() > panels)
            w->Panels->ClosePanel(w->Panels->PanelList.last());
        // The comparison command needs the compound histogram and a panel in histogram mode.
        w->Button(Command::HistogrStat)->setChecked(true);
        w->Panels->PanelList[0]->ToggleHistogramMode();
        w->ApplyMode();
        return w;
    }
    static bool OnlyPrintAndExitEnabled(TfmMain *w)
    {
        for (int i = 0; i < CommandCount; ++i)
            if (w->Commands[size_t(i)]->isEnabled() != (Command(i) == Command::Print || Command(i) == Command::Exit))
                return false;
        return true;
    }

    PrintDialogHook savedPrint;
    int dialogs = 0;
    bool onTopDuringDialog = true;
};

} // namespace

TEST_F(CompareCommand, BusyPairsOrTwoPanels)
{
    TfmMain *w = Main(2);
    TIzmerPanel *p0 = w->Panels->PanelList[0], *p1 = w->Panels->PanelList[1];
    ASSERT_TRUE(w->Button(Command::Compare)->isEnabled());

    // Busy: nothing.
    w->Busy = true;
    w->albnCompareClick();
    w->Busy = false;
    EXPECT_TRUE(fmCompareIzmer.isNull());
    EXPECT_EQ(w->Panels->FirstComparedPanel, nullptr);

    // Two histogram windows of different panels: partners, recomputed at once; no comparison window.
    QPointer<TfmHistogram> a = ShowLayerHistogram(*w->Panels, p0, 1, std::nullopt, w);
    QPointer<TfmHistogram> b = ShowLayerHistogram(*w->Panels, p1, 3, std::nullopt, w);
    ASSERT_TRUE(a && b);
    a->lKritSogl->setText(QStringLiteral("stale"));
    b->lKritSogl->setText(QStringLiteral("stale"));
    w->albnCompareClick();
    EXPECT_EQ(a->PartnerPanel, p1);
    EXPECT_EQ(a->PartnerLayer, 3);
    EXPECT_EQ(b->PartnerPanel, p0);
    EXPECT_EQ(b->PartnerLayer, 1);
    EXPECT_NE(a->lKritSogl->text(), QStringLiteral("stale")) << "recomputed with force";
    EXPECT_NE(b->lKritSogl->text(), QStringLiteral("stale"));
    EXPECT_TRUE(fmCompareIzmer.isNull());
    EXPECT_FALSE(w->ComparingMeasurements);
    // Two windows of one panel are no pair: the two panels are compared instead.
    b->close();
    Turn();
    QPointer<TfmHistogram> c = ShowLayerHistogram(*w->Panels, p0, 5, std::nullopt, w);
    ASSERT_EQ(w->Panels->HistogramWindows.size(), 2);
    w->albnCompareClick();
    ASSERT_TRUE(fmCompareIzmer);
    EXPECT_EQ(w->Panels->FirstComparedPanel, p0);
    EXPECT_EQ(w->Panels->SecondComparedPanel, p1);
    EXPECT_EQ(fmCompareIzmer->Panel1, p0);
    EXPECT_EQ(fmCompareIzmer->Panel2, p1);
    EXPECT_TRUE(w->ComparingMeasurements);
    EXPECT_FALSE(w->jvscrmaxPatientData->isVisible());
    EXPECT_TRUE(w->rzBackground->isVisible());
    for (QLabel *l : w->lLayer)
        EXPECT_FALSE(l->isVisible());
    EXPECT_TRUE(OnlyPrintAndExitEnabled(w));
    EXPECT_EQ(fmCompareIzmer->albnPrint->text(), w->Button(Command::Print)->Caption());
    EXPECT_EQ(fmCompareIzmer->lLayer[0]->text(), w->lLayer[0]->text());

    // Closing: the mode ends, the band list is back, the pair goes, the visible histogram windows close.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(fmCompareIzmer, &esc);
    EXPECT_FALSE(w->ComparingMeasurements);
    Turn();
    EXPECT_TRUE(fmCompareIzmer.isNull());
    EXPECT_TRUE(w->jvscrmaxPatientData->isVisible());
    EXPECT_EQ(w->Panels->FirstComparedPanel, nullptr);
    EXPECT_EQ(w->Panels->SecondComparedPanel, nullptr);
    EXPECT_TRUE(a.isNull() && c.isNull());
    EXPECT_TRUE(w->Button(Command::ClosePatients)->isEnabled());
}

TEST_F(CompareCommand, ThreePanelsPickTheSecondInThePrompt)
{
    TfmMain *w = Main(3);
    TIzmerPanel *p0 = w->Panels->PanelList[0], *p2 = w->Panels->PanelList[2];
    // A histogram window of the main view: hidden during the pick, shown again after the comparison.
    QPointer<TfmHistogram> h = ShowLayerHistogram(*w->Panels, p0, 2, std::nullopt, w);

    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        p2->PanelClick();
        ASSERT_EQ(w->Panels->Current(), p2);
        w->albnCompareClick();
        ASSERT_TRUE(fmErrorMessage);
        EXPECT_EQ(fmErrorMessage->lErrorMessage->text(), LoadText(704));
        EXPECT_TRUE(w->SelectingMeasurement);
        EXPECT_EQ(w->Panels->FirstComparedPanel, p2);
        EXPECT_EQ(p2->lIzmerenie->text(), QStringLiteral("Measurement 1"));
        EXPECT_EQ(p2->lIzmerenie->palette().color(QPalette::WindowText), QColor(Qt::yellow));
        EXPECT_EQ(p2->lIzmerenie->property("Tag").toInt(), 1);
        EXPECT_FALSE(fmErrorMessage->albnOK->isEnabled());
        EXPECT_FALSE(h->isVisible());
        p0->PanelClick();
        EXPECT_EQ(w->Panels->SecondComparedPanel, p0);
        EXPECT_TRUE(fmErrorMessage->albnOK->isEnabled());
        if (!ok) {
            fmErrorMessage->albnCancelClick();
            Turn();
            EXPECT_EQ(w->Panels->FirstComparedPanel, nullptr);
            EXPECT_EQ(w->Panels->SecondComparedPanel, nullptr);
            EXPECT_TRUE(p2->lIzmerenie->text().isEmpty());
            EXPECT_TRUE(fmCompareIzmer.isNull());
            EXPECT_TRUE(h->isVisible());
            continue;
        }
        fmErrorMessage->albnOKClick();
        Turn();
        ASSERT_TRUE(fmCompareIzmer);
        EXPECT_EQ(fmCompareIzmer->Panel1, p2);
        EXPECT_EQ(fmCompareIzmer->Panel2, p0);
        EXPECT_EQ(w->Panels->FirstComparedPanel, p2) << "the prompt's close keeps the pair";
        EXPECT_EQ(w->Panels->SecondComparedPanel, p0);
        EXPECT_FALSE(w->SelectingMeasurement);
        EXPECT_TRUE(w->ComparingMeasurements);
        EXPECT_TRUE(OnlyPrintAndExitEnabled(w));
        EXPECT_EQ(p0->lIzmerenie->text(), QStringLiteral("Measurement 2")) << "until the comparison ends";
        EXPECT_EQ(p2->lIzmerenie->text(), QStringLiteral("Measurement 1"));
        EXPECT_FALSE(h->isVisible()) << "still hidden while the comparison is open";
        fmCompareIzmer->albnClose->click();
        Turn();
        EXPECT_TRUE(fmCompareIzmer.isNull());
        EXPECT_TRUE(p0->lIzmerenie->text().isEmpty());
        EXPECT_TRUE(p2->lIzmerenie->text().isEmpty());
        ASSERT_FALSE(h.isNull()) << "hidden at the close: not closed";
        EXPECT_TRUE(h->isVisible());
    }
}

TEST_F(CompareCommand, PrintAndExitWhileTheComparisonIsOpen)
{
    TfmMain *w = Main(2);
    w->albnCompareClick();
    ASSERT_TRUE(fmCompareIzmer);
    // PRINT of the window is the main window's: the print dialog runs with the window off the top.
    fmCompareIzmer->albnPrint->click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(onTopDuringDialog);
    EXPECT_TRUE(fmCompareIzmer->windowFlags() & Qt::WindowStaysOnTopHint);
    // The page reads the window's controls by their names.
    TComparisonPrintSource *page = w->ComparisonPrintSource();
    ASSERT_NE(page, nullptr);
    for (const char *name : {"lAverag11", "lRMSD23", "lMin17", "lMax21", "lExtremum25", "lKritSogl4", "lSelect2"})
        EXPECT_EQ(page->Label(QLatin1String(name)), fmCompareIzmer->findChild<QLabel *>(QLatin1String(name))->text())
            << name;
    EXPECT_EQ(page->Label(QStringLiteral("lRMSD23")), fmCompareIzmer->lRMSD[9]->text());
    EXPECT_FALSE(page->Label(QStringLiteral("lKritSogl4")).isEmpty());
    EXPECT_EQ(page->Image(2, 3), fmCompareIzmer->imIzmer[10]->Picture());
    EXPECT_EQ(page->Histogram(6), fmCompareIzmer->imHistogramm[6]->Picture());
    EXPECT_EQ(page->LayerTitle(6), LoadText(131));
    EXPECT_EQ(page->Header(2).Code, QStringLiteral("12"));
    EXPECT_EQ(page->Header(1).Name, QStringLiteral("Wang"));
    // A histogram window opened from the comparison, then EXIT: the window goes first, then the panels.
    QPointer<TIzmerPanel> p1 = w->Panels->PanelList[1];
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(fmCompareIzmer->imIzmer[8], &dbl);
    ASSERT_EQ(w->Panels->HistogramWindows.size(), 1);
    QPointer<TfmCompareIzmer> cmp = fmCompareIzmer.data();
    QPointer<TfmMain> main = w;
    w->albnExitClick();
    EXPECT_TRUE(cmp.isNull()) << "freed by the main window's close";
    Turn();
    EXPECT_TRUE(main.isNull());
    EXPECT_TRUE(p1.isNull());
    EXPECT_EQ(fmMain, nullptr);
}

// Multi-window mode, bands of two patients: the labels "Measurement 1" and "Measurement 2" follow the picks
// (the second one moves with a second click) and stay on the two bands chosen until the comparison ends.
TEST_F(CompareCommand, MultiWindowLabelsStayOnTheTwoBandsChosen)
{
    AddPatient({"13", "Li", 2, 2, 1970, 4000});
    AddPatient({"13", "Li", 2, 2, 1970, 5000});
    TfmMain *w = Main(3);
    w->albnMultiWindowModeClick();
    ASSERT_TRUE(w->Panels->MultiWindowMode);
    Open(w, QStringLiteral("13"));
    ASSERT_EQ(w->Panels->PanelList.size(), 5);
    QList<TIzmerPanel *> bands(w->Panels->PanelList.begin(), w->Panels->PanelList.end());
    const QString one = LoadText(161) + QStringLiteral(" 1"), two = LoadText(161) + QStringLiteral(" 2");
    // The labels of every band after each tick of the blinking, the shown phase taken.
    auto labels = [&] {
        QStringList shown;
        for (int tick = 0; tick < 2; ++tick) {
            w->tmSelectIzmerTimer();
            if (bands[1]->lIzmerenie->property("Tag").toInt() == 1)
                break;
        }
        for (TIzmerPanel *p : bands)
            shown << p->lIzmerenie->text();
        return shown;
    };

    bands[1]->PanelClick();
    w->albnCompareClick();
    ASSERT_TRUE(fmErrorMessage);
    EXPECT_EQ(labels(), (QStringList{"", one, "", "", ""}));
    bands[3]->PanelClick();
    EXPECT_EQ(labels(), (QStringList{"", one, "", two, ""}));
    bands[4]->PanelClick(); // a second click: the second choice moves
    EXPECT_EQ(labels(), (QStringList{"", one, "", "", two}));
    bands[4]->PanelClick();
    EXPECT_EQ(labels(), (QStringList{"", one, "", "", two}));
    bands[0]->PanelClick();
    EXPECT_EQ(labels(), (QStringList{two, one, "", "", ""}));
    bands[1]->PanelClick(); // the first band again: both choices stay
    EXPECT_EQ(labels(), (QStringList{two, one, "", "", ""}));
    EXPECT_EQ(w->Panels->SecondComparedPanel, bands[0]);
    fmErrorMessage->albnOKClick();
    Turn();
    ASSERT_TRUE(fmCompareIzmer);
    EXPECT_EQ(fmCompareIzmer->Panel1, bands[1]);
    EXPECT_EQ(fmCompareIzmer->Panel2, bands[0]);
    QStringList during;
    for (TIzmerPanel *p : bands)
        during << p->lIzmerenie->text();
    EXPECT_EQ(during, (QStringList{two, one, "", "", ""})) << "while the comparison is open";
    fmCompareIzmer->albnClose->click();
    Turn();
    QStringList after;
    for (TIzmerPanel *p : bands)
        after << p->lIzmerenie->text();
    EXPECT_EQ(after, (QStringList{"", "", "", "", ""})) << "the comparison has ended";

    // A second comparison labels its own pair.
    bands[2]->PanelClick();
    w->albnCompareClick();
    ASSERT_TRUE(fmErrorMessage);
    bands[4]->PanelClick();
    EXPECT_EQ(labels(), (QStringList{"", "", one, "", two}));
    fmErrorMessage->albnOKClick();
    Turn();
    ASSERT_TRUE(fmCompareIzmer);
    QStringList second;
    for (TIzmerPanel *p : bands)
        second << p->lIzmerenie->text();
    EXPECT_EQ(second, (QStringList{"", "", one, "", two}));
    fmCompareIzmer->albnClose->click();
    Turn();
}
