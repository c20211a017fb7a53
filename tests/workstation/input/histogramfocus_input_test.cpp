// A layer histogram opened by a real double click on a band's layer is the window the doctor works in next: it
// has the keyboard (its keys, F1 for its own help), whatever the window manager's rule for new windows is.
#include "analysis/Ufmhistogram.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/common/xstacking.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

TEST(HistogramFocus, AHistogramOpenedByADoubleClickHasTheKeyboard)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (!WindowManagerRunning())
        GTEST_SKIP() << "needs a window manager on the display";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    QPointer<TfmMain> w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
    w->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    TPatientPanels *panels = w->Panels;
    panels->PatientsList.ScanFolder(folder.Base);
    ASSERT_GE(panels->PatientsList.Count(), 1);
    panels->OpenPatient(panels->PatientsList, 0);
    w->ApplyMode();
    ASSERT_FALSE(panels->PanelList.isEmpty());
    QWidget *layer = panels->PanelList.first()->imMeasuring[2];
    ASSERT_TRUE(QTest::qWaitFor([&] { return layer->isVisible(); }, 3000));
    const QPoint at = layer->mapToGlobal(layer->rect().center());

    // The first click gives the main window the keyboard, as a doctor's first click does.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                          QString::number(at.y()), QStringLiteral("click"),
                                                          QStringLiteral("1")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 3000));
    QTest::qWait(600); // no double click with the click before
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("--repeat"),
                                                          QStringLiteral("2"), QStringLiteral("--delay"),
                                                          QStringLiteral("80"), QStringLiteral("1")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 5000)) << "the histogram opened";
    QPointer<QWidget> histogram = panels->HistogramWindows.first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
    EXPECT_TRUE(QTest::qWaitFor([&] { return histogram && histogram->isActiveWindow(); }, 3000))
        << "the new histogram window has the keyboard";
    EXPECT_EQ(boxes.Texts(), QStringList());
    delete w;
}
