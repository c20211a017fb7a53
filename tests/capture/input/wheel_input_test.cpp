// The wheel on the capture station's main window with real X input: one notch moves the band list by 15
// pixels wherever the pointer is (a layer picture, a band, the command column), and nothing moves after.
#include "tests/capture/capture_fixture.h"
#include "tests/common/xinput.h"

#include "settings/ALControls.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace capture;

TEST_F(CaptureWindowTest, OneWheelNotchMovesTheBandListBy15WhereverThePointerIs)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_TRUE(XdotoolAvailable()) << "scripts/install-deps installs xdotool";
    Card(QStringLiteral("A17"));
    for (uint32_t i = 0; i < 8; ++i)
        Measurement(QStringLiteral("A17"), StampOf(2026, 3, 1) + i * 600);
    Open(QGuiApplication::primaryScreen()->geometry().size(), false);
    window->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SettleEvents();
    TPatientsList &list = Panels().PatientsList;
    list.ScanFolder(work.path());
    ASSERT_GE(list.IndexOf(QStringLiteral("A17")), 0);
    Panels().OpenPatient(list, list.IndexOf(QStringLiteral("A17")));
    window->ApplyMode();
    window->activateWindow();
    QTest::qWait(100);
    ASSERT_EQ(Panels().PanelList.size(), 8);
    QScrollBar *bar = window->jvscrmaxPatientData->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100) << "the bands overflow the list";
    bar->setValue(0);

    const auto centre = [](QWidget *widget) { return widget->mapToGlobal(widget->rect().center()); };
    struct Case {
        const char *where;
        std::function<QPoint()> at;
        bool down;
        int expected;
    } const cases[] = {
        {"a layer picture", [&] { return centre(Panel(0)->imMeasuring[2]); }, true, 15},
        {"a layer picture again", [&] { return centre(Panel(0)->imMeasuring[5]); }, true, 30},
        {"a band's caption line", [&] { return Panel(1)->mapToGlobal(QPoint(Panel(1)->width() / 2, 10)); }, true, 45},
        {"the command column", [&] { return centre(window->Button(Command::Exit)); }, true, 60},
        {"the command column, upwards", [&] { return centre(window->Button(Command::PatientList)); }, false, 45},
        {"a layer picture, upwards", [&] { return centre(Panel(1)->imMeasuring[1]); }, false, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        const int before = bar->value();
        window->raise(); // the window stays on top of the screen the pointer moves on
        const QPoint at = c.at();
        ASSERT_TRUE(XWheelNotch(at, c.down));
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() != before; }, 3000));
        // A second event of the same notch would come before a move of the pointer sent after it.
        EXPECT_TRUE(XPointerMoveTaken(at + QPoint(1, 0)));
        EXPECT_EQ(bar->value(), c.expected);
    }
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}
