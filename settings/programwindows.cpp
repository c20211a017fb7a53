#include "settings/programwindows.h"

#include "platform/xconnection.h"
#include "settings/guard.h"
#include "settings/windowstacking.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_PROGRAM_WINDOWS_XCB 1
#endif

namespace {
#ifdef ZIRA_PROGRAM_WINDOWS_XCB
// The first 32-bit value of a property, 0 when there is none.
uint32_t FirstValue(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, cookie, nullptr);
    uint32_t value = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        value = *static_cast<const uint32_t *>(xcb_get_property_value(r));
    std::free(r);
    return value;
}

struct TAtoms {
    xcb_atom_t Pid = XCB_ATOM_NONE, ClientList = XCB_ATOM_NONE, State = XCB_ATOM_NONE, Above = XCB_ATOM_NONE,
               Stacking = XCB_ATOM_NONE;
};
#endif

class TProcessWindowKeeper : public QObject {
public:
    TProcessWindowKeeper(QProcess *process, QWidget *owner) : QObject(process), Process(process), Owner(owner)
    {
        connect(process, &QProcess::finished, this, [this] { Ended = true; });
        if (owner)
            owner->installEventFilter(this);
#ifdef ZIRA_PROGRAM_WINDOWS_XCB
        Connection = XConnection();
        if (!Connection)
            return;
        Atoms.Pid = XAtom(Connection, "_NET_WM_PID");
        Atoms.ClientList = XAtom(Connection, "_NET_CLIENT_LIST");
        Atoms.State = XAtom(Connection, "_NET_WM_STATE");
        Atoms.Above = XAtom(Connection, "_NET_WM_STATE_ABOVE");
        Atoms.Stacking = XAtom(Connection, "_NET_CLIENT_LIST_STACKING");
        WatchXEvents(this, [this](const TXEvent &e) { RunGuarded([&] { Heard(e); }); });
        SearchAll(); // a window made before the watch began
#endif
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The owner is hidden or closes while help stays up: the main window takes its windows (and the owner
        // again if it comes back).
        if (watched == Owner && (event->type() == QEvent::Hide || event->type() == QEvent::Show))
            QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { SearchAll(); }); }, Qt::QueuedConnection);
        return false;
    }

private:
    bool Running() const { return Process && !Ended && Process->state() != QProcess::NotRunning; }

    QWidget *OwnerNow() const
    {
        if (Owner && Owner->isVisible())
            return Owner;
        return MainWindow();
    }

#ifdef ZIRA_PROGRAM_WINDOWS_XCB
    void Heard(const TXEvent &e)
    {
        if (!Running())
            return;
        switch (e.What) {
        case TXEvent::Created:
            // Watched from its making: its process id and owner come before the window manager maps it.
            WatchXWindowProperties(Connection, e.Window);
            Fresh.insert(e.Window);
            Take(e.Window);
            break;
        case TXEvent::PropertyChanged:
            if (Fresh.count(e.Window) && (e.Atom == Atoms.Pid || e.Atom == XCB_ATOM_WM_TRANSIENT_FOR))
                Take(e.Window);
            break;
        case TXEvent::Mapped:
        case TXEvent::Reparented: SearchAll(); break;
        }
        if (e.What == TXEvent::PropertyChanged && e.Window == XRootWindow(Connection) && e.Atom == Atoms.Stacking)
            KeepOverOwner();
    }

    // The window manager put the owner, or one of the program's stay-on-top tool windows, over the windows
    // taken (a click into it raised it and not them with it, or a window manager raised a tool window over help
    // that belongs to the main window): they are raised over it again, a few times a second at most.
    void KeepOverOwner()
    {
        const xcb_window_t owner = OwnerWindow();
        if (!owner || Above.empty() || Atoms.Stacking == XCB_ATOM_NONE)
            return;
        xcb_connection_t *c = Connection;
        std::vector<xcb_window_t> order;
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, XRootWindow(c), Atoms.Stacking, XCB_ATOM_WINDOW, 0, 8192), nullptr);
        if (r && r->format == 32) {
            const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
            order.assign(ids, ids + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        // The highest of the windows help stays over: its owner and the program's tool windows.
        const std::set<xcb_window_t> over = WindowsHelpStaysOver(owner);
        auto ownerAt = order.end();
        for (auto it = order.begin(); it != order.end(); ++it)
            if (over.count(*it))
                ownerAt = it;
        if (ownerAt == order.end())
            return;
        std::vector<xcb_window_t> below;
        for (auto it = order.begin(); it != ownerAt; ++it)
            if (Above.count(*it))
                below.push_back(*it);
        if (below.empty())
            return;
        if (!RaiseClock.isValid() || RaiseClock.elapsed() > 1000) {
            RaiseClock.start();
            Raises = 0;
        }
        if (++Raises > 5) {
            // A window manager that keeps putting them under is asked again once the second is over, so that
            // help is not left under the window once the stacking has calmed down.
            if (!RecheckPending) {
                RecheckPending = true;
                QTimer::singleShot(std::max<qint64>(1, 1000 - RaiseClock.elapsed()), this, [this] {
                    RunGuarded([this] {
                        RecheckPending = false;
                        if (Running())
                            KeepOverOwner();
                    });
                });
            }
            return;
        }
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        for (xcb_window_t w : below) // bottom first: they keep their order among themselves
            xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c);
    }

    uint32_t ProcessId() const { return Process ? uint32_t(Process->processId()) : 0; }

    xcb_window_t OwnerWindow() const
    {
        QWidget *owner = OwnerNow();
        return owner && owner->internalWinId() ? xcb_window_t(owner->internalWinId()) : 0;
    }

    // The owner's window and those of the program's visible stay-on-top tool windows (not its modal windows
    // and boxes, which keep their own place over everything of the program's while they are up).
    static std::set<xcb_window_t> WindowsHelpStaysOver(xcb_window_t owner)
    {
        std::set<xcb_window_t> over{owner};
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->isModal() && w->internalWinId() &&
                (KeptAboveMainWindow(w) || (w->windowFlags() & Qt::WindowStaysOnTopHint)))
                over.insert(xcb_window_t(w->internalWinId()));
        return over;
    }

    // The window, when it is one of the process's and is not yet owned by the owner or by another window of
    // the process, is made transient for the owner and put in the stay-on-top layer.
    void Take(xcb_window_t window)
    {
        const xcb_window_t owner = OwnerWindow();
        const uint32_t pid = ProcessId();
        if (!owner || !pid || window == owner || Atoms.Pid == XCB_ATOM_NONE)
            return;
        xcb_connection_t *c = Connection;
        const auto pidCookie = xcb_get_property(c, 0, window, Atoms.Pid, XCB_ATOM_CARDINAL, 0, 1);
        const auto forCookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
        const auto attributesCookie = xcb_get_window_attributes(c, window);
        const auto stateCookie = xcb_get_property(c, 0, window, Atoms.State, XCB_ATOM_ATOM, 0, 64);
        const uint32_t windowPid = FirstValue(c, pidCookie);
        const xcb_window_t transientFor = FirstValue(c, forCookie);
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(c, attributesCookie, nullptr);
        // Menus and tool tips (override-redirect) are no business of the window manager.
        const bool managed = attributes && !attributes->override_redirect;
        const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
        bool inAboveLayer = false;
        if (xcb_get_property_reply_t *r = xcb_get_property_reply(c, stateCookie, nullptr)) {
            if (r->format == 32) {
                const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
                const int count = xcb_get_property_value_length(r) / 4;
                inAboveLayer = Atoms.Above != XCB_ATOM_NONE && std::find(atoms, atoms + count, Atoms.Above) != atoms + count;
            }
            std::free(r);
        }
        if (windowPid != pid || !managed)
            return;
        bool restack = false;
        if (transientFor != owner && !(transientFor && FirstValue(c, xcb_get_property(c, 0, transientFor, Atoms.Pid,
                                                                                    XCB_ATOM_CARDINAL, 0, 1)) == pid)) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                                &owner);
            restack = mapped;
        }
        // A window mapped without the layer lost it (its program wrote its own state over ours as it showed
        // the window): it is asked for again.
        if (!Above.count(window) || (mapped && !inAboveLayer)) {
            Above.insert(window);
            PutAbove(window, mapped);
            restack = restack || mapped;
        }
        // A window the window manager placed before it had its owner (its program set its own owner at the
        // mapping, over ours) is raised: the window manager puts it over its new owner then.
        if (restack) {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
        xcb_flush(c);
    }

    // The stay-on-top layer: an unmapped window carries it in its state, which the window manager reads when
    // it maps the window; a mapped one is asked for by a message to the root (EWMH).
    void PutAbove(xcb_window_t window, bool mapped)
    {
        if (Atoms.State == XCB_ATOM_NONE || Atoms.Above == XCB_ATOM_NONE)
            return;
        xcb_connection_t *c = Connection;
        if (!mapped) {
            xcb_change_property(c, XCB_PROP_MODE_APPEND, window, Atoms.State, XCB_ATOM_ATOM, 32, 1, &Atoms.Above);
            return;
        }
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window;
        m.type = Atoms.State;
        m.data.data32[0] = 1; // add
        m.data.data32[1] = Atoms.Above;
        m.data.data32[3] = 2; // a pager's request: the window's own program did not ask
        xcb_send_event(c, 0, XRootWindow(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&m));
    }

    // Every window the window manager manages and every window of the root (not managed yet, or every window
    // without a window manager) is looked at.
    void SearchAll()
    {
        if (!Running() || !Connection)
            return;
        xcb_connection_t *c = Connection;
        std::set<xcb_window_t> windows;
        const xcb_window_t root = XRootWindow(c);
        if (Atoms.ClientList != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *r = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, Atoms.ClientList, XCB_ATOM_WINDOW, 0, 4096), nullptr);
            if (r && r->format == 32) {
                const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
                windows.insert(ids, ids + xcb_get_property_value_length(r) / 4);
            }
            std::free(r);
        }
        if (xcb_query_tree_reply_t *top = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
            const xcb_window_t *ids = xcb_query_tree_children(top);
            windows.insert(ids, ids + xcb_query_tree_children_length(top));
            std::free(top);
        }
        // Only the windows of the process matter: their process ids are asked all at once.
        const uint32_t pid = ProcessId();
        std::vector<std::pair<xcb_window_t, xcb_get_property_cookie_t>> asked;
        for (xcb_window_t w : windows)
            asked.push_back({w, xcb_get_property(c, 0, w, Atoms.Pid, XCB_ATOM_CARDINAL, 0, 1)});
        std::vector<xcb_window_t> own;
        for (const auto &[w, cookie] : asked)
            if (FirstValue(c, cookie) == pid)
                own.push_back(w);
        for (xcb_window_t w : own)
            Take(w);
    }

    xcb_connection_t *Connection = nullptr;
    TAtoms Atoms;
    std::set<xcb_window_t> Fresh, Above;
    QElapsedTimer RaiseClock;
    int Raises = 0;
    bool RecheckPending = false;
#endif

    QPointer<QProcess> Process;
    QPointer<QWidget> Owner;
    bool Ended = false;
};
} // namespace

void KeepProcessWindowsAbove(QProcess *process, QWidget *owner)
{
    // Call it after start().
    if (!process || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    new TProcessWindowKeeper(process, owner);
}
