// Qt knows where the window manager has put the program's windows, also where the window manager moves a
// frame without telling the window (openbox places a new window's frame after putting the window in it, and Qt,
// asking where the window lies while the frame still stood at the screen's corner, took that corner): a dialog
// Qt believes elsewhere opens its lists and menus there and takes the pointer's place wrongly. Here another X
// client does what such a window manager does, with a frame of its own: no configure event reaches the window
// itself, and Qt's place must follow all the same.
#include "platform/xwindowplace.h"
#include "settings/screencentre.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <QWindow>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {
// A connection of the test's own, the window manager's stand-in, on the display's screen (each screen of a
// server has its own root).
struct TOtherClient {
    int ScreenNumber = 0;
    xcb_connection_t *C = xcb_connect(nullptr, &ScreenNumber);
    ~TOtherClient() { xcb_disconnect(C); }
    bool Ok() const { return !xcb_connection_has_error(C); }
    xcb_window_t Root() const
    {
        auto it = xcb_setup_roots_iterator(xcb_get_setup(C));
        for (int i = 0; i < ScreenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        return it.data->root;
    }

    // The window's parent (0 when the window is gone).
    xcb_window_t Parent(xcb_window_t w) const
    {
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(C, xcb_query_tree(C, w), nullptr);
        const xcb_window_t parent = t ? t->parent : 0;
        std::free(t);
        return parent;
    }
    // The window of the root that holds the window: its frame (the window itself without a window manager).
    xcb_window_t Frame(xcb_window_t w) const
    {
        for (xcb_window_t parent = Parent(w); parent && parent != Root(); parent = Parent(w))
            w = parent;
        return w;
    }
    QPoint PlaceOnScreen(xcb_window_t w) const
    {
        QPoint at(-1, -1);
        if (xcb_translate_coordinates_reply_t *t =
                xcb_translate_coordinates_reply(C, xcb_translate_coordinates(C, w, Root(), 0, 0), nullptr)) {
            at = QPoint(t->dst_x, t->dst_y);
            std::free(t);
        }
        return at;
    }
    QPoint PlaceInParent(xcb_window_t w) const
    {
        QPoint at(-1, -1);
        if (xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(C, xcb_get_geometry(C, w), nullptr)) {
            at = QPoint(g->x, g->y);
            std::free(g);
        }
        return at;
    }
    void Move(xcb_window_t w, QPoint to) const
    {
        const uint32_t xy[] = {uint32_t(to.x()), uint32_t(to.y())};
        xcb_configure_window(C, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
        std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr)); // done when this returns
    }
};

// A window the test puts into a frame of its own and moves by the frame, as a reparenting window manager does
// (the window manager leaves both alone: they are override-redirect): at the frame's first place and after two
// moves (a drag), Qt's place of the window and of a list box's popup inside it is where the X server shows them,
// within the seconds the test waits, told once each.
void QtFollowsTheFrame()
{
    InstallWorkAreaFit(); // the program's placing of its windows, and with it this keeping
    TOtherClient wm;
    ASSERT_TRUE(wm.Ok());
    QWidget window(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint);
    auto *layout = new QVBoxLayout(&window);
    auto *list = new QComboBox(&window);
    list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    layout->addWidget(list);
    window.setGeometry(100, 100, 320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto client = xcb_window_t(window.winId());
    const auto qtPlace = [&] { return window.windowHandle()->position(); };
    const std::uint64_t toldBefore = WindowPlacesTold();

    // The frame: a window of the root the window manager does not manage, the window put into it.
    const xcb_window_t frame = xcb_generate_id(wm.C);
    const uint32_t values[] = {1};
    xcb_create_window(wm.C, XCB_COPY_FROM_PARENT, frame, wm.Root(), 300, 250, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(wm.C, frame);
    xcb_reparent_window(wm.C, client, frame, 10, 20);
    const auto release = qScopeGuard([&] {
        xcb_reparent_window(wm.C, client, wm.Root(), 100, 100);
        xcb_destroy_window(wm.C, frame);
        xcb_flush(wm.C);
    });
    for (const QPoint by : {QPoint(0, 0), QPoint(57, 41), QPoint(-23, 66)}) {
        if (!by.isNull())
            wm.Move(frame, wm.PlaceInParent(frame) + by);
        else
            std::free(xcb_get_input_focus_reply(wm.C, xcb_get_input_focus(wm.C), nullptr));
        const QPoint shown = wm.PlaceOnScreen(client);
        ASSERT_EQ(wm.Parent(client), frame);
        EXPECT_TRUE(QTest::qWaitFor([&] { return qtPlace() == shown; }, 5000))
            << "Qt has the window at " << qtPlace().x() << "," << qtPlace().y() << ", the X server at " << shown.x()
            << "," << shown.y();
        // What a list's popup, a menu and a tip are placed by.
        EXPECT_EQ(list->mapToGlobal(QPoint(0, 0)), shown + list->geometry().topLeft());
    }
    // Once for each place Qt had wrong, never while it had the true one.
    EXPECT_EQ(WindowPlacesTold() - toldBefore, 3u);
}
} // namespace

TEST(WindowPlace, QtFollowsAFrameMovedWithoutTellingTheWindow)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    QtFollowsTheFrame();
}

// The same on the second screen of an X server that has two (DISPLAY=:N.1: every screen has a root of its own,
// and a place on one screen's root means nothing on another's): this program run again on such a server of the
// test's own, whatever display the test has.
TEST(WindowPlace, QtFollowsAFrameOnTheSecondScreenOfAServer)
{
    QProcess server;
    server.setStandardErrorFile(QProcess::nullDevice());
    server.setWorkingDirectory(QDir::tempPath());
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("1280x1024x24"), QStringLiteral("-screen"), QStringLiteral("1"),
                                          QStringLiteral("1024x768x24")});
    ASSERT_TRUE(server.waitForStarted(10000)) << "Xvfb (scripts/install-deps installs it)";
    const auto endServer = qScopeGuard([&] {
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(10000);
        }
    });
    // The server writes its display's number once it takes connections.
    QByteArray number;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            number += server.readAllStandardOutput();
            return number.contains('\n') || server.state() == QProcess::NotRunning;
        },
        30000));
    bool told = false;
    const uint display = number.trimmed().toUInt(&told);
    ASSERT_TRUE(told) << "Xvfb told no display";

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1.1").arg(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setWorkingDirectory(QDir::tempPath()); // a test before may have left this program in a folder now gone
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=WindowPlace.DISABLED_OnTheDisplaysScreen")});
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool ended = program.waitForFinished(120000);
    const QByteArray output = program.readAll();
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    EXPECT_TRUE(ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0 &&
                output.contains("[  PASSED  ] 1 test"))
        << output.toStdString();
}

// The part of the test above that runs on the second screen.
TEST(WindowPlace, DISABLED_OnTheDisplaysScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TOtherClient display;
    ASSERT_TRUE(display.Ok());
    ASSERT_EQ(display.ScreenNumber, 1) << "run on the second screen of a server";
    QtFollowsTheFrame();
}
