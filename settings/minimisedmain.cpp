#include "settings/minimisedmain.h"

#include "platform/xconnection.h"
#include "settings/guard.h"
#include "settings/keyboardowner.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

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

// A window of the program the window manager manages (not a menu, tool tip or splash) that is shown on the
// screen now and that stays above the main window: transient for it, directly or over another window.
bool ShownOverMain(const QWidget *w, const QWindow *mainHandle)
{
    if (!ManagedWindow(w) || !w->isVisible() || w->isMinimized() || !w->internalWinId())
        return false;
    const QWindow *over = w->windowHandle();
    for (int depth = 0; over && depth < 16; ++depth) {
        over = over->transientParent();
        if (over == mainHandle)
            return true;
    }
    return false;
}

class TMinimisedMainWatch : public QObject {
public:
    explicit TMinimisedMainWatch(QWidget *main) : QObject(main)
    {
        setObjectName(QLatin1String(Name));
        main->installEventFilter(this);
    }

    static constexpr const char *Name = "ziraMinimisedMainWatch";

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Before the widget's own handling, which tells the minimised window and its children that they are
        // hidden (the program's note of the window it worked in last forgets them).
        if (event->type() == QEvent::WindowStateChange && watched == parent())
            RunGuarded([this] { StateChanged(); });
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
                OthersIconified.push_back(o.Window);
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
        // program does to bring it back (ICCCM); one gone meanwhile is no error.
        if (xcb_connection_t *c = XConnection()) {
            std::vector<std::pair<xcb_window_t, TXProperty>> states;
            for (xcb_window_t w : std::exchange(OthersIconified, {}))
                states.emplace_back(w, XWmState(c, w));
            for (auto &[w, state] : states)
                if (state.First() == IconicState)
                    xcb_discard_reply(c, xcb_map_window_checked(c, w).sequence);
            xcb_flush(c);
        }
        const QPointer<QWidget> keyboard = std::exchange(Keyboard, nullptr);
        if (keyboard && keyboard != main && keyboard->isVisible())
            GiveKeyboard(keyboard);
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
    std::vector<xcb_window_t> OthersIconified;
    QPointer<QWidget> Keyboard;
};
} // namespace

void TakeWindowsAlongWhenMinimised(QWidget *main)
{
    if (!main || main->findChild<QObject *>(QLatin1String(TMinimisedMainWatch::Name), Qt::FindDirectChildrenOnly))
        return;
    new TMinimisedMainWatch(main);
}
#else
void TakeWindowsAlongWhenMinimised(QWidget *) {}
#endif
