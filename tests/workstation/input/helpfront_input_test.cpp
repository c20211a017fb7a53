// F1 under the window managers a doctor's desktop runs (the suite runs this test under openbox and icewm, and
// under metacity and xfwm4 with a panel at the top of the screen): help's page and its box are on the screen
// in front of the window F1 came from, whether that is the full-screen main window, the main window
// maximized, or a histogram window over it, and the keys typed next go to help. The screen itself is looked
// at (a window manager may list help over the window and still draw it under it), and a real key is typed.
#include "measurement/Upatientdata.h"
#include "tests/common/rootgrabs.h"
#include "tests/workstation/input/helpstandin.h"
#include "tests/workstation/input/mainwindow_input.h"
#include "workstation/Ufmmain.h"
#include "workstation/helpviewer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegion>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace {
// The colours the stand-in fills its page and its box with (standin/helpviewer_standin.cpp).
constexpr QRgb PageColour = 0x7a1fa2;
constexpr QRgb BoxColour = 0x1f8a70;

// The screen area of an X window (of any program), empty when it is gone.
QRect XScreenRect(quintptr id)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QRect area;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(id)), nullptr);
        xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, xcb_window_t(id), root, 0, 0), nullptr);
        if (g && t)
            area = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(g);
        std::free(t);
    }
    xcb_disconnect(c);
    return area;
}

// Where the test's own desktop panel lies (a dock is over every window, wherever the window manager put it).
QRegion PanelArea()
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("ZiraTopPanel")});
    QRegion area;
    if (p.waitForFinished(5000))
        for (const QByteArray &id : p.readAllStandardOutput().split('\n'))
            if (!id.trimmed().isEmpty())
                area += XScreenRect(quintptr(id.trimmed().toULongLong()));
    return area;
}

// The share of the region's pixels inside the work area that the screen shows in the colour.
double ShareInColour(const QImage &screen, const QRegion &region, QRgb colour, const QRect &workArea)
{
    qint64 same = 0, counted = 0;
    for (const QRect &r : region & workArea & screen.rect())
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
            for (int x = r.left(); x <= r.right(); ++x) {
                ++counted;
                same += (line[x] & 0xFFFFFF) == colour;
            }
        }
    return counted ? double(same) / double(counted) : 0.0;
}

// F1 starts the stand-in viewer.
class HelpInFrontInput : public MainWindowInput {
protected:
    HelpInFrontInput() : MainWindowInput(Desk::Stacking) {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(standIn.Install());
        MainWindowInput::SetUp();
    }
    void TearDown() override
    {
        MainWindowInput::TearDown(); // the main window ends its viewer
        standIn.Remove();
    }

    THelpStandIn standIn;
};

// The main window as the desktop shows it in a case.
enum class MainShown { FullScreen, Maximized };

struct FrontCase {
    const char *Name;
    MainShown Main;
    bool FromHistogram; // F1 in a histogram window, else in the main window
};
} // namespace

TEST_F(HelpInFrontInput, HelpIsOnTheScreenInFrontOfTheWindowF1CameFromAndHasTheKeyboard)
{
    const FrontCase cases[] = {{"F1 in the full-screen main window", MainShown::FullScreen, false},
                               {"F1 in a histogram window", MainShown::FullScreen, true},
                               {"F1 in the maximized main window", MainShown::Maximized, false}};
    QPointer<QWidget> histogram;
    for (const FrontCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The viewer of the case before ends.
        if (w->Help)
            w->Help->CloseAll();
        standIn.Forget();
        if (c.Main == MainShown::Maximized && !w->isMaximized()) {
            w->showMaximized();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized() && !w->isFullScreen(); }, 5000))
                << "the window manager maximized the main window";
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        QWidget *from = w;
        if (c.FromHistogram) {
            TIzmerPanel *band = panels->PanelList[0];
            ASSERT_TRUE(XClickAt(Centre(band->imMeasuring[2]), 2));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !panels->HistogramWindows.isEmpty(); }, 3000));
            histogram = panels->HistogramWindows.first();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
            from = histogram;
            ASSERT_TRUE(XClickAt(Centre(from)));
        } else {
            ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
        }
        ASSERT_TRUE(QTest::qWaitForWindowActive(from)) << "a click into the window gave it the keyboard";
        ASSERT_TRUE(XKey(QStringLiteral("F1")));
        std::vector<quintptr> viewer;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (viewer = standIn.Windows()).size() == 2; }, 10000))
            << "F1 started the stand-in viewer, which showed its page and its box";

        // On the screen: the page where the box leaves it free, and the box; the window F1 came from (and the
        // main window under it) nowhere over them. Looked at until they show, five seconds at most.
        const QRect workArea = w->screen()->availableGeometry();
        double page = 0, box = 0;
        (void)QTest::qWaitFor(
            [&] {
                const QRect pageArea = XScreenRect(viewer[0]), boxArea = XScreenRect(viewer[1]);
                const QImage screen = GrabRootWindow();
                const QRegion panel = PanelArea();
                // The box's frame (its title) is left out with the box.
                page = ShareInColour(screen, QRegion(pageArea) - boxArea.adjusted(-40, -40, 40, 40) - panel,
                                     PageColour, workArea);
                box = ShareInColour(screen, QRegion(boxArea) - panel, BoxColour, workArea);
                return page > 0.9 && box > 0.9;
            },
            5000);
        EXPECT_GT(page, 0.9) << "the share of help's page the screen shows";
        EXPECT_GT(box, 0.9) << "the share of help's box the screen shows";

        // A key typed now goes to help, not to the window F1 came from.
        ASSERT_TRUE(XKey(QStringLiteral("h")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return standIn.KeysTyped().contains("h\n"); }, 3000))
            << "help has the keyboard; typed into it: " << standIn.KeysTyped().toStdString();
        if (histogram)
            histogram->close();
    }
    EXPECT_EQ(boxes.Texts(), QStringList());
}

// Help opened from the main window leaves the screen with the main window minimised as a taskbar does it and
// comes back with it, over it (xfwm4 leaves the stay-on-top windows transient for a window it iconifies on the
// screen, other programs' windows the program keeps over its own too). Its page, that is: the stand-in's box,
// transient for its own program's leader window, is no transient of the main window, and icewm and mutter
// iconify no dialog whose program left minimising out of its functions.
TEST_F(HelpInFrontInput, HelpLeavesAndComesBackWithTheMinimisedMainWindow)
{
    ASSERT_TRUE(XClickAt(Centre(panels->PanelList[1]->imMeasuring[6])));
    ASSERT_TRUE(QTest::qWaitForWindowActive(w)) << "a click into the main window gave it the keyboard";
    ASSERT_TRUE(XKey(QStringLiteral("F1")));
    std::vector<quintptr> viewer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (viewer = standIn.Windows()).size() == 2; }, 10000))
        << "F1 started the stand-in viewer, which showed its page and its box";
    const quintptr page = viewer[0];
    // Mapped in a mapped frame, not iconified.
    const auto seen = [&] { return XWindowViewable(page) && !XWindowIconic(page); };
    ASSERT_TRUE(QTest::qWaitFor(seen, 10000)) << "help's page is on the screen";

    const QString mainId = QString::number(w->winId());
    ASSERT_TRUE(Xdotool({QStringLiteral("windowminimize"), mainId}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMinimized(); }, 10000)) << "the main window was minimised";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seen(); }, 10000)) << "help's page stayed on the screen";
    ASSERT_TRUE(Xdotool({QStringLiteral("windowactivate"), mainId}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isMinimized() && XWindowViewable(w->winId()); }, 10000))
        << "the main window came back";
    EXPECT_TRUE(QTest::qWaitFor(seen, 10000)) << "help's page came back";
    EXPECT_TRUE(XSettledAbove(page, quintptr(w->winId()))) << "help's page over the main window";
    EXPECT_EQ(boxes.Texts(), QStringList());
}
