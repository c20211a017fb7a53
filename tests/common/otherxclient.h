#pragma once
// Another program's connection to the X server, on the test display, as another program on the doctor's
// desktop has: it makes top-level windows (small, in the screen's corner) with any process id in _NET_WM_PID,
// and windows that take the keyboard and hear the keys typed into them, changes properties of the root, and
// reads what this program did to its windows. And a mark that tells when this program has handled every event
// of the X server that what the other connection did before caused, and the work those events left for later
// in its event loop (XCaughtUp): counts of the X requests the program made for them are complete then.
#include "platform/xconnection.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

class TOtherXProgram {
public:
    // On the display's screen (each screen of a server has its own root).
    TOtherXProgram() : C(xcb_connect(nullptr, &ScreenNumber)) {}
    // Its windows go, and the window manager has let go of each before the connection ends: a window manager
    // still busy with hundreds of another program's windows would hold back what the next test does.
    ~TOtherXProgram()
    {
        if (!Made.empty() && Connected()) {
            for (const xcb_window_t w : Made)
                xcb_destroy_window(C, w);
            const xcb_atom_t list = Atom("_NET_CLIENT_LIST");
            for (int i = 0; i < 6000; ++i) { // two minutes at most, for a machine whose every core is busy
                const std::vector<uint32_t> managed = Values(Root(), list, XCB_ATOM_WINDOW);
                if (std::none_of(managed.begin(), managed.end(), [&](uint32_t w) {
                        return std::find(Made.begin(), Made.end(), w) != Made.end();
                    }))
                    break;
                ::usleep(20000);
            }
        }
        xcb_disconnect(C);
    }
    TOtherXProgram(const TOtherXProgram &) = delete;
    TOtherXProgram &operator=(const TOtherXProgram &) = delete;
    bool Connected() const { return !xcb_connection_has_error(C); }
    // The part of the ids of this connection's windows that names its client (the X server gives a client's
    // part to a later one once the client has gone).
    uint32_t IdBase() const { return xcb_get_setup(C)->resource_id_base; }

    // A window that names the process pid as its program in _NET_WM_PID, mapped; flushed when flush.
    xcb_window_t Map(uint32_t pid, bool flush = true)
    {
        const xcb_window_t w = xcb_generate_id(C);
        xcb_create_window(C, XCB_COPY_FROM_PARENT, w, Root(), 0, 0, 16, 16, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          Screen()->root_visual, 0, nullptr);
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, w, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(C, w);
        Made.push_back(w);
        if (flush)
            xcb_flush(C);
        return w;
    }
    // How a window of MapForKeys comes up.
    enum class Start { Normal, Maximised, Iconic };
    // A window as another program's own window on the desktop is: titled, of a size a window manager manages,
    // taking the keyboard (ICCCM's input hint), its key presses selected; maximised (EWMH's state) or iconic
    // (ICCCM's initial state) as asked. Mapped and flushed. With an id given (of this connection's part), the
    // window gets that id (0 when the connection has given it out before).
    xcb_window_t MapForKeys(const char *title, Start start = Start::Normal, xcb_window_t id = 0)
    {
        xcb_window_t w = xcb_generate_id(C);
        for (int i = 0; id && w < id && i < (1 << 20); ++i)
            w = xcb_generate_id(C);
        if (id && w != id)
            return 0;
        const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE;
        xcb_create_window(C, XCB_COPY_FROM_PARENT, w, Root(), 40, 40, 420, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          Screen()->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(std::strlen(title)), title);
        // The input hint (flag 1: takes the keyboard) and, for an iconic start, the state hint (flag 2, state 3).
        const bool iconic = start == Start::Iconic;
        const uint32_t hints[9] = {iconic ? 3u : 1u, 1, iconic ? 3u : 0u};
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        const uint32_t pid = uint32_t(::getpid());
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, w, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (start == Start::Maximised) {
            const uint32_t state[] = {Atom("_NET_WM_STATE_MAXIMIZED_VERT"), Atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
            xcb_change_property(C, XCB_PROP_MODE_REPLACE, w, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, state);
        }
        xcb_map_window(C, w);
        Made.push_back(w);
        xcb_flush(C);
        return w;
    }

    // The key presses the X server sent to the window so far (the connection's events read now).
    int KeysPressed(xcb_window_t w)
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(C)) {
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS)
                Keys.push_back(reinterpret_cast<xcb_key_press_event_t *>(e)->event);
            std::free(e);
        }
        return int(std::count(Keys.begin(), Keys.end(), w));
    }

    void Flush() { xcb_flush(C); }
    // Returns once the X server has carried out every request sent before (and sent their events).
    void Sync() { std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr)); }

    // The root's stacking list written back as it is, times times: as many changes of it as a window manager
    // makes, all told to every program, with nothing moved. Sent at once, then carried out.
    void RewriteStacking(int times)
    {
        const xcb_atom_t stacking = Atom("_NET_CLIENT_LIST_STACKING");
        const std::vector<uint32_t> order = Values(Root(), stacking, XCB_ATOM_WINDOW);
        for (int i = 0; i < times; ++i)
            xcb_change_property(C, XCB_PROP_MODE_REPLACE, Root(), stacking, XCB_ATOM_WINDOW, 32,
                                uint32_t(order.size()), order.data());
        Sync();
    }

    // A change of a property of the root that no program reads: the mark XCaughtUp waits for.
    void Mark()
    {
        const uint32_t n = ++Marks;
        xcb_change_property(C, XCB_PROP_MODE_REPLACE, Root(), Atom("_ZIRA_TEST_MARK"), XCB_ATOM_CARDINAL, 32, 1, &n);
        xcb_flush(C);
    }

    // True once the window manager manages the window (it is in the root's _NET_CLIENT_LIST): what it did
    // for the windows made before it is done then (two minutes at most).
    bool WaitManaged(xcb_window_t w, int limitMs = 120000)
    {
        const xcb_atom_t list = Atom("_NET_CLIENT_LIST");
        return QTest::qWaitFor(
            [&] {
                const std::vector<uint32_t> managed = Values(Root(), list, XCB_ATOM_WINDOW);
                return std::find(managed.begin(), managed.end(), w) != managed.end();
            },
            limitMs); // hundreds of windows on a machine whose every core is busy take the window manager long
    }

    // Takes the window's owner (WM_TRANSIENT_FOR) away, as its program may.
    void DropOwner(xcb_window_t w)
    {
        xcb_delete_property(C, w, XCB_ATOM_WM_TRANSIENT_FOR);
        xcb_flush(C);
    }

    // The owner of the window (WM_TRANSIENT_FOR), 0 without one.
    uint32_t TransientFor(xcb_window_t w)
    {
        const std::vector<uint32_t> v = Values(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        return v.empty() ? 0 : v.front();
    }
    // True when the window's list of atoms (_NET_WM_WINDOW_TYPE, _NET_WM_STATE) holds the named one.
    bool HasAtom(xcb_window_t w, const char *property, const char *value)
    {
        const std::vector<uint32_t> v = Values(w, Atom(property), XCB_ATOM_ATOM);
        return std::find(v.begin(), v.end(), Atom(value)) != v.end();
    }

    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }

private:
    const xcb_screen_t *Screen() const
    {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(C));
        for (int n = ScreenNumber; n > 0 && screens.rem > 1; --n)
            xcb_screen_next(&screens);
        return screens.data;
    }
    xcb_window_t Root() const { return Screen()->root; }

    std::vector<uint32_t> Values(xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
    {
        std::vector<uint32_t> values;
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(C, xcb_get_property(C, 0, w, property, type, 0, 65536), nullptr);
        if (r && r->format == 32) {
            const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
            values.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return values;
    }

    int ScreenNumber = 0;
    xcb_connection_t *C;
    uint32_t Marks = 0;
    std::vector<xcb_window_t> Made; // the windows Map and MapForKeys made
    std::vector<xcb_window_t> Keys; // the window of each key press read
};

// Counts the changes of the root's stacking list this program hears of while it lives.
class TStackingChangesHeard : public QObject {
public:
    TStackingChangesHeard()
    {
        xcb_connection_t *c = XConnection();
        const uint32_t stacking = XAtom(c, "_NET_CLIENT_LIST_STACKING"), root = XRootWindow(c);
        WatchXEvents(this, [this, stacking, root](const TXEvent &e) {
            if (e.What == TXEvent::PropertyChanged && e.Window == root && e.Atom == stacking)
                ++Count;
        });
    }
    int Count = 0;
};

// True once this program has handled the events of everything the other connection did before now, and then
// the work the handling left for later in the event loop (a call queued for the next pass); ten seconds at
// most. The other connection changes a property of the root after it: the X server tells this program of
// that change after every event caused before.
inline bool XCaughtUp(TOtherXProgram &other)
{
    xcb_connection_t *c = XConnection();
    if (!c)
        return false;
    const uint32_t mark = XAtom(c, "_ZIRA_TEST_MARK"), root = XRootWindow(c);
    QObject watch;
    bool marked = false;
    WatchXEvents(&watch, [&](const TXEvent &e) {
        if (e.What == TXEvent::PropertyChanged && e.Window == root && e.Atom == mark)
            marked = true;
    });
    other.Mark();
    if (!QTest::qWaitFor([&] { return marked; }, 10000))
        return false;
    // The calls queued while those events were handled come first.
    bool drained = false;
    QMetaObject::invokeMethod(&watch, [&] { drained = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return drained; }, 10000);
}
