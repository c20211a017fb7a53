#include "settings/programwindows.h"

#include "platform/xconnection.h"
#include "settings/guard.h"
#include "settings/keyboardowner.h"
#include "settings/minimisedmain.h"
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
#include <utility>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_PROGRAM_WINDOWS_XCB 1
#endif

namespace {
class TProcessWindowKeeper : public QObject {
public:
    TProcessWindowKeeper(QProcess *process, QWidget *owner)
        : QObject(process), Process(process), Owner(owner), Main(MainWindow())
    {
        // The watch ends with the process: the X server tells this program nothing of other windows then.
        connect(process, &QProcess::finished, this, [this] {
            Ended = true;
            deleteLater();
        });
        if (owner)
            owner->installEventFilter(this);
        if (Main && Main != owner)
            Main->installEventFilter(this);
        // The windows of the program up as help was asked for: help stays over them (over the one it was asked
        // from also once the doctor clicks into it).
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                UpAtStart.emplace_back(w);
#ifdef ZIRA_PROGRAM_WINDOWS_XCB
        Connection = XConnection();
        if (!Connection)
            return;
        Root = XRootWindow(Connection);
        Atoms.State = XAtom(Connection, "_NET_WM_STATE");
        Atoms.Above = XAtom(Connection, "_NET_WM_STATE_ABOVE");
        Atoms.Stacking = XAtom(Connection, "_NET_CLIENT_LIST_STACKING");
        Atoms.Active = XAtom(Connection, "_NET_ACTIVE_WINDOW");
        Atoms.WmState = XAtom(Connection, "WM_STATE");
        Atoms.Type = XAtom(Connection, "_NET_WM_WINDOW_TYPE");
        Atoms.Normal = XAtom(Connection, "_NET_WM_WINDOW_TYPE_NORMAL");
        Atoms.Dialog = XAtom(Connection, "_NET_WM_WINDOW_TYPE_DIALOG");
        WatchXWindows(this, [this](const TXEvent &e) { RunGuarded([&] { Heard(e); }); });
        SearchAll(); // a window made before the watch began
#endif
    }

    ~TProcessWindowKeeper() override
    {
#ifdef ZIRA_PROGRAM_WINDOWS_XCB
        // The windows of other programs watched still are told of no more.
        if (Connection && XConnection() == Connection) {
            for (xcb_window_t w : Watched)
                UnwatchXWindow(Connection, w);
            xcb_flush(Connection);
        }
        for (xcb_window_t w : Own)
            ForgetKeptWindow(w);
#endif
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The owner is hidden or closes while help stays up: the main window takes its windows (and the owner
        // again if it comes back).
        if (watched == Owner && (event->type() == QEvent::Hide || event->type() == QEvent::Show))
            QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { LookAtOwn(); }); }, Qt::QueuedConnection);
#ifdef ZIRA_PROGRAM_WINDOWS_XCB
        // The main window is minimised: a window of help's that waits for the keyboard asks for it no more.
        if (watched == Main && event->type() == QEvent::WindowStateChange && Main->isMinimized())
            FocusWanted = 0;
#endif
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
    // An event of another program's window costs nothing but, at its making, the question which client made
    // it (asked once for the windows a client made in one go); only the viewer's windows are looked at.
    void Heard(const TXEvent &e)
    {
        if (!Running())
            return;
        switch (e.What) {
        case TXEvent::Created:
            // Watched from its making: its owner and type come before the window manager maps it.
            if (MadeByViewer(e.Window, true) && WatchXWindow(Connection, e.Window)) {
                Watched.insert(e.Window);
                Look(e.Window);
            }
            break;
        case TXEvent::PropertyChanged:
            if (e.Window == Root) {
                if (e.Atom == Atoms.Stacking)
                    StackingChanged();
                else if (e.Atom == Atoms.Active && FocusWanted)
                    ActiveChanged();
            } else if (Watched.count(e.Window) &&
                       (e.Atom == XCB_ATOM_WM_TRANSIENT_FOR || e.Atom == Atoms.WmState || e.Atom == Atoms.Type)) {
                // Its owner came, its program changed its type, or the window manager took it.
                Look(e.Window);
            }
            break;
        case TXEvent::Mapped:
            if (MadeByViewer(e.Window, false))
                Look(e.Window);
            break;
        case TXEvent::Reparented:
            if (Watched.count(e.Window))
                Look(e.Window);
            break;
        case TXEvent::Destroyed: {
            if (FocusWanted == e.Window)
                FocusWanted = 0;
            const bool wasShown = Shown.count(e.Window) != 0;
            if (Own.count(e.Window))
                ForgetKeptWindow(e.Window);
            Watched.erase(e.Window);
            Own.erase(e.Window);
            Above.erase(e.Window);
            Shown.erase(e.Window);
            ShownOrder.erase(std::remove(ShownOrder.begin(), ShownOrder.end(), e.Window), ShownOrder.end());
            if (wasShown)
                ShownWindowGone(e.Window);
            break;
        }
        }
    }

    // The stacking changes as often as windows come and go: the order is read once for all the changes the
    // X server told of at a time.
    void StackingChanged()
    {
        if (StackingPending || Above.empty())
            return;
        StackingPending = true;
        QMetaObject::invokeMethod(this, [this] {
            RunGuarded([this] {
                StackingPending = false;
                if (Running())
                    KeepOverOwner();
            });
        }, Qt::QueuedConnection);
    }

    // The window manager put the owner, or one of the program's stay-on-top tool windows, over the windows
    // taken (a click into it raised it and not them with it, or a window manager raised a tool window over help
    // that belongs to the main window): they are raised over it again, a few times a second at most.
    void KeepOverOwner()
    {
        const xcb_window_t owner = OwnerWindow();
        if (!owner || Above.empty())
            return;
        xcb_connection_t *c = Connection;
        const std::vector<xcb_window_t> order = XStackingOrder(c).Values();
        // The highest of the windows help stays over: its owner and the program's tool windows.
        const std::set<xcb_window_t> over = WindowsHelpStaysOver(owner, OpenedSince(WindowWithKeyboard()));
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
        // Under a window of the program the doctor opened since help came and works in, when it lies over them
        // (xfwm4 gives the keyboard to a window raised over the active one): help goes over the owner and stays
        // under that window.
        const QWidget *working = OpenedSince(WindowWithKeyboard());
        const auto workingAt = working && working->internalWinId()
                                   ? std::find(order.begin(), order.end(), xcb_window_t(working->internalWinId()))
                                   : order.end();
        if (workingAt != order.end() && workingAt > ownerAt) {
            const uint32_t under[] = {*workingAt, XCB_STACK_MODE_BELOW};
            for (xcb_window_t w : below) // bottom first: they keep their order among themselves
                xcb_configure_window(c, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, under);
            xcb_flush(c);
            return;
        }
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        for (xcb_window_t w : below) // bottom first: they keep their order among themselves
            xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(c);
    }

    uint32_t ProcessId() const { return Process ? uint32_t(Process->processId()) : 0; }

    // True when the X server says the viewer's process made the window (a property any program may write is
    // no proof). A window of the viewer's seen already is known until it is destroyed. Of a window not seen
    // before, the server is asked whose client made it when the window's part of the ids is that of a client
    // seen to be the viewer's (a client that ended leaves its part to the next client the server takes, that
    // of another program maybe: a part found to be another's is forgotten), and, with ask, of any other part
    // too (at a window's making). Another program's windows cost a question at their making (one for the
    // windows a client made in one go) and none after.
    bool MadeByViewer(xcb_window_t window, bool ask)
    {
        if (!window || XOwnWindow(Connection, window))
            return false;
        if (Watched.count(window) || Own.count(window))
            return true;
        const uint32_t client = XWindowClient(Connection, window);
        if (!ask && !ViewerClients.count(client))
            return false;
        const uint32_t pid = ProcessId();
        if (!pid || XWindowClientPid(Connection, window) != pid) {
            ViewerClients.erase(client);
            return false;
        }
        ViewerClients.insert(client);
        return true;
    }

    // The window, when it was not up as help was asked for (null else).
    const QWidget *OpenedSince(const QWidget *w) const
    {
        return w && std::find(UpAtStart.begin(), UpAtStart.end(), w) == UpAtStart.end() ? w : nullptr;
    }

    xcb_window_t OwnerWindow() const
    {
        QWidget *owner = OwnerNow();
        return owner && owner->internalWinId() ? xcb_window_t(owner->internalWinId()) : 0;
    }

    // The owner's window and those of the program's visible stay-on-top tool windows (not its modal windows
    // and boxes, which keep their own place over everything of the program's while they are up), but the one the
    // doctor works in (it has the keyboard, or is being given it): raised over it, help would take the keyboard
    // from it under a window manager that gives it to a window raised over the active one (xfwm4).
    static std::set<xcb_window_t> WindowsHelpStaysOver(xcb_window_t owner, const QWidget *active)
    {
        std::set<xcb_window_t> over{owner};
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->isModal() && w->internalWinId() && w != active &&
                (KeptAboveMainWindow(w) || (w->windowFlags() & Qt::WindowStaysOnTopHint)))
                over.insert(xcb_window_t(w->internalWinId()));
        return over;
    }

    // One window of the viewer: taken.
    void Look(xcb_window_t window)
    {
        if (!MadeByViewer(window, false))
            return;
        TXProperty transientFor = XTransientFor(Connection, window);
        TXProperty state = XNetWmState(Connection, window);
        TXProperty type = XNetWmWindowType(Connection, window);
        const auto attributesCookie = xcb_get_window_attributes(Connection, window);
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(Connection, attributesCookie, nullptr);
        // Menus and tool tips (override-redirect) are no business of the window manager.
        const bool managed = attributes && !attributes->override_redirect;
        const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
        if (!managed)
            return;
        Own.insert(window);
        Take(window, transientFor.First(), mapped, state.Contains(Atoms.Above), type.Values());
    }

    // The windows of the viewer known so far are looked at again (its owner changed).
    void LookAtOwn()
    {
        if (!Running() || !Connection)
            return;
        const std::set<xcb_window_t> own = Own;
        for (xcb_window_t w : own)
            Look(w);
    }

    // A window of the viewer not yet owned by the owner or by another window of the viewer is made transient
    // for the owner, a dialog of it (a window manager keeps a dialog over its owner's layer: over a full-screen
    // owner too, where a plain window in the stay-on-top layer would lie under it) and put in the stay-on-top
    // layer.
    void Take(xcb_window_t window, xcb_window_t transientFor, bool mapped, bool inAboveLayer,
              const std::vector<uint32_t> &types)
    {
        const xcb_window_t owner = OwnerWindow();
        if (!owner || window == owner)
            return;
        xcb_connection_t *c = Connection;
        bool restack = false;
        const bool ownedByViewer = transientFor && transientFor != owner &&
                                   (Own.count(transientFor) || MadeByViewer(transientFor, true));
        // The program's keyboard rules count it as one of the program's (settings/keyboardowner.h).
        NoteKeptWindow(window, ownedByViewer ? transientFor : 0, Owner);
        if (!ownedByViewer) {
            if (transientFor != owner) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                                    1, &owner);
                restack = mapped;
            }
            // A plain window (its program's page) becomes a dialog; the types its program gave besides follow.
            if (Atoms.Dialog != XCB_ATOM_NONE && (types.empty() || types.front() == Atoms.Normal)) {
                std::vector<uint32_t> dialog{Atoms.Dialog};
                dialog.insert(dialog.end(), types.begin(), types.end());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atoms.Type, XCB_ATOM_ATOM, 32,
                                    uint32_t(dialog.size()), dialog.data());
                restack = restack || mapped;
            }
        }
        // A window mapped without the layer lost it (its program wrote its own state over ours as it showed
        // the window): it is asked for again. So is every window at its first showing: the window manager may
        // have read the state before ours came, and keeps its own from then on, whatever the property says.
        if (!Above.count(window) || (mapped && (!inAboveLayer || !Shown.count(window)))) {
            Above.insert(window);
            PutAbove(window, mapped);
            restack = restack || mapped;
        }
        // A window the window manager placed before it had its owner (its program set its own owner at the
        // mapping, over ours) is raised: the window manager puts it over its new owner then.
        // The viewer's windows shown after it are raised after it: they keep their places over it (its box
        // over its page).
        if (restack) {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            const auto at = std::find(ShownOrder.begin(), ShownOrder.end(), window);
            if (at != ShownOrder.end())
                for (auto later = at + 1; later != ShownOrder.end(); ++later)
                    xcb_configure_window(c, *later, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
        // Shown for the first time: the keys typed next are help's, as the doctor asked for it (a window
        // manager that gives a new window of another program no keyboard is asked to). Not while the doctor
        // works in a third program's window.
        if (mapped && Shown.insert(window).second) {
            ShownOrder.push_back(window);
            if (!AnotherProgramsWindow(XActiveWindow(c).First()))
                Activate(window);
        }
        xcb_flush(c);
    }

    // Asks the window manager to give the window the keyboard. A window manager that gives it to the program's
    // own window instead, or to none, at its next change of the active window is asked once more.
    void Activate(xcb_window_t window)
    {
        FocusWanted = window;
        FocusAskedAgain = false;
        FocusInputs = DoctorInputs();
        AskForFocus(window);
    }

    // A window of the viewer that was shown has ended (a box it showed a moment): a window manager gives the
    // keyboard to the window it was made transient for then, our own (kwin), not to the viewer's page. The
    // viewer's latest shown window keeps it: asked for when the keyboard is with none, ours or the window that
    // ended, and once more when the window manager then hands it to ours; not while the main window is minimised.
    void ShownWindowGone(xcb_window_t gone)
    {
        if (ShownOrder.empty() || MainWindowMinimised(Main))
            return;
        const xcb_window_t latest = ShownOrder.back();
        const xcb_window_t active = XActiveWindow(Connection).First();
        if (Own.count(active)) {
            FocusWanted = latest;
            FocusAskedAgain = false;
            FocusInputs = DoctorInputs();
            return;
        }
        if (!AnotherProgramsWindow(active)) {
            Activate(latest);
            xcb_flush(Connection);
        }
    }

    // The window manager changed the active window while help's window waits for the keyboard.
    void ActiveChanged()
    {
        const xcb_window_t active = XActiveWindow(Connection).First();
        const xcb_window_t wanted = std::exchange(FocusWanted, 0);
        if (active == wanted || Own.count(active) || !Own.count(wanted))
            return;
        // A third program's window: the doctor works there now; nor when the doctor has clicked or typed in the
        // program since (a window of ours the doctor opened then has it).
        if (!AnotherProgramsWindow(active) && !FocusAskedAgain && DoctorInputs() == FocusInputs) {
            FocusWanted = wanted;
            FocusAskedAgain = true;
            AskForFocus(wanted);
            xcb_flush(Connection);
        }
    }

    // Asks as a pager does (settings/keyboardowner.h), naming the owner as the window that has the keyboard now.
    // Never while the main window is minimised (the window manager would bring it back to show help's window
    // over it): the request is dropped then, not kept for later. Nor for a window the X server no longer says
    // the viewer's process made: one gone, whose id another program's window may have now (a client's ids go
    // to a later client once it has ended).
    void AskForFocus(xcb_window_t window)
    {
        const uint32_t pid = ProcessId();
        if (MainWindowMinimised(Main) || !pid || XWindowClientPid(Connection, window) != pid) {
            FocusWanted = 0;
            return;
        }
        AskKeyboardAsTaskbar(window, OwnerWindow());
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
        xcb_send_event(c, 0, Root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&m));
    }

    // Once, as the watch begins: the viewer's clients the X server knows of already (one question for all
    // of them), and every window they made that the window manager manages or that lies on the root (not
    // managed yet, or every window without a window manager).
    void SearchAll()
    {
        const uint32_t pid = ProcessId();
        if (!Running() || !Connection || !pid)
            return;
        xcb_connection_t *c = Connection;
        for (const TXClient &client : XClients(c))
            if (client.Pid == pid)
                ViewerClients.insert(client.Client);
        if (ViewerClients.empty())
            return;
        const std::vector<xcb_window_t> managed = XClientList(c).Values();
        std::set<xcb_window_t> windows(managed.begin(), managed.end());
        if (xcb_query_tree_reply_t *top = xcb_query_tree_reply(c, xcb_query_tree(c, Root), nullptr)) {
            const xcb_window_t *ids = xcb_query_tree_children(top);
            windows.insert(ids, ids + xcb_query_tree_children_length(top));
            std::free(top);
        }
        for (xcb_window_t w : windows) {
            if (!MadeByViewer(w, false))
                continue;
            if (WatchXWindow(c, w))
                Watched.insert(w);
            Look(w);
        }
    }

    struct TAtoms {
        xcb_atom_t State = XCB_ATOM_NONE, Above = XCB_ATOM_NONE, Stacking = XCB_ATOM_NONE, Active = XCB_ATOM_NONE,
                   WmState = XCB_ATOM_NONE, Type = XCB_ATOM_NONE, Normal = XCB_ATOM_NONE, Dialog = XCB_ATOM_NONE;
    };

    xcb_connection_t *Connection = nullptr;
    xcb_window_t Root = 0;
    TAtoms Atoms;
    // The viewer's windows watched, those looked at, those of them put in the stay-on-top layer, and those
    // seen mapped.
    std::set<xcb_window_t> Watched, Own, Above, Shown;
    // The viewer's clients of the X server (their part of the windows' ids), as last seen.
    std::set<uint32_t> ViewerClients;
    std::vector<xcb_window_t> ShownOrder; // the windows of Shown, the first shown first
    QElapsedTimer RaiseClock;
    int Raises = 0;
    bool RecheckPending = false, StackingPending = false;
    // The viewer's window given the keyboard at its showing, until the window manager changed the active
    // window; whether it was asked for again.
    xcb_window_t FocusWanted = 0;
    bool FocusAskedAgain = false;
    std::uint64_t FocusInputs = 0; // the doctor's keys and clicks in the program as it was asked for
#endif

    QPointer<QProcess> Process;
    QPointer<QWidget> Owner, Main;
    std::vector<QPointer<QWidget>> UpAtStart;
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
