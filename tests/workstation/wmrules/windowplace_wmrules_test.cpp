// Qt knows where the window manager has put the program's windows, also where the window manager moves a
// frame without telling the window (openbox places a new window's frame after putting the window in it, and Qt,
// asking where the window lies while the frame still stood at the screen's corner, took that corner): a dialog
// Qt believes elsewhere opens its lists and menus there and takes the pointer's place wrongly. Here another X
// client does what such a window manager does, with a frame of its own: no configure event reaches the window
// itself, and Qt's place must follow all the same.
#include "platform/xconnection.h"
#include "platform/xwindowplace.h"
#include "settings/screencentre.h"
#include "tests/common/otherxclient.h"
#include "tests/common/secondscreen.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QMoveEvent>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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
    // Tells the window where it lies on the screen, as a window manager does after it moved the frame: a
    // configure event sent to the window (done when this returns).
    void Tell(xcb_window_t w) const
    {
        const QPoint at = PlaceOnScreen(w);
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(C, xcb_get_geometry(C, w), nullptr);
        if (!g)
            return;
        xcb_configure_notify_event_t told{};
        told.response_type = XCB_CONFIGURE_NOTIFY;
        told.event = w;
        told.window = w;
        told.x = int16_t(at.x());
        told.y = int16_t(at.y());
        told.width = g->width;
        told.height = g->height;
        std::free(g);
        char event[32] = {};
        std::memcpy(event, &told, sizeof told);
        xcb_send_event(C, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY, event);
        std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));
    }
};

// The program's window with a list box (override-redirect: the window manager leaves it alone), shown, and put
// by the stand-in into a frame of its own (override-redirect too) at 300,250; taken out again at the end.
struct TFramedWindow {
    explicit TFramedWindow(const TOtherClient &wm)
        : Wm(wm), Window(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint)
    {
        auto *layout = new QVBoxLayout(&Window);
        List = new QComboBox(&Window);
        List->addItems({QStringLiteral("one"), QStringLiteral("two")});
        layout->addWidget(List);
        Window.setGeometry(100, 100, 320, 200);
    }
    ~TFramedWindow()
    {
        if (!Frame)
            return;
        xcb_reparent_window(Wm.C, Client, Wm.Root(), 100, 100);
        xcb_destroy_window(Wm.C, Frame);
        xcb_flush(Wm.C);
    }
    // False when the window is not shown.
    bool PutInFrame()
    {
        Window.show();
        if (!QTest::qWaitForWindowExposed(&Window))
            return false;
        Client = xcb_window_t(Window.winId());
        Frame = xcb_generate_id(Wm.C);
        const uint32_t values[] = {1};
        xcb_create_window(Wm.C, XCB_COPY_FROM_PARENT, Frame, Wm.Root(), 300, 250, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(Wm.C, Frame);
        xcb_reparent_window(Wm.C, Client, Frame, 10, 20);
        std::free(xcb_get_input_focus_reply(Wm.C, xcb_get_input_focus(Wm.C), nullptr));
        return true;
    }
    QPoint QtPlace() const { return Window.windowHandle()->position(); }

    const TOtherClient &Wm;
    QWidget Window;
    QComboBox *List = nullptr;
    xcb_window_t Client = 0, Frame = 0;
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
    TFramedWindow framed(wm);
    const std::uint64_t toldBefore = WindowPlacesTold();
    ASSERT_TRUE(framed.PutInFrame());
    const xcb_window_t client = framed.Client, frame = framed.Frame;
    const auto qtPlace = [&] { return framed.QtPlace(); };
    QComboBox *list = framed.List;
    for (const QPoint by : {QPoint(0, 0), QPoint(57, 41), QPoint(-23, 66)}) {
        if (!by.isNull())
            wm.Move(frame, wm.PlaceInParent(frame) + by);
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

// The places Qt gives a window, in their order, while this lives.
class TPlacesSeen : public QObject {
public:
    explicit TPlacesSeen(QWindow *window) : Window(window) { window->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == Window && event->type() == QEvent::Move)
            Seen.push_back(static_cast<QMoveEvent *>(event)->pos());
        return false;
    }
    QWindow *const Window;
    std::vector<QPoint> Seen;
};

// The drag's next step, made by the window manager's stand-in in the instant the keeping has asked where the
// window lies and not yet read the answer: the frame moved on and the window told so.
struct TNextStep {
    const TOtherClient *Wm = nullptr;
    xcb_window_t Frame = 0, Client = 0;
    QPoint By;
    bool Made = false;
};
TNextStep NextStep;

void MakeNextStep(std::uint32_t window)
{
    if (!NextStep.Wm || NextStep.Made || window != NextStep.Client)
        return;
    NextStep.Made = true;
    // The question has reached the X server (its answer waits, read later).
    xcb_connection_t *c = XConnection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const TOtherClient &wm = *NextStep.Wm;
    wm.Move(NextStep.Frame, wm.PlaceInParent(NextStep.Frame) + NextStep.By);
    wm.Tell(NextStep.Client);
}
} // namespace

// A quick drag: the window manager moves the frame a step without telling the window (the keeping asks where
// the window lies), and while that question is under way the next step, which it tells the window of. The
// keeping's answer, the place of the first step, reaches Qt after the window manager's word of the second: Qt
// never takes that older place (a list would open one step off; Qt itself, seeing the keeping's telling queued
// behind the window manager's, drops the window manager's), and it ends where the X server shows the window.
TEST(WindowPlace, AToldPlaceNeverGoesBehindTheWindowManagersLaterWord)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X screen (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    InstallWorkAreaFit();
    TOtherClient wm;
    ASSERT_TRUE(wm.Ok());
    TFramedWindow framed(wm);
    ASSERT_TRUE(framed.PutInFrame());
    ASSERT_TRUE(QTest::qWaitFor([&] { return framed.QtPlace() == wm.PlaceOnScreen(framed.Client); }, 5000));

    const bool compressing = QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents);
    const auto restoreCompressing =
        qScopeGuard([&] { QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, compressing); });
    const TPlaceAskedHook replaced = SetPlaceAskedHook(MakeNextStep);
    const auto restoreHook = qScopeGuard([&] {
        SetPlaceAskedHook(replaced);
        NextStep = TNextStep{};
    });
    TOtherXProgram other;
    ASSERT_TRUE(other.Connected());
    // Qt drops a window's configure event when a later one of the window waits behind it (the window manager's
    // word, the keeping's telling queued after it), unless told to take every one.
    const std::pair<const char *, bool> cases[] = {{"Qt drops a configure event followed by another", true},
                                                   {"Qt takes every configure event", false}};
    for (const auto &[name, compress] : cases) {
        SCOPED_TRACE(name);
        QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, compress);
        TPlacesSeen places(framed.Window.windowHandle());
        NextStep = TNextStep{&wm, framed.Frame, framed.Client, QPoint(57, 41), false};
        wm.Move(framed.Frame, wm.PlaceInParent(framed.Frame) + QPoint(-23, 30));
        ASSERT_TRUE(QTest::qWaitFor([] { return NextStep.Made; }, 5000)) << "the keeping asked where the window lies";
        const QPoint shown = wm.PlaceOnScreen(framed.Client);
        // Everything the keeping sent is carried out (a round trip of the program's connection), and the program
        // has handled every event before the other connection's mark: the keeping's telling among them.
        xcb_connection_t *c = XConnection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        ASSERT_TRUE(XCaughtUp(other));
        EXPECT_TRUE(QTest::qWaitFor([&] { return framed.QtPlace() == shown; }, 5000))
            << "Qt has the window at " << framed.QtPlace().x() << "," << framed.QtPlace().y()
            << ", the X server at " << shown.x() << "," << shown.y();
        EXPECT_EQ(framed.List->mapToGlobal(QPoint(0, 0)), shown + framed.List->geometry().topLeft());
        // The window manager's word came before the keeping's answer: Qt never had the place of the first step.
        EXPECT_FALSE(places.Seen.empty());
        for (const QPoint at : places.Seen)
            EXPECT_EQ(at, shown) << "Qt had the window at " << at.x() << "," << at.y()
                                 << " after the window manager told " << shown.x() << "," << shown.y();
    }
}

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
    RunOnSecondScreen(QStringLiteral("WindowPlace.DISABLED_OnTheDisplaysScreen"));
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
