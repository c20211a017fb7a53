// The wheel on the workstation's main window with real X input: one notch moves the band list by 15
// pixels wherever the pointer is (a layer picture, a band, the command column), and nothing moves after.
#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "settings/commandbutton.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/xinput.h"
#include "tests/workstation/screen/examplefolder.h"
#include "workstation/Ufmmain.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

TEST(WheelScreen, OneNotchMovesTheBandListBy15WhereverThePointerIs)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    ExampleProgramFolder folder;
    ScriptedMessages boxes;
    ASSERT_NO_FATAL_FAILURE(folder.Make());
    auto *w = new TfmMain(QGuiApplication::primaryScreen()->geometry().size());
    w->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    TPatientPanels *panels = w->Panels;
    panels->PatientsList.ScanFolder(folder.Base);
    panels->MultiWindowMode = true;
    for (int i = 0; i < panels->PatientsList.Count(); ++i)
        panels->OpenPatient(panels->PatientsList, i);
    w->ApplyMode();
    w->activateWindow();
    QTest::qWait(100);
    QScrollBar *bar = w->jvscrmaxPatientData->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100) << "the bands overflow the list";
    bar->setValue(0);
    TIzmerPanel *first = panels->PanelList.first();

    const auto centre = [](QWidget *widget) { return widget->mapToGlobal(widget->rect().center()); };
    struct Case {
        const char *where;
        std::function<QWidget *()> target;
        bool down;
        int expected;
    } const cases[] = {
        {"a layer picture", [&] { return first->imMeasuring[2]; }, true, 15},
        {"a layer picture again", [&] { return first->imMeasuring[4]; }, true, 30},
        {"a band's caption line", [&] { return static_cast<QWidget *>(first); }, true, 45},
        {"the command column", [&] { return static_cast<QWidget *>(w->Button(Command::Exit)); }, true, 60},
        {"the command column, upwards", [&] { return static_cast<QWidget *>(w->Button(Command::PatientList)); }, false, 45},
        {"a layer picture, upwards", [&] { return panels->PanelList.at(1)->imMeasuring[1]; }, false, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        const int before = bar->value();
        QWidget *target = c.target();
        QPoint at = centre(target);
        if (target == first)
            at = first->mapToGlobal(QPoint(first->width() / 2, 10)); // the caption line
        w->raise(); // the window stays on top of the screen the pointer moves on
        ASSERT_TRUE(XWheelNotch(at, c.down));
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() != before; }, 3000));
        // A second event of the same notch would come before a move of the pointer sent after it.
        EXPECT_TRUE(XPointerMoveTaken(at + QPoint(1, 0)));
        EXPECT_EQ(bar->value(), c.expected);
    }
    w->close();
    delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    folder.RestoreSettings();
    for (const auto &b : boxes.Boxes())
        ADD_FAILURE() << "unexpected message: " << b.Text.toStdString();
}
