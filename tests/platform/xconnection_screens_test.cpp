// On an X server of two screens, with the program on the second (DISPLAY=:N.1), the root the program reads and
// hears is that screen's: the window manager's lists and the active window there are the ones of the screen its
// windows are on, and the first screen's say something else.
#include "platform/xconnection.h"
#include "tests/common/secondscreen.h"

#include <QGuiApplication>
#include <QObject>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {
// Another client on the server, which writes properties of each screen's root and makes windows.
struct TScreensClient {
    xcb_connection_t *C = xcb_connect(nullptr, nullptr);
    ~TScreensClient() { xcb_disconnect(C); }
    bool Ok() const { return !xcb_connection_has_error(C); }
    // The root of the server's screen of that number.
    xcb_window_t Root(int screen) const
    {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(C));
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        return it.rem ? it.data->root : 0;
    }
    // The root of the window's screen.
    xcb_window_t RootOf(xcb_window_t w) const
    {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(C, xcb_query_tree(C, w), nullptr);
        const xcb_window_t root = tree ? tree->root : 0;
        std::free(tree);
        return root;
    }
    xcb_atom_t Atom(const char *name) const
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    // Done when this returns.
    void Set(xcb_window_t w, const char *property, xcb_atom_t type, const std::vector<uint32_t> &values) const
    {
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, w, Atom(property), type, 32, uint32_t(values.size()),
                            values.data());
        Sync();
    }
    xcb_window_t MapWindow(xcb_window_t root) const
    {
        const xcb_window_t w = xcb_generate_id(C);
        xcb_create_window(C, XCB_COPY_FROM_PARENT, w, root, 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(C, w);
        Sync();
        return w;
    }
    void Sync() const { std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr)); }
};
} // namespace

// The program's screen is the one its display names, in DISPLAY or in the argument Qt takes (-display).
TEST(XConnectionScreens, TheRootIsTheOneOfTheProgramsScreen)
{
    for (const bool byArgument : {false, true}) {
        SCOPED_TRACE(byArgument ? "-display :N.1, DISPLAY=:N" : "DISPLAY=:N.1");
        RunOnSecondScreen(QStringLiteral("XConnectionScreens.DISABLED_OnTheDisplaysScreen"), byArgument);
    }
}

// The part of the test above that runs on the second screen.
TEST(XConnectionScreens, DISABLED_OnTheDisplaysScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    xcb_connection_t *c = XConnection();
    ASSERT_TRUE(c);
    const TScreensClient other;
    ASSERT_TRUE(other.Ok());
    const xcb_window_t first = other.Root(0), own = other.Root(1);
    ASSERT_TRUE(first && own);
    QWidget window;
    window.setGeometry(100, 100, 200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(other.RootOf(xcb_window_t(window.winId())), own) << "run on the second screen of a server";
    EXPECT_EQ(XRootWindow(c), own);

    // Each screen's root holds other windows in the window manager's lists: the program reads its own screen's.
    struct TCase {
        const char *Property;
        std::function<TXProperty(xcb_connection_t *)> Read;
        std::vector<uint32_t> First, Own;
    };
    const TCase cases[] = {
        {"_NET_ACTIVE_WINDOW", XActiveWindow, {0x100001}, {0x200001}},
        {"_NET_CLIENT_LIST_STACKING", XStackingOrder, {0x100001, 0x100002}, {0x200001, 0x200002, 0x200003}},
        {"_NET_CLIENT_LIST", XClientList, {0x100002, 0x100001}, {0x200003, 0x200002, 0x200001}},
    };
    for (const TCase &t : cases) {
        SCOPED_TRACE(t.Property);
        other.Set(first, t.Property, XCB_ATOM_WINDOW, t.First);
        other.Set(own, t.Property, XCB_ATOM_WINDOW, t.Own);
        EXPECT_EQ(t.Read(c).Values(), t.Own);
    }

    // The events the program hears are those of its screen's root: a property changed (told of the root the
    // program's watches compare with, as they do), a window made and mapped.
    QObject watch;
    std::vector<TXEvent> heard;
    ASSERT_TRUE(WatchXWindows(&watch, [&](const TXEvent &e) { heard.push_back(e); }));
    EXPECT_TRUE(XRootWindowsWatched());
    const auto wasHeard = [&](TXEvent::Kind what, xcb_window_t window, xcb_atom_t atom) {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(heard.begin(), heard.end(), [&](const TXEvent &e) {
                    return e.What == what && e.Window == window && e.Atom == atom;
                });
            },
            10000);
    };
    other.Set(own, "_ZIRA_TEST_MARK", XCB_ATOM_CARDINAL, {1});
    EXPECT_TRUE(wasHeard(TXEvent::PropertyChanged, XRootWindow(c), XAtom(c, "_ZIRA_TEST_MARK")))
        << "a property of the screen's root changed";
    const xcb_window_t made = other.MapWindow(own);
    EXPECT_TRUE(wasHeard(TXEvent::Created, made, 0)) << "a window made on the screen's root";
    EXPECT_TRUE(wasHeard(TXEvent::Mapped, made, 0)) << "a window mapped on the screen's root";
}
