#include "settings/minimisedmain.h"

#include "platform/xconnection.h"
#include "settings/guard.h"
#include "settings/keyboardowner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_MINIMISED_MAIN_XCB 1
#endif

#ifdef ZIRA_MINIMISED_MAIN_XCB
namespace {
// ICCCM's WM_STATE of a window the window manager shows, and of one it has iconified.
constexpr std::uint32_t NormalState = 1, IconicState = 3;

// A window of the program the window manager manages (not a menu, tool tip or splash) that is shown and that
// stays above the main window: transient for it, directly or over another window.
bool OverMain(const QWidget *w, const QWindow *mainHandle)
{
    if (!ManagedWindow(w) || !w->isVisible() || !w->internalWinId())
        return false;
    const QWindow *over = w->windowHandle();
    for (int depth = 0; over && depth < 16; ++depth) {
        over = over->transientParent();
        if (over == mainHandle)
            return true;
    }
    return false;
}

// One of them that is on the screen now (not minimised).
bool ShownOverMain(const QWidget *w, const QWindow *mainHandle) { return OverMain(w, mainHandle) && !w->isMinimized(); }

// All of them.
std::vector<QWidget *> WindowsOver(const QWidget *main)
{
    std::vector<QWidget *> over;
    if (const QWindow *mainHandle = main->windowHandle())
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != main && OverMain(w, mainHandle))
                over.push_back(w);
    return over;
}

// The windows in the order of the window manager's stacking (its _NET_CLIENT_LIST_STACKING), bottom first (those
// it does not manage left out).
std::vector<QPointer<QWidget>> Stacked(const std::vector<std::uint32_t> &order, const std::vector<QWidget *> &windows)
{
    std::vector<std::pair<size_t, QWidget *>> placed;
    for (QWidget *w : windows) {
        const auto at = std::find(order.begin(), order.end(), xcb_window_t(w->internalWinId()));
        if (at != order.end())
            placed.emplace_back(size_t(at - order.begin()), w);
    }
    std::sort(placed.begin(), placed.end());
    std::vector<QPointer<QWidget>> stacked;
    for (const auto &[at, w] : placed)
        stacked.emplace_back(w);
    return stacked;
}

class TMinimisedMainWatch : public QObject {
public:
    explicit TMinimisedMainWatch(QWidget *main) : QObject(main)
    {
        setObjectName(QLatin1String(Name));
        main->installEventFilter(this);
        NoteTimer.setSingleShot(true);
        NoteTimer.setInterval(300);
        connect(&NoteTimer, &QTimer::timeout, this, [this] { RunGuarded([this] { NoteOrder(); }); });
        if (xcb_connection_t *c = XConnection()) {
            const std::uint32_t root = XRootWindow(c), stacking = XAtom(c, "_NET_CLIENT_LIST_STACKING");
            WatchXEvents(this, [this, root, stacking](const TXEvent &e) {
                if (e.What == TXEvent::PropertyChanged && e.Window == root && e.Atom == stacking)
                    RunGuarded([this] { StackingChanged(); });
            });
        }
    }

    static constexpr const char *Name = "ziraMinimisedMainWatch";

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Before the widget's own handling, which tells the minimised window and its children that they are
        // hidden (the program's note of the window it worked in last forgets them).
        if (event->type() == QEvent::WindowStateChange && watched == parent())
            RunGuarded([this] { StateChanged(); });
        else if (event->type() == QEvent::WindowStateChange && !Restack.empty())
            RunGuarded([this] { LookAtOrderSoon(); }); // one of the windows coming back
        return false;
    }

private:
    void StateChanged()
    {
        auto *main = static_cast<QWidget *>(parent());
        const bool minimised = main->isMinimized();
        if (minimised == Minimised)
            return;
        Minimised = minimised;
        if (minimised)
            Went(main);
        else
            CameBack(main);
    }

    // The main window is minimised: the windows over it that the window manager left on the screen are
    // iconified too. The window manager has set the state of those it took before it told of the main
    // window's (or along with it): their states are read after it.
    void Went(QWidget *main)
    {
        Iconified.clear();
        OthersIconified.clear();
        EndRestack();
        // The window of the program that has the keyboard (Qt hears that it lost it a moment later): none when
        // the doctor worked in another program's window (help's viewer).
        Keyboard = QApplication::activeWindow();
        xcb_connection_t *c = XConnection();
        const QWindow *mainHandle = main->windowHandle();
        if (!c || !mainHandle || !main->internalWinId())
            return;
        const std::uint32_t hidden = XAtom(c, "_NET_WM_STATE_HIDDEN");
        std::vector<QWidget *> own;
        std::set<xcb_window_t> going{xcb_window_t(main->internalWinId())};
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != main && ShownOverMain(w, mainHandle)) {
                own.push_back(w);
                going.insert(xcb_window_t(w->internalWinId()));
            }
        const std::vector<xcb_window_t> others = OtherProgramsWindowsOver(c, going);
        OrderAtGoing(c, main);
        struct Over {
            xcb_window_t Window;
            TXProperty State, NetState;
        };
        std::vector<Over> over;
        for (QWidget *w : own)
            over.push_back({xcb_window_t(w->internalWinId()), XWmState(c, xcb_window_t(w->internalWinId())),
                            XNetWmState(c, xcb_window_t(w->internalWinId()))});
        for (xcb_window_t w : others)
            over.push_back({w, XWmState(c, w), XNetWmState(c, w)});
        for (size_t i = 0; i < over.size(); ++i) {
            Over &o = over[i];
            if (o.State.First() == IconicState || (hidden && o.NetState.Contains(hidden)))
                continue; // taken along by the window manager
            if (i < own.size()) {
                Iconified.emplace_back(own[i]);
                own[i]->setWindowState(own[i]->windowState() | Qt::WindowMinimized);
            } else if (o.State.First() == NormalState) {
                // With the process that made it (0 where the X server does not tell): an id names a window
                // only while its client lives (the server gives a client's ids to a later one, another
                // program's maybe, once it has ended).
                OthersIconified.emplace_back(o.Window, XWindowClientPid(c, o.Window));
                AskToIconify(c, o.Window);
            }
        }
        xcb_flush(c);
    }

    // The main window is back: the windows iconified with it that are still shown come back, and the window
    // that had the keyboard gets it again.
    void CameBack(QWidget *main)
    {
        for (const QPointer<QWidget> &w : std::exchange(Iconified, {}))
            if (w && w->isVisible() && w->isMinimized())
                w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        // Another program's window still iconified (not withdrawn by its program meanwhile) is mapped, as its
        // program does to bring it back (ICCCM); one gone meanwhile is no error. Only while the process that
        // made it still has it: a window of that id made since by another program (its own, iconic) is left
        // alone.
        if (xcb_connection_t *c = XConnection()) {
            std::vector<std::pair<xcb_window_t, TXProperty>> states;
            for (const auto &[w, pid] : std::exchange(OthersIconified, {}))
                if (XWindowClientPid(c, w) == pid)
                    states.emplace_back(w, XWmState(c, w));
            for (auto &[w, state] : states)
                if (state.First() == IconicState)
                    xcb_discard_reply(c, xcb_map_window_checked(c, w).sequence);
            xcb_flush(c);
        }
        const QPointer<QWidget> keyboard = std::exchange(Keyboard, nullptr);
        if (keyboard && keyboard != main && keyboard->isVisible())
            GiveKeyboard(keyboard);
        // They stand in the order they had once they are back (after the request above: a window manager that
        // raises the window it activates has done so by then).
        Restack = std::exchange(Order, {});
        Restacks = 0;
        RestackClock.start();
        for (const QPointer<QWidget> &w : Restack)
            if (w)
                w->installEventFilter(this);
        KeepOrder();
    }

    // The stacking changed. While the main window is shown with windows of the program over it, their order is
    // noted once the stacking has stayed as it is for a moment: a window manager that minimises the main window
    // may change their order first and iconify them a moment later, before the program hears that the main
    // window went (icewm reverses it as it lowers the main window under another program's window). Nothing is
    // read while fewer than two are over it.
    void StackingChanged()
    {
        if (!Restack.empty())
            LookAtOrderSoon();
        else if (!Minimised && WindowsOver(static_cast<QWidget *>(parent())).size() > 1)
            NoteTimer.start();
    }

    // The order of the windows over the main window while it is shown and each of them too, and a window of
    // the program has the keyboard (the doctor works in it): not once the window manager has begun to minimise
    // the main window, which gives the keyboard to another window first (Qt may tell of it only later). The
    // keyboard and the main window's state are read after the stacking: they tell what the stacking read was.
    void NoteOrder()
    {
        auto *main = static_cast<QWidget *>(parent());
        xcb_connection_t *c = XConnection();
        if (!c || Minimised || !Restack.empty() || !main->isVisible() || !main->internalWinId())
            return;
        const std::vector<QWidget *> over = WindowsOver(main);
        if (over.size() < 2 || std::any_of(over.begin(), over.end(), [](QWidget *w) { return w->isMinimized(); }))
            return;
        TXProperty stacking = XStackingOrder(c);
        TXProperty active = XActiveWindow(c);
        TXProperty state = XWmState(c, xcb_window_t(main->internalWinId()));
        if (active.First() && !AnotherProgramsWindow(active.First()) && state.First() != IconicState)
            Order = Stacked(stacking.Values(), over);
    }

    // The order the windows over the main window had when it went: as last noted, those shown since on top in
    // the order the window manager stacks them now.
    void OrderAtGoing(xcb_connection_t *c, const QWidget *main)
    {
        const std::vector<QWidget *> over = WindowsOver(main);
        std::vector<QPointer<QWidget>> order;
        for (const QPointer<QWidget> &w : Order)
            if (w && std::find(over.begin(), over.end(), w.data()) != over.end())
                order.push_back(w);
        std::vector<QWidget *> later;
        for (QWidget *w : over)
            if (std::find(order.begin(), order.end(), w) == order.end())
                later.push_back(w);
        if (!later.empty()) {
            TXProperty stacking = XStackingOrder(c);
            for (const QPointer<QWidget> &w : Stacked(stacking.Values(), later))
                order.push_back(w);
        }
        Order = std::move(order);
    }

    void LookAtOrderSoon()
    {
        if (OrderPending)
            return;
        OrderPending = true;
        QMetaObject::invokeMethod(this, [this] {
            RunGuarded([this] {
                OrderPending = false;
                KeepOrder();
            });
        }, Qt::QueuedConnection);
    }

    // The windows that went with the main window come back in the order they had: once every one of them that
    // is still shown is back, those the window manager stacked otherwise (icewm puts each window it maps back
    // over those it mapped before it, the reverse of their order) are raised, bottom first. Looked at again at
    // each change of the stacking and of their states until then, a few seconds and a few raises at most.
    void KeepOrder()
    {
        Restack.erase(std::remove_if(Restack.begin(), Restack.end(),
                                     [](const QPointer<QWidget> &w) { return !w || !w->isVisible(); }),
                      Restack.end());
        auto *main = static_cast<QWidget *>(parent());
        xcb_connection_t *c = XConnection();
        if (!c || Restack.size() < 2 || main->isMinimized() || RestackClock.elapsed() > 10000) {
            EndRestack();
            return;
        }
        std::vector<QWidget *> back;
        for (const QPointer<QWidget> &w : Restack) {
            if (w->isMinimized() || !w->internalWinId())
                return; // not back yet
            back.push_back(w);
        }
        TXProperty stacking = XStackingOrder(c);
        const std::vector<QPointer<QWidget>> now = Stacked(stacking.Values(), back);
        if (now.size() < Restack.size())
            return; // not managed again yet
        if (now == Restack) {
            Order = Restack;
            EndRestack();
            return;
        }
        if (++Restacks > 3) {
            EndRestack();
            return;
        }
        for (const QPointer<QWidget> &w : Restack)
            w->raise();
    }

    void EndRestack()
    {
        for (const QPointer<QWidget> &w : std::exchange(Restack, {}))
            if (w)
                w->removeEventFilter(this);
    }

    // The windows of other programs the program keeps over its own (help's viewer, settings/programwindows.h)
    // that are transient for one of the windows going, directly or over another such window, or for a window no
    // window manager manages (its program's leader) of the program of one of them (a box of help's own over its
    // page): read from the window manager's list at a minimising, never else.
    static std::vector<xcb_window_t> OtherProgramsWindowsOver(xcb_connection_t *c, std::set<xcb_window_t> &going)
    {
        TXProperty clients = XClientList(c);
        const std::set<xcb_window_t> managed(clients.Values().begin(), clients.Values().end());
        std::vector<std::pair<xcb_window_t, TXProperty>> owners;
        for (xcb_window_t w : clients.Values())
            if (!XOwnWindow(c, w))
                owners.emplace_back(w, XTransientFor(c, w));
        std::vector<xcb_window_t> found;
        std::set<std::uint32_t> programs; // the X clients of the windows found
        for (bool more = true; more;) {
            more = false;
            for (auto &[w, owner] : owners) {
                const xcb_window_t over = owner.First();
                const std::uint32_t program = XWindowClient(c, w);
                const bool leaderOfOne = over && !managed.count(over) && XWindowClient(c, over) == program &&
                                         programs.count(program);
                if (!going.count(w) && (going.count(over) || leaderOfOne)) {
                    going.insert(w);
                    found.push_back(w);
                    programs.insert(program);
                    more = true;
                }
            }
        }
        return found;
    }

    // ICCCM's request to iconify a window, as a taskbar sends it.
    static void AskToIconify(xcb_connection_t *c, xcb_window_t window)
    {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window;
        m.type = XAtom(c, "WM_CHANGE_STATE");
        m.data.data32[0] = IconicState;
        xcb_send_event(c, 0, XRootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&m));
    }

    bool Minimised = false;
    std::vector<QPointer<QWidget>> Iconified;
    std::vector<std::pair<xcb_window_t, std::uint32_t>> OthersIconified; // and the process that made each
    QPointer<QWidget> Keyboard;
    // The windows over the main window as they stood when it went, bottom first; after it came back, those
    // still to be put in that order.
    std::vector<QPointer<QWidget>> Order, Restack;
    QElapsedTimer RestackClock;
    QTimer NoteTimer; // the stacking has stayed as it is since it last changed
    int Restacks = 0;
    bool OrderPending = false;
};
} // namespace

bool MainWindowMinimised(const QWidget *main)
{
    if (!main)
        return false;
    if (main->isMinimized())
        return true;
    xcb_connection_t *c = XConnection();
    return c && main->internalWinId() && XWmState(c, xcb_window_t(main->internalWinId())).First() == IconicState;
}

void TakeWindowsAlongWhenMinimised(QWidget *main)
{
    if (!main || main->findChild<QObject *>(QLatin1String(TMinimisedMainWatch::Name), Qt::FindDirectChildrenOnly))
        return;
    new TMinimisedMainWatch(main);
}
#else
void TakeWindowsAlongWhenMinimised(QWidget *) {}

bool MainWindowMinimised(const QWidget *main) { return main && main->isMinimized(); }
#endif
