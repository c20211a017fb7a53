#pragma once
// The stacking of the test display's windows as the window manager keeps it: whether one manages the screen
// (its _NET_SUPPORTING_WM_CHECK window on the root) and the managed windows from bottom to top
// (_NET_CLIENT_LIST_STACKING), read with xprop; and the order once the window manager has settled: a check
// that something stays above something else reads the stacking after the restacks a click or a new window
// started have ended (the order polled until it stops changing, with a time limit), never after a fixed sleep.
#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

inline QString XRootProperty(const char *name)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(name)});
    if (!p.waitForFinished(5000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The window that has the keyboard as the window manager says (_NET_ACTIVE_WINDOW; 0 for none).
inline quintptr XActiveWindowId()
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("window id # (0x[0-9a-fA-F]+)")).match(XRootProperty("_NET_ACTIVE_WINDOW"));
    return m.hasMatch() ? quintptr(m.captured(1).toULongLong(nullptr, 16)) : 0;
}

// The widget's X window as it is now (after Qt made it anew, the widget's own id can be the one before).
inline quintptr XWindowOf(const QWidget *w)
{
    return w && w->windowHandle() && w->windowHandle()->handle() ? quintptr(w->windowHandle()->winId()) : 0;
}

// Waits until the window manager names the widget's X window the active window.
inline bool XActiveWindowBecomes(const QWidget *w, int limitMs = 10000)
{
    const QPointer<const QWidget> guard(w);
    return QTest::qWaitFor([&] { return XWindowOf(guard) && XActiveWindowId() == XWindowOf(guard); }, limitMs);
}

// The window has the keyboard in the window manager's word, is on the screen and has the X server's keyboard
// focus (a busy program takes the focus a window manager offers it a while after the window manager names the
// window active): a key typed now is its own (the program drops the keys typed before a window's first frame).
inline bool XReadyForKeys(const QWidget *w, int limitMs = 10000)
{
    const QPointer<const QWidget> guard(w);
    return XActiveWindowBecomes(w, limitMs) && QTest::qWaitFor(
                                                   [&] {
                                                       return guard && guard->windowHandle() &&
                                                              guard->windowHandle()->isExposed() &&
                                                              guard->isActiveWindow();
                                                   },
                                                   limitMs);
}

// The window manager's active window once it has settled: read every 50 ms (the test's own events run
// meanwhile, so the program answers what the window manager did) until it reads the same for quietMs, at most
// limitMs. settled (when given) tells whether it did settle; the last window read is returned.
inline quintptr XSettledActiveWindow(bool *settled = nullptr, int quietMs = 700, int limitMs = 15000)
{
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    quintptr active = XActiveWindowId();
    bool done = false;
    while (!(done = quiet.elapsed() >= quietMs) && clock.elapsed() < limitMs) {
        QTest::qWait(50);
        const quintptr now = XActiveWindowId();
        if (now != active) {
            active = now;
            quiet.restart();
        }
    }
    if (settled)
        *settled = done;
    return active;
}

// Waits until the window manager names the widget's X window the active window and keeps it so once it has
// settled (a window manager that hands the keyboard on after a window closed does it then).
inline bool XActiveWindowStaysOn(const QWidget *w, int limitMs = 15000)
{
    if (!XActiveWindowBecomes(w, limitMs))
        return false;
    bool settled = false;
    const quintptr active = XSettledActiveWindow(&settled);
    return settled && active == XWindowOf(w);
}

// The same for another program's X window.
inline bool XActiveWindowStaysOn(quintptr window, int limitMs = 15000)
{
    if (!QTest::qWaitFor([&] { return XActiveWindowId() == window; }, limitMs))
        return false;
    bool settled = false;
    const quintptr active = XSettledActiveWindow(&settled);
    return settled && active == window;
}

// Closes the X window as its frame's close button or Alt+F4 does (EWMH _NET_CLOSE_WINDOW: the window manager
// asks its program to close it), over a connection of its own.
inline bool XCloseAsTheWindowManagerDoes(quintptr window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    bool sent = false;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_NET_CLOSE_WINDOW";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(sizeof name - 1), name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_client_message_event_t m{};
            m.response_type = XCB_CLIENT_MESSAGE;
            m.format = 32;
            m.window = xcb_window_t(window);
            m.type = atom->atom;
            m.data.data32[0] = XCB_CURRENT_TIME;
            m.data.data32[1] = 2; // a pager's request
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char *>(&m));
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            sent = true;
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return sent;
}

inline bool WindowManagerRunning()
{
    return XRootProperty("_NET_SUPPORTING_WM_CHECK").contains(QLatin1String("window id"));
}

// The managed windows, bottom first.
inline std::vector<quintptr> XStackingOrder()
{
    std::vector<quintptr> order;
    const QString text = XRootProperty("_NET_CLIENT_LIST_STACKING");
    const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = id.globalMatch(text.section(QLatin1Char('#'), 1)); it.hasNext();)
        order.push_back(quintptr(it.next().captured().toULongLong(nullptr, 16)));
    return order;
}

// The place of the X window in the stacking order (-1: not managed).
inline int XStackingPlace(const std::vector<quintptr> &order, quintptr id)
{
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == id)
            return int(i);
    return -1;
}

inline int XStackingPlace(const std::vector<quintptr> &order, const QWidget *w)
{
    return XStackingPlace(order, quintptr(w->winId()));
}

// True when the window manager stacks the X window top over the X window bottom (both managed).
inline bool XStackedAbove(quintptr top, quintptr bottom)
{
    const std::vector<quintptr> order = XStackingOrder();
    const int t = XStackingPlace(order, top), b = XStackingPlace(order, bottom);
    return t >= 0 && b >= 0 && t > b;
}

// True when the window manager stacks top over bottom (both managed).
inline bool XStackedAbove(const QWidget *top, const QWidget *bottom)
{
    return XStackedAbove(quintptr(top->winId()), quintptr(bottom->winId()));
}

// The stacking order once the window manager has settled: read every 50 ms (the test's own events run
// meanwhile, so the program answers what the window manager did) until it reads the same for quietMs,
// at most limitMs. settled (when given) tells whether it did settle; the last order read is returned.
inline std::vector<quintptr> XSettledStackingOrder(bool *settled = nullptr, int quietMs = 400, int limitMs = 8000)
{
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    std::vector<quintptr> order = XStackingOrder();
    bool done = false;
    while (!(done = quiet.elapsed() >= quietMs) && clock.elapsed() < limitMs) {
        QTest::qWait(50);
        std::vector<quintptr> now = XStackingOrder();
        if (now != order) {
            order = std::move(now);
            quiet.restart();
        }
    }
    if (settled)
        *settled = done;
    return order;
}

// True when, once the window manager has settled, it stacks top over bottom (both managed).
inline bool XSettledAbove(quintptr top, quintptr bottom)
{
    bool settled = false;
    const std::vector<quintptr> order = XSettledStackingOrder(&settled);
    const int t = XStackingPlace(order, top), b = XStackingPlace(order, bottom);
    return settled && t >= 0 && b >= 0 && t > b;
}

inline bool XSettledAbove(const QWidget *top, const QWidget *bottom)
{
    return XSettledAbove(quintptr(top->winId()), quintptr(bottom->winId()));
}

// Whether the X window can be seen now: mapped, and every window it lies in (its window manager's frame) too
// (asked over a connection of its own; false when there is no such window or no X screen).
inline bool XWindowViewable(quintptr window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    bool viewable = false;
    if (!xcb_connection_has_error(c)) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(window)), nullptr);
        viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
    }
    xcb_disconnect(c);
    return viewable;
}

// Whether the window manager has iconified the X window: its WM_STATE (ICCCM) says so.
inline bool XWindowIconic(quintptr window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    bool iconic = false;
    if (!xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 8, "WM_STATE"), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *p = xcb_get_property_reply(
                c, xcb_get_property(c, 0, xcb_window_t(window), atom->atom, atom->atom, 0, 1), nullptr);
            iconic = p && p->format == 32 && xcb_get_property_value_length(p) >= 4 &&
                     *static_cast<const uint32_t *>(xcb_get_property_value(p)) == 3;
            std::free(p);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return iconic;
}

// Where the X window's top left corner lies on the screen as the X server has it now (null without it).
inline QPoint XWindowOrigin(quintptr window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QPoint at;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, xcb_window_t(window), root, 0, 0), nullptr);
        if (t)
            at = QPoint(t->dst_x, t->dst_y);
        std::free(t);
    }
    xcb_disconnect(c);
    return at;
}
