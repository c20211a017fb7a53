/*
 * Talks to the X server over the connection Qt already holds: reads window properties, finds which
 * client and process own a window, and passes server events on to handlers. Property requests go
 * out when a TXProperty is built and are waited for when its values are first read, so several can
 * be sent before one wait. Handlers and server time questions meet in one native event filter,
 * which delivers events while their owner lives. Atoms, the root and process ids are kept per
 * connection and dropped when another connection appears. Built without xcb, the same functions
 * return null, zero, false or empty results.
 */
#include "platform/xconnection.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>

#if __has_include(<xcb/xcb.h>) && __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define ZIRA_XCONNECTION_XCB 1
#if defined(ZIRA_XCB_RES) && __has_include(<xcb/res.h>)
#include <xcb/res.h>
// Having the header is not enough: the build must define ZIRA_XCB_RES too. As this sits inside the
// xcb branch, the process id code can rely on everything under ZIRA_XCONNECTION_XCB.
#define ZIRA_XCONNECTION_XRES 1
#endif
#endif

namespace {
// Plain tallies of requests sent. They order no other memory, so relaxed access is enough.
std::atomic<std::uint64_t> PropertyReads{0}, ClientQueries{0};
// Zero until an event that carries a server time has passed through the event filter.
std::atomic<std::uint32_t> LastEventTime{0};

#ifdef ZIRA_XCONNECTION_XCB
// Declared early because XRootWindow needs it, while its definition has to wait for Xlib's header
// at the end.
int ProgramScreenNumber(xcb_connection_t *c);
#endif
} // namespace

// Null when there is no application yet or Qt runs on another platform plugin, so callers must be
// ready for null.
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

// The first use of a name waits for the server; later uses on the same connection come from the
// map. The statics have no lock, so calls belong on one thread.
std::uint32_t XAtom(xcb_connection_t *c, const char *name)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c || !name)
        return XCB_ATOM_NONE;
    // Atoms are the server's: asked once per connection (a test program's second QApplication has its own).
    static xcb_connection_t *known = nullptr;
    static std::map<std::string, xcb_atom_t> atoms;
    // An atom's number has meaning only on the server that gave it, so a new connection empties
    // the map.
    if (known != c) {
        known = c;
        atoms.clear();
    }
    if (const auto it = atoms.find(name); it != atoms.end())
        return it->second;
    // The 0 is only_if_exists: a name the server has not seen yet is created, so no atom here
    // means that the request failed.
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    // A failure is not kept, so the next call asks again.
    if (atom != XCB_ATOM_NONE)
        atoms.emplace(name, atom);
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
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A server of one screen (the usual one): its root, asked of nobody.
    if (screens.rem <= 1)
        return screens.data ? screens.data->root : 0;
    // Of several, the program's: found once per connection (a test program's second QApplication has its own).
    static xcb_connection_t *known = nullptr;
    static xcb_window_t root = 0;
    if (known != c) {
        known = c;
        // Stops at the last screen if the number is too high. With two screens, number 1 takes one
        // step to the second root; number 5 also takes one step, since rem is then 1.
        for (int n = ProgramScreenNumber(c); n > 0 && screens.rem > 1; --n)
            xcb_screen_next(&screens);
        root = screens.data->root;
    }
    return root;
#else
    (void)c;
    return 0;
#endif
}

// Compares the part of the id that names the client with this connection's own. With mask 0x1fffff
// and base 0x2a00000, window 0x2a00007 reduces to 0x2a00000 and is ours, while 0x2c00007 is not.
bool XOwnWindow(xcb_connection_t *c, std::uint32_t window)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c || !window)
        return false;
    const xcb_setup_t *setup = xcb_get_setup(c);
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
#else
    (void)c;
    (void)window;
    return false;
#endif
}

// Sends the request without waiting for the reply. The count is the most 32-bit values to fetch,
// so a longer property is cut there. With a null connection, window or atom nothing is asked, and
// Values() stays empty.
TXProperty::TXProperty(xcb_connection_t *c, std::uint32_t window, std::uint32_t atom, std::uint32_t type,
                       std::uint32_t count)
    : Type(type)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c || !window || atom == XCB_ATOM_NONE)
        return;
    Connection = c;
    // Just the sequence number is kept; Values() builds the cookie from it again.
    Sequence = xcb_get_property(c, 0, window, atom, type, 0, count).sequence;
    Asked = true;
    PropertyReads.fetch_add(1, std::memory_order_relaxed);
#else
    (void)c;
    (void)window;
    (void)atom;
    (void)count;
#endif
}

TXProperty::TXProperty(TXProperty &&other) noexcept
    : Connection(other.Connection), Sequence(other.Sequence), Type(other.Type), Asked(other.Asked),
      Read(std::move(other.Read))
{
    // Only one object may claim or discard a reply. Without this the moved-from object's
    // destructor would discard the one the new object still has to read.
    other.Asked = false;
}

TXProperty::~TXProperty()
{
#ifdef ZIRA_XCONNECTION_XCB
    // A reply nobody fetched would stay queued inside xcb, so an unread request is given up here.
    if (Asked)
        xcb_discard_reply(Connection, Sequence);
#endif
}

// The first call blocks until the reply is there; later calls return the stored values, even when
// the read failed or found nothing.
const std::vector<std::uint32_t> &TXProperty::Values()
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!Asked)
        return Read;
    // Cleared before the reply is taken, so that the destructor does not discard a sequence
    // already consumed.
    Asked = false;
    xcb_get_property_cookie_t cookie{Sequence};
    if (xcb_get_property_reply_t *r = xcb_get_property_reply(Connection, cookie, nullptr)) {
        // A property that is not set comes back with type None and format 0, and one of another
        // type with its real type and no data. Both leave the list empty.
        if (r->format == 32 && r->type == Type) {
            const auto *values = static_cast<const std::uint32_t *>(xcb_get_property_value(r));
            // The length is in bytes and each value takes four: 12 bytes give three values.
            Read.assign(values, values + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
    }
#endif
    return Read;
}

// Zero stands both for no value and for a stored zero; use Values() where the difference matters.
std::uint32_t TXProperty::First()
{
    const std::vector<std::uint32_t> &v = Values();
    return v.empty() ? 0 : v.front();
}

bool TXProperty::Contains(std::uint32_t value)
{
    const std::vector<std::uint32_t> &v = Values();
    return std::find(v.begin(), v.end(), value) != v.end();
}

#ifdef ZIRA_XCONNECTION_XCB
// Like the readers below, this queues the property request and returns. Only the first lookup of
// the atom's name waits for the server.
TXProperty XNetWmState(xcb_connection_t *c, std::uint32_t window)
{
    return TXProperty(c, window, XAtom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 1024);
}

TXProperty XNetWmWindowType(xcb_connection_t *c, std::uint32_t window)
{
    return TXProperty(c, window, XAtom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 64);
}

TXProperty XNetWmPid(xcb_connection_t *c, std::uint32_t window)
{
    return TXProperty(c, window, XAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
}

TXProperty XTransientFor(xcb_connection_t *c, std::uint32_t window)
{
    return TXProperty(c, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
}

// Set on the root rather than on a window, so with several screens it covers the one XRootWindow
// picks.
TXProperty XStackingOrder(xcb_connection_t *c)
{
    return TXProperty(c, XRootWindow(c), XAtom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 65536);
}

TXProperty XClientList(xcb_connection_t *c)
{
    return TXProperty(c, XRootWindow(c), XAtom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 65536);
}

TXProperty XActiveWindow(xcb_connection_t *c)
{
    return TXProperty(c, XRootWindow(c), XAtom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
}

TXProperty XWmState(xcb_connection_t *c, std::uint32_t window)
{
    // This property's type is the atom of its own name, hence the same atom twice.
    const std::uint32_t atom = XAtom(c, "WM_STATE");
    return TXProperty(c, window, atom, atom, 2);
}
#else
TXProperty XNetWmState(xcb_connection_t *c, std::uint32_t w) { return TXProperty(c, w, 0, 0, 0); }
TXProperty XNetWmWindowType(xcb_connection_t *c, std::uint32_t w) { return TXProperty(c, w, 0, 0, 0); }
TXProperty XNetWmPid(xcb_connection_t *c, std::uint32_t w) { return TXProperty(c, w, 0, 0, 0); }
TXProperty XTransientFor(xcb_connection_t *c, std::uint32_t w) { return TXProperty(c, w, 0, 0, 0); }
TXProperty XStackingOrder(xcb_connection_t *c) { return TXProperty(c, 0, 0, 0, 0); }
TXProperty XClientList(xcb_connection_t *c) { return TXProperty(c, 0, 0, 0, 0); }
TXProperty XActiveWindow(xcb_connection_t *c) { return TXProperty(c, 0, 0, 0, 0); }
TXProperty XWmState(xcb_connection_t *c, std::uint32_t w) { return TXProperty(c, w, 0, 0, 0); }
#endif

std::uint64_t XPropertyReads() { return PropertyReads.load(std::memory_order_relaxed); }

// The result serves as the key for process ids: windows 0x2a00007 and 0x2a00010 under mask
// 0x1fffff both give 0x2a00000. Zero means no connection or no window.
std::uint32_t XWindowClient(xcb_connection_t *c, std::uint32_t window)
{
#ifdef ZIRA_XCONNECTION_XCB
    // Every client's ids share the server's one mask: the bits outside it name the client.
    return c && window ? window & ~xcb_get_setup(c)->resource_id_mask : 0;
#else
    (void)c;
    (void)window;
    return 0;
#endif
}

#ifdef ZIRA_XCONNECTION_XRES
namespace {
// The clients' process ids: the server's answer, asked once per connection whether it gives them, and the
// answers of the event loop's pass under way.
struct TClientPids {
    xcb_connection_t *Connection = nullptr;
    // Whether the server can name client processes; false until the version check has succeeded.
    bool Known = false;
    // Set while a clearing is queued, so that many lookups in one pass post only one.
    bool ForgetPosted = false;
    // From XWindowClient's result to process id. A zero is stored too, for a client whose process
    // the server did not name.
    std::map<std::uint32_t, std::uint32_t> OfClient;
};

// Gives the kept state as it is, without asking the server, so the queued clearing can look at it
// without switching connections.
TClientPids &KeptClientPids()
{
    static TClientPids pids;
    return pids;
}

TClientPids &ClientPidsOf(xcb_connection_t *c)
{
    TClientPids &pids = KeptClientPids();
    if (pids.Connection != c) {
        // Starts afresh for a new connection, since client ids and the server's abilities belong
        // to the old one.
        pids = TClientPids{};
        pids.Connection = c;
        // Presence is checked first because xcb shuts the connection down when a request is made
        // for an extension the server lacks.
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_res_id);
        if (ext && ext->present) {
            // Client ids came with version 1.2.
            if (xcb_res_query_version_reply_t *v =
                    xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr)) {
                // Versions 1.2 and 2.0 pass, 1.1 does not.
                pids.Known = v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2);
                std::free(v);
            }
        }
    }
    return pids;
}

// The process ids of the clients the spec names (client 0: all of them).
std::vector<TXClient> AskClientPids(xcb_connection_t *c, std::uint32_t client)
{
    std::vector<TXClient> found;
    xcb_res_client_id_spec_t spec{client, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    ClientQueries.fetch_add(1, std::memory_order_relaxed);
    xcb_res_query_client_ids_reply_t *r =
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
    if (!r)
        return found;
    for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem; xcb_res_client_id_value_next(&it)) {
        const xcb_res_client_id_value_t *value = it.data;
        // Entries of another kind or without a value are passed over, as the value is read below
        // without a further check.
        if (!(value->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
            xcb_res_client_id_value_value_length(value) < 1)
            continue;
        // The client id is reduced the same way as a window's, so that callers can compare the
        // two.
        found.push_back({XWindowClient(c, value->spec.client), *xcb_res_client_id_value_value(value)});
    }
    std::free(r);
    return found;
}
} // namespace
#endif

// Returns 0 when the process is unknown, be it for lack of the extension or of an answer.
std::uint32_t XWindowClientPid(xcb_connection_t *c, std::uint32_t window)
{
#ifdef ZIRA_XCONNECTION_XRES
    if (!c || !window)
        return 0;
    TClientPids &pids = ClientPidsOf(c);
    if (!pids.Known)
        return 0;
    const std::uint32_t client = XWindowClient(c, window);
    if (const auto it = pids.OfClient.find(client); it != pids.OfClient.end())
        return it->second;
    std::uint32_t pid = 0;
    // The server accepts any id of a client as its name, so the window itself is sent and the
    // answer matched by client.
    for (const TXClient &found : AskClientPids(c, window))
        if (found.Client == client)
            pid = found.Pid;
    // Zero is stored as well, which spares a second round trip for the same client in this pass.
    pids.OfClient.emplace(client, pid);
    // Kept for the events handled in this pass of the event loop, forgotten at the next.
    if (!pids.ForgetPosted && qApp) {
        pids.ForgetPosted = true;
        // Client ids are used again after a client leaves, so an answer kept for long could name
        // the wrong process. Being queued, this runs once control is back in the event loop.
        QMetaObject::invokeMethod(qApp, [c] {
            TClientPids &kept = KeptClientPids();
            // By then another connection may have taken over the kept state; its answers are left
            // alone.
            if (kept.Connection == c) {
                kept.OfClient.clear();
                kept.ForgetPosted = false;
            }
        }, Qt::QueuedConnection);
    }
    return pid;
#else
    (void)c;
    (void)window;
    return 0;
#endif
}

std::vector<TXClient> XClients(xcb_connection_t *c)
{
#ifdef ZIRA_XCONNECTION_XRES
    if (!c || !ClientPidsOf(c).Known)
        return {};
    // Goes past the kept answers and asks for all clients anew.
    return AskClientPids(c, 0);
#else
    (void)c;
    return {};
#endif
}

bool XClientPidsKnown(xcb_connection_t *c)
{
#ifdef ZIRA_XCONNECTION_XRES
    return c && ClientPidsOf(c).Known;
#else
    (void)c;
    return false;
#endif
}

std::uint64_t XClientQueries() { return ClientQueries.load(std::memory_order_relaxed); }

std::uint32_t XLastEventTime() { return LastEventTime.load(std::memory_order_relaxed); }

// True means the request was queued, not that the window exists. Our own windows are refused
// because setting a mask replaces the connection's earlier one, which would cut off the events Qt
// selected.
bool WatchXWindow(xcb_connection_t *c, std::uint32_t window)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c || !window || XOwnWindow(c, window))
        return false;
    // This connection selected nothing on another program's window before: its mask is ours alone.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    return true;
#else
    (void)c;
    (void)window;
    return false;
#endif
}

void UnwatchXWindow(xcb_connection_t *c, std::uint32_t window)
{
#ifdef ZIRA_XCONNECTION_XCB
    if (!c || !window || XOwnWindow(c, window))
        return;
    // An empty mask ends this connection's selection without touching what other clients selected
    // on the window.
    const uint32_t none = 0;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
#else
    (void)c;
    (void)window;
#endif
}

#ifdef ZIRA_XCONNECTION_XCB
namespace {
// Shares Qt's connection and its event stream. Its filter returns false on every path, so Qt still
// handles each event after the handlers have seen it.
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

    void Add(QObject *owner, std::function<void(const TXEvent &)> handler, bool windows)
    {
        Handlers.push_back({owner, std::move(handler), windows});
        if (windows) {
            // When an owner that watches windows is destroyed, its QPointer is null by the time
            // this queued call runs, so it no longer counts towards the root's mask.
            QObject::connect(owner, &QObject::destroyed, qApp, [this] { SelectRootWindows(); },
                             Qt::QueuedConnection);
            SelectRootWindows();
        }
    }

    void AskTime(QObject *owner, std::function<void(std::uint32_t)> told)
    {
        if (!TimeWindow) {
            // An input-only window of the root, never mapped: its property changes are told to this
            // connection alone.
            TimeAtom = XAtom(Connection, "_ZIRA_SERVER_TIME");
            TimeWindow = xcb_generate_id(Connection);
            // The values follow the order of the mask's bits: override-redirect first, then the
            // event mask.
            const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
            xcb_create_window(Connection, XCB_COPY_FROM_PARENT, TimeWindow, Root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                              XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        }
        // Questions are queued in the order their requests are sent, which is what lets the filter
        // match answers to them.
        TimeAsks.push_back({owner, std::move(told)});
        // Nothing appended: the property stays empty, and the server still tells of the change (ICCCM).
        xcb_change_property(Connection, XCB_PROP_MODE_APPEND, TimeWindow, TimeAtom, XCB_ATOM_INTEGER, 32, 0,
                            nullptr);
        // Without the flush the request could wait in xcb's buffer, and the answer with it.
        xcb_flush(Connection);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !message)
            return false;
        const auto *e = static_cast<const xcb_generic_event_t *>(message);
        NoteTime(e);
        // The top bit of the type only marks events sent by another client, so it is masked off
        // before comparing.
        if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && TimeWindow) {
            const auto *p = reinterpret_cast<const xcb_property_notify_event_t *>(e);
            if (p->window == TimeWindow) {
                // Each change answers the oldest question (the server tells of them in the order asked).
                if (p->atom == TimeAtom && !TimeAsks.empty()) {
                    // Taken off the queue before the call, so that the callback may ask for the
                    // time again.
                    const TimeAsk ask = std::move(TimeAsks.front());
                    TimeAsks.pop_front();
                    // The question of a destroyed owner still uses up its answer; skipping it
                    // earlier would shift every later answer by one.
                    if (ask.Owner)
                        ask.Told(p->time);
                }
                return false;
            }
        }
        TXEvent event{};
        bool windowEvent = true;
        switch (e->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *p = reinterpret_cast<const xcb_property_notify_event_t *>(e);
            event = {TXEvent::PropertyChanged, p->window, p->atom};
            // Property changes go to all handlers, window events just to those added with windows
            // set.
            windowEvent = false;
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
            // A window of the root, or a watched window (told on itself) wherever it is.
            const auto *n = reinterpret_cast<const xcb_map_notify_event_t *>(e);
            // The event field is the window the selection was made on. A watched child of the root
            // can be reported through both selections, so a handler may see the same mapping
            // twice.
            if ((n->event != Root && n->event != n->window) || n->override_redirect)
                return false;
            event = {TXEvent::Mapped, n->window, 0};
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto *n = reinterpret_cast<const xcb_reparent_notify_event_t *>(e);
            // Only leaving the root counts, as when a window manager puts a window in its frame; a
            // return to the root is ignored.
            if (n->event != Root || n->parent == Root)
                return false;
            event = {TXEvent::Reparented, n->window, 0};
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *n = reinterpret_cast<const xcb_destroy_notify_event_t *>(e);
            if (n->event != Root && n->event != n->window)
                return false;
            event = {TXEvent::Destroyed, n->window, 0};
            break;
        }
        default: return false;
        }
        // A handler may add another or end its owner: the list is walked as it stood.
        Handlers.erase(std::remove_if(Handlers.begin(), Handlers.end(), [](const Handler &h) { return !h.Owner; }),
                       Handlers.end());
        const std::vector<Handler> now = Handlers;
        // The owner is checked again right before each call, since an earlier handler in this
        // round may have destroyed it.
        for (const Handler &h : now)
            if (h.Owner && (h.Windows || !windowEvent))
                h.Call(event);
        return false;
    }

private:
    // The server's time of an event that carries one: keys, clicks, the pointer's moves (the core events; the
    // same layout for each) and property changes.
    static void NoteTime(const xcb_generic_event_t *e)
    {
        std::uint32_t time = 0;
        switch (e->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY:
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: time = reinterpret_cast<const xcb_key_press_event_t *>(e)->time; break;
        case XCB_PROPERTY_NOTIFY: time = reinterpret_cast<const xcb_property_notify_event_t *>(e)->time; break;
        default: break;
        }
        // Zero means no time, either from an event without one or from one sent with CurrentTime,
        // and must not overwrite the last real time.
        if (time != XCB_CURRENT_TIME)
            LastEventTime.store(time, std::memory_order_relaxed);
    }

    explicit TXEventWatch(xcb_connection_t *c) : Connection(c), Root(XRootWindow(c))
    {
        // The root's events this connection selected so far (Qt's: property changes, its structure), and
        // property changes besides.
        QtMask = RootMask();
        // The mask is replaced as a whole and is shared with Qt, so Qt's bits are read first and
        // sent back with the addition.
        ChangeRootMask(QtMask | XCB_EVENT_MASK_PROPERTY_CHANGE);
    }

    uint32_t RootMask() const
    {
        uint32_t mask = 0;
        if (xcb_get_window_attributes_reply_t *a =
                xcb_get_window_attributes_reply(Connection, xcb_get_window_attributes(Connection, Root), nullptr)) {
            mask = a->your_event_mask;
            std::free(a);
        }
        return mask;
    }

    void ChangeRootMask(uint32_t mask)
    {
        xcb_change_window_attributes(Connection, Root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(Connection);
    }

    // The root's substructure is selected while a watch of its windows lives.
    void SelectRootWindows()
    {
        // Handlers whose owner is gone may still be in the list; they do not count.
        const bool wanted = std::any_of(Handlers.begin(), Handlers.end(),
                                        [](const Handler &h) { return h.Owner && h.Windows; });
        if (wanted == Selected)
            return;
        Selected = wanted;
        // Read anew from the server, so bits selected since construction survive. When the last
        // window watch ends, the substructure bit goes, unless Qt had it at the start.
        uint32_t mask = RootMask() | XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (wanted)
            mask |= XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        else if (!(QtMask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY))
            mask &= ~uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        ChangeRootMask(mask);
    }

    struct Handler {
        QPointer<QObject> Owner;
        std::function<void(const TXEvent &)> Call;
        bool Windows = false;
    };
    struct TimeAsk {
        QPointer<QObject> Owner;
        std::function<void(std::uint32_t)> Told;
    };
    xcb_connection_t *Connection;
    xcb_window_t Root;
    // Zero until the first AskTime, which also tells the filter there are no answers to look for.
    xcb_window_t TimeWindow = 0;
    xcb_atom_t TimeAtom = XCB_ATOM_NONE;
    std::deque<TimeAsk> TimeAsks;
    // The root's mask before this class changed it; decides whether the substructure bit may be
    // removed.
    uint32_t QtMask = 0;
    bool Selected = false;
    std::vector<Handler> Handlers;
};
} // namespace
#endif

namespace {
// False means nothing was registered: no X connection, no owner or no handler. The first success
// creates the filter.
bool Watch(QObject *owner, std::function<void(const TXEvent &)> handler, bool windows)
{
#ifdef ZIRA_XCONNECTION_XCB
    xcb_connection_t *c = XConnection();
    if (!c || !owner || !handler)
        return false;
    TXEventWatch::Of(c)->Add(owner, std::move(handler), windows);
    return true;
#else
    (void)owner;
    (void)handler;
    (void)windows;
    return false;
#endif
}
} // namespace

bool WatchXEvents(QObject *owner, std::function<void(const TXEvent &)> handler)
{
    return Watch(owner, std::move(handler), false);
}

bool WatchXWindows(QObject *owner, std::function<void(const TXEvent &)> handler)
{
    return Watch(owner, std::move(handler), true);
}

// The callback runs later, from the event filter, and not at all if the owner is gone by then.
bool AskXServerTime(QObject *owner, std::function<void(std::uint32_t)> told)
{
#ifdef ZIRA_XCONNECTION_XCB
    xcb_connection_t *c = XConnection();
    if (!c || !owner || !told)
        return false;
    TXEventWatch::Of(c)->AskTime(owner, std::move(told));
    return true;
#else
    (void)owner;
    (void)told;
    return false;
#endif
}

bool XRootWindowsWatched()
{
#ifdef ZIRA_XCONNECTION_XCB
    xcb_connection_t *c = XConnection();
    if (!c)
        return false;
    // Asks the server for the real mask, so a selection made by Qt itself counts too.
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, XRootWindow(c)), nullptr);
    const bool watched = a && (a->your_event_mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    std::free(a);
    return watched;
#else
    return false;
#endif
}

#ifdef ZIRA_XCONNECTION_XCB
// Xlib's header comes last: its names (None, Bool, a function XRootWindow of its own) reach nothing above.
#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define ZIRA_XCONNECTION_XLIB 1
#endif

namespace {
// The number of the screen Qt shows the program's windows on, of the server's several: its primary screen, the
// one its display names (":0.1": the second). Qt took it when it connected, from the display it was given (the
// -display argument, else DISPLAY); a connection that is not Qt's, or a Qt without Xlib, is on DISPLAY's.
int ProgramScreenNumber(xcb_connection_t *c)
{
#ifdef ZIRA_XCONNECTION_XLIB
    // Qt's choice holds only for Qt's own connection; in the other cases the display name decides.
    if (qApp && c == XConnection())
        if (auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>())
            if (Display *display = x->display())
                return DefaultScreen(display);
#else
    (void)c;
#endif
    char *host = nullptr;
    int display = 0, screen = 0;
    // A null name makes xcb read DISPLAY: ":0.1" gives screen 1, ":0" gives 0, and a name that
    // cannot be parsed falls back to 0.
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    return screen;
}
} // namespace
#endif
