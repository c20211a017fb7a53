#include "platform/xwindowplace.h"

#include "platform/xconnection.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_WINDOW_PLACE_XCB 1
#endif

namespace {
std::atomic<std::uint64_t> PlacesTold{0};
TPlaceAskedHook PlaceAskedHook = nullptr;

#ifdef ZIRA_WINDOW_PLACE_XCB
// The program's top-level window of that X window (not a foreign one), else null.
QWindow *OwnTopLevel(xcb_window_t window)
{
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->handle() && xcb_window_t(w->winId()) == window && w->type() != Qt::ForeignWindow)
            return w;
    return nullptr;
}

// The keeping of one X connection: the windows of the program a window manager has put into frames, and for
// each the windows between it and the root (its frame, and the frame's parents where a window manager nests
// them), whose moves this connection has asked to hear of.
class TPlaceKeeper : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TPlaceKeeper(xcb_connection_t *c) : QObject(qApp), Connection(c) {}
    xcb_connection_t *const Connection;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !message)
            return false;
        const auto *e = static_cast<const xcb_generic_event_t *>(message);
        switch (e->response_type & 0x7f) {
        case XCB_REPARENT_NOTIFY: {
            // Told on the window itself (Qt hears of its own windows' structure): put into a frame, or out.
            const auto *n = reinterpret_cast<const xcb_reparent_notify_event_t *>(e);
            if (n->event == n->window && XOwnWindow(Connection, n->window)) {
                WordHeard(n->window, e->full_sequence);
                Look(n->window, true);
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *n = reinterpret_cast<const xcb_configure_notify_event_t *>(e);
            if (n->event != n->window)
                break;
            // The place told to one of the program's windows comes back: dropped when a later word came first.
            if (TellingBack(n->window, e))
                return true;
            // A frame moved (or changed its size): the program's windows in it.
            if (const auto it = Inside.find(n->window); it != Inside.end())
                for (xcb_window_t client : it->second) {
                    WordHeard(client, e->full_sequence);
                    Look(client, false);
                }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *n = reinterpret_cast<const xcb_destroy_notify_event_t *>(e);
            if (n->event == n->window) {
                Forget(n->window);
                Inside.erase(n->window);
                Tellings.erase(n->window);
            }
            break;
        }
        default: break;
        }
        return false;
    }

private:
    // A place told to a window (a configure event sent to it) is only as new as the question that found it. The
    // X server numbers each connection's requests and marks every event with the number of the last request of
    // that connection it had carried out: an event marked with the question's number or a later one came about
    // after the answer. A word on the window's place that comes so (its frame moved, a configure event of the
    // window, the window manager's sent one or a real one, a new frame) and reaches Qt before the telling makes
    // the telling older than what Qt knows: it is dropped as it comes back, and the window looked at anew. (Qt
    // drops a window's configure event itself when a later one of the window waits behind it: a window
    // manager's word that a telling overtook is lost, its frame's move is not.)
    struct TTelling {
        std::uint32_t Asked = 0, Sent = 0; // the numbers of the question and of the sending
        bool Overtaken = false;
    };

    void WordHeard(xcb_window_t client, std::uint32_t sequence)
    {
        const auto it = Tellings.find(client);
        if (it == Tellings.end())
            return;
        for (TTelling &telling : it->second)
            if (std::int32_t(sequence - telling.Asked) >= 0)
                telling.Overtaken = true;
    }

    // True when the event is a telling of this keeping that a later word overtook (Qt is not to take it).
    bool TellingBack(xcb_window_t window, const xcb_generic_event_t *e)
    {
        const auto it = Tellings.find(window);
        if (it == Tellings.end())
            return false;
        std::vector<TTelling> &sent = it->second;
        // The first sent configure event marked with a sending's number is that sending's: any other event
        // carried out after it comes behind it.
        const auto telling = std::find_if(sent.begin(), sent.end(), [&](const TTelling &t) {
            return (e->response_type & 0x80) && t.Sent == e->full_sequence;
        });
        if (telling == sent.end()) {
            WordHeard(window, e->full_sequence);
            return false;
        }
        const bool overtaken = telling->Overtaken;
        // The ones sent before it that did not come back never will (Qt dropped them for a later one).
        sent.erase(sent.begin(), telling + 1);
        if (sent.empty())
            Tellings.erase(it);
        if (overtaken)
            Look(window, false);
        return overtaken;
    }

    // The window is looked at once the events at hand are handled (Qt's own configure events among them), once
    // however many of its frames' moves came in one go.
    void Look(xcb_window_t client, bool reparented)
    {
        if (reparented)
            Reparented.insert(client);
        Pending.insert(client);
        if (Queued)
            return;
        Queued = true;
        QMetaObject::invokeMethod(this, [this] { LookNow(); }, Qt::QueuedConnection);
    }

    void LookNow()
    {
        Queued = false;
        const std::set<xcb_window_t> pending = std::move(Pending);
        const std::set<xcb_window_t> reparented = std::move(Reparented);
        Pending.clear();
        Reparented.clear();
        for (xcb_window_t client : pending) {
            QWindow *window = OwnTopLevel(client);
            if (!window) {
                Forget(client);
                continue;
            }
            if (reparented.count(client))
                WatchFrames(client);
            // A window taken off the screen has no place there to tell (the window manager puts it back on
            // the root where it likes; the program places it again at its next showing).
            if (window->isVisible())
                TellPlace(window, client);
        }
    }

    // Asks to hear of the moves of every window between the client and the root of its screen (the window
    // manager's frame, and the frame's parents where it nests them): the mask this connection has on each is
    // added to. The root is the one of the window's own screen (each screen of a server has its own).
    void WatchFrames(xcb_window_t client)
    {
        Forget(client);
        xcb_window_t w = client;
        for (int depth = 0; depth < 8; ++depth) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(Connection, xcb_query_tree(Connection, w), nullptr);
            const xcb_window_t parent = tree ? tree->parent : 0;
            if (tree && depth == 0)
                Roots[client] = tree->root;
            const xcb_window_t root = tree ? tree->root : 0;
            std::free(tree);
            if (!parent || parent == root)
                break;
            xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(
                Connection, xcb_get_window_attributes(Connection, parent), nullptr);
            if (!a)
                break;
            const uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            const bool had = a->your_event_mask & XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            std::free(a);
            if (!had) {
                // A frame the window manager ends meanwhile: its error is nobody's concern.
                xcb_discard_reply(Connection,
                                  xcb_change_window_attributes_checked(Connection, parent, XCB_CW_EVENT_MASK, &mask)
                                      .sequence);
            }
            Inside[parent].push_back(client);
            w = parent;
        }
        xcb_flush(Connection);
    }

    void Forget(xcb_window_t client)
    {
        Roots.erase(client);
        for (auto it = Inside.begin(); it != Inside.end();) {
            auto &clients = it->second;
            clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
            it = clients.empty() ? Inside.erase(it) : std::next(it);
        }
    }

    // Asks the server where the window lies on the screen; where Qt has it elsewhere, tells Qt as the window
    // manager should have: a configure event sent to the window, with its place on the screen.
    void TellPlace(QWindow *window, xcb_window_t client)
    {
        const auto root = Roots.find(client);
        if (root == Roots.end())
            return;
        const auto placeCookie = xcb_translate_coordinates(Connection, client, root->second, 0, 0);
        const auto sizeCookie = xcb_get_geometry(Connection, client);
        if (PlaceAskedHook)
            PlaceAskedHook(client);
        xcb_generic_error_t *error = nullptr;
        xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(Connection, placeCookie, &error);
        std::free(error);
        error = nullptr;
        xcb_get_geometry_reply_t *size = xcb_get_geometry_reply(Connection, sizeCookie, &error);
        std::free(error);
        // A window on another screen than the root's has no place there (the server says 0,0).
        if (place && size && place->same_screen) {
            // Qt's place of the window, in the server's pixels.
            const qreal ratio = window->devicePixelRatio();
            const QPoint known = (QPointF(window->position()) * ratio).toPoint();
            const QPoint actual(place->dst_x, place->dst_y);
            if (known != actual) {
                xcb_configure_notify_event_t told{};
                told.response_type = XCB_CONFIGURE_NOTIFY;
                told.event = client;
                told.window = client;
                told.above_sibling = XCB_NONE;
                told.x = place->dst_x;
                told.y = place->dst_y;
                told.width = size->width;
                told.height = size->height;
                told.border_width = size->border_width;
                told.override_redirect = 0;
                // The server copies 32 bytes of the event.
                char event[32] = {};
                static_assert(sizeof told <= sizeof event);
                std::memcpy(event, &told, sizeof told);
                const auto sending = xcb_send_event(Connection, 0, client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, event);
                xcb_flush(Connection);
                std::vector<TTelling> &sent = Tellings[client];
                if (sent.size() >= 8) // lost ones, past counting
                    sent.erase(sent.begin());
                sent.push_back({placeCookie.sequence, sending.sequence, false});
                PlacesTold.fetch_add(1, std::memory_order_relaxed);
            }
        }
        std::free(place);
        std::free(size);
    }

    // The root of each watched window's screen.
    std::map<xcb_window_t, xcb_window_t> Roots;
    // Each watched frame and the program's windows inside it.
    std::map<xcb_window_t, std::vector<xcb_window_t>> Inside;
    std::set<xcb_window_t> Pending, Reparented;
    // The tellings of each window under way, the first sent first.
    std::map<xcb_window_t, std::vector<TTelling>> Tellings;
    bool Queued = false;
};
#endif
} // namespace

void KeepWindowPlacesKnown()
{
#ifdef ZIRA_WINDOW_PLACE_XCB
    xcb_connection_t *c = XConnection();
    if (!c)
        return;
    // One for the program's connection, living as long as the application (a test program's second
    // QGuiApplication gets its own).
    static QPointer<TPlaceKeeper> keeper;
    if (keeper && keeper->Connection == c)
        return;
    keeper = new TPlaceKeeper(c);
    qApp->installNativeEventFilter(keeper);
#endif
}

std::uint64_t WindowPlacesTold() { return PlacesTold.load(std::memory_order_relaxed); }

TPlaceAskedHook SetPlaceAskedHook(TPlaceAskedHook hook) { return std::exchange(PlaceAskedHook, hook); }
