// Under a window manager (openbox, as the test command runs the suite), with real clicks (xdotool): the
// windows kept over the full-screen main window stay over it whatever is clicked on the main window. PRINT
// with two bands: a click on a band, as the prompt asks, leaves the prompt and the scale window above the
// main window, and the prompt's OK prints; the histogram window opens in front at the first double-click on
// a layer and stays there when the main window is clicked.
#include "analysis/Ufmhistogram.h"
#include "measurement/Ufmparametersinfo.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commandbutton.h"
#include "settings/commondialogs.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {
bool Xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

// A real left click at the point (clicks: 2 for a double-click).
bool XClickAt(QPoint at, int clicks = 1)
{
    return Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
                    QString::number(clicks), "--delay", "80", "1"});
}

QPoint Centre(const QWidget *w) { return w->mapToGlobal(w->rect().center()); }

class StackingInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb") || !XdotoolAvailable() ||
            !WindowManagerRunning())
            return;
        folder = new ExampleProgramFolder;
        folder->Make();
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        if (!WindowManagerRunning())
            GTEST_SKIP() << "needs a window manager on the display (scripts/test runs the suite under openbox)";
        ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
        ASSERT_TRUE(folder && !folder->Base.isEmpty()) << "the example base";
        ProgramSettings->ShowParameters = true;
        w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
        CreateParametersInfoWindow();
        w->ShowFullScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        panels = w->Panels;
        panels->PatientsList.ScanFolder(folder->Base);
        ASSERT_GE(panels->PatientsList.Count(), 1);
        panels->OpenPatient(panels->PatientsList, 0);
        ASSERT_EQ(panels->PanelList.size(), 2) << "the example patient's two measurements";
        panels->PanelList.first()->PanelClick();
        w->UpdateStatus();
        ASSERT_TRUE(fmParametersInfo && QTest::qWaitForWindowExposed(fmParametersInfo));
        // The window manager has taken the windows (and made the main window full screen).
        EXPECT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(fmParametersInfo, w); }, 3000))
            << "the scale window over the main window at the start";
    }
    void TearDown() override
    {
        if (fmErrorMessage)
            fmErrorMessage->close();
        FreeParametersInfoWindow();
        if (w) {
            w->close();
            delete w.data();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ProgramSettings->ShowParameters = false;
    }

    static inline ExampleProgramFolder *folder = nullptr;
    ScriptedMessages boxes;
    QPointer<TfmMain> w;
    TPatientPanels *panels = nullptr;
};
} // namespace

TEST_F(StackingInput, PrintPromptAndScaleStayAboveTheMainWindowWhenABandIsClicked)
{
    int printDialogs = 0;
    const PrintDialogHook saved = PrintDialog1();
    PrintDialog1() = [&](QWidget *, QPrinter &) {
        ++printDialogs;
        return false;
    };
    const auto restore = qScopeGuard([&] { PrintDialog1() = saved; });

    TCommandButton *print = w->Button(Command::Print);
    ASSERT_TRUE(print->isEnabled());
    ASSERT_TRUE(XClickAt(Centre(print)));
    ASSERT_TRUE(QTest::qWaitFor([] { return fmErrorMessage && fmErrorMessage->isVisible(); }, 3000));
    QPointer<TfmErrorMessage> prompt = fmErrorMessage;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
    ASSERT_EQ(prompt->lErrorMessage->text(), LoadText(162));
    ASSERT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(prompt, w); }, 3000)) << "the prompt opens in front";

    // A click on the second band's first layer picks it.
    TIzmerPanel *band = panels->PanelList[1];
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[0])));
    ASSERT_TRUE(QTest::qWaitFor([&] { return band->Picked; }, 3000)) << "the click reached the band";
    QTest::qWait(300); // the window manager's restack after the click
    EXPECT_TRUE(XStackedAbove(prompt, w)) << "the prompt over the main window after the click";
    EXPECT_TRUE(XStackedAbove(fmParametersInfo, w)) << "the scale over the main window after the click";
    ASSERT_TRUE(prompt->albnOK->isEnabled());

    // OK, clicked for real, prints the pick.
    ASSERT_TRUE(XClickAt(Centre(prompt->albnOK)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return printDialogs == 1; }, 3000)) << "OK opened the print dialog";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompt || !prompt->isVisible(); }, 3000));
    EXPECT_FALSE(w->SelectingMeasurement);
    EXPECT_EQ(boxes.Texts(), QStringList());
}

TEST_F(StackingInput, HistogramWindowInFrontAtTheFirstDoubleClickAndAfterAClickOnTheMainWindow)
{
    TIzmerPanel *band = panels->PanelList[0];
    ASSERT_TRUE(panels->HistogramWindows.isEmpty());
    ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[2]), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 3000));
    QPointer<QWidget> histogram = panels->HistogramWindows.first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
    EXPECT_TRUE(QTest::qWaitFor([&] { return XStackedAbove(histogram, w); }, 3000))
        << "the histogram window opens in front of the main window";

    // A click on the main window's other band leaves it in front.
    ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
    QTest::qWait(300);
    ASSERT_TRUE(histogram);
    EXPECT_TRUE(XStackedAbove(histogram, w)) << "after a click on the main window";
    EXPECT_TRUE(XStackedAbove(fmParametersInfo, w));
    EXPECT_EQ(boxes.Texts(), QStringList());
}
