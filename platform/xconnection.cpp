#include "platform/xconnection.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if __has_include(<xcb/xcb.h>) && __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define ZIRA_XCONNECTION_XCB 1
#endif

xcb_connection_t *XConnection()
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x ? x->connection() : nullptr;
#else
    return nullptr;
#endif
}

std::uint32_t XAtom(xcb_connection_t *c, const char *name)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c || !name)
        return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
#else
    (void)c;
    (void)name;
    return 0;
#endif
}

std::uint32_t XRootWindow(xcb_connection_t *c)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c)
        return 0;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen ? screen->root : 0;
#else
    (void)c;
    return 0;
#endif
}

void WatchXWindowProperties(xcb_connection_t *c, std::uint32_t window)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c || !window)
        return;
    // The mask this connection selected on the window so far is kept: a window of this program (Qt's) goes on
    // getting its exposures, keys and clicks; a window of another program has none of ours yet.
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!a)
        return; // gone already
    mask |= a->your_event_mask;
    std::free(a);
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
#else
    (void)c;
    (void)window;
#endif
}

#ifdef ZIRA_XCONNECTION_XCB
namespace {
class TXEventWatch : public QAbstractNativeEventFilter {
public:
    static TXEventWatch *Of(xcb_connection_t *c)
    {
        // One for the program's connection, living as long as it; made anew for another connection (a test
        // program's second QApplication).
        static TXEventWatch *watch = nullptr;
        if (!watch || watch->Connection != c) {
            watch = new TXEventWatch(c);
            qApp->installNativeEventFilter(watch);
        }
        return watch;
    }

    void Add(QObject *owner, std::function<void(const TXEvent &)> handler)
    {
        Handlers.push_back({owner, std::move(handler)});
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !message)
            return false;
        const auto *e = static_cast<const xcb_generic_event_t *>(message);
        TXEvent event{};
        switch (e->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *p = reinterpret_cast<const xcb_property_notify_event_t *>(e);
            event = {TXEvent::PropertyChanged, p->window, p->atom};
            break;
        }
        case XCB_CREATE_NOTIFY: {
            const auto *n = reinterpret_cast<const xcb_create_notify_event_t *>(e);
            if (n->parent != Root || n->override_redirect)
                return false;
            event = {TXEvent::Created, n->window, 0};
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto *n = reinterpret_cast<const xcb_map_notify_event_t *>(e);
            if (n->event != Root || n->override_redirect)
                return false;
            event = {TXEvent::Mapped, n->window, 0};
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto *n = reinterpret_cast<const xcb_reparent_notify_event_t *>(e);
            if (n->event != Root || n->parent == Root)
                return false;
            event = {TXEvent::Reparented, n->window, 0};
            break;
        }
        default: return false;
        }
        // A handler may add another or end its owner: the list is walked as it stood.
        std::vector<Handler> now;
        Handlers.erase(std::remove_if(Handlers.begin(), Handlers.end(), [](const Handler &h) { return !h.Owner; }),
                       Handlers.end());
        now = Handlers;
        for (const Handler &h : now)
            if (h.Owner)
                h.Call(event);
        return false;
    }

private:
    explicit TXEventWatch(xcb_connection_t *c) : Connection(c), Root(XRootWindow(c))
    {
        // The root's events this connection selected so far (Qt's: property changes, its structure), and
        // the substructure's besides.
        uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_get_window_attributes_reply_t *a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, Root), nullptr)) {
            mask |= a->your_event_mask;
            std::free(a);
        }
        xcb_change_window_attributes(c, Root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }

    struct Handler {
        QPointer<QObject> Owner;
        std::function<void(const TXEvent &)> Call;
    };
    xcb_connection_t *Connection;
    xcb_window_t Root;
    std::vector<Handler> Handlers;
};
} // namespace
#endif

bool WatchXEvents(QObject *owner, std::function<void(const TXEvent &)> handler)
{
#ifdef ZIRA_XCONNECTION_XCB
    xcb_connection_t *c = XConnection();
    if (!c || !owner || !handler)
        return false;
    TXEventWatch::Of(c)->Add(owner, std::move(handler));
    return true;
#else
    (void)owner;
    (void)handler;
    return false;
#endif
}
