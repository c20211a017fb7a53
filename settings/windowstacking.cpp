#include "settings/windowstacking.h"

#include "platform/xconnection.h"
#include "settings/earlykeys.h"
#include "settings/guard.h"
#include "settings/keyboardowner.h"
#include "settings/minimisedmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_WINDOW_STACKING_XCB 1
#endif

namespace {
QPointer<QWidget> &TheMainWindow()
{
    static QPointer<QWidget> main;
    return main;
}

const char *const KeptAboveProperty = "KeptAboveMainWindow";
// Set on a modal window while it stands in the stay-on-top layer for its time up (and did not before).
const char *const AboveWhileUpProperty = "ziraAboveWhileModal";

using WindowList = std::vector<QPointer<QWidget>>;

// The program's windows that were active, the latest last.
WindowList &ActiveHistory()
{
    static WindowList history;
    return history;
}

// The modal windows up, the latest last.
WindowList &ModalsUp()
{
    static WindowList modals;
    return modals;
}

void Forget(WindowList &list, const QWidget *w)
{
    list.erase(std::remove_if(list.begin(), list.end(), [w](const QPointer<QWidget> &p) { return !p || p == w; }),
               list.end());
}

bool ModalWindow(const QWidget *w) { return ManagedWindow(w) && w->windowModality() != Qt::NonModal; }

// The latest modal window up that is shown, other than except.
QWidget *TopModal(const QWidget *except)
{
    const WindowList &modals = ModalsUp();
    for (auto it = modals.rbegin(); it != modals.rend(); ++it)
        if (*it && *it != except && (*it)->isVisible())
            return *it;
    return nullptr;
}

// The window a shown window is made transient for.
QWidget *StackParentOf(QWidget *window)
{
    QWidget *main = TheMainWindow();
    if (!main || main == window)
        return nullptr;
    if (window->isModal())
        if (QWidget *owner = ModalOwnerOf(window))
            return owner;
    return main;
}

// Makes the window transient for the window it stays above on every native window it gets. The show event
// comes after the native window is made and before it is mapped, when the window manager reads
// WM_TRANSIENT_FOR; Qt also makes the native window anew while the window lives: a change of the window's
// flags, and an OpenGL view added to it (a 3D view, in the window's own show event or later) destroy it and
// build one with another surface, which Qt shows at once when the window was visible, with no show event, and
// whose transient parent Qt has cleared. The widget hears of each new native window (WinIdChange) before it
// is shown, so the owner is set there too: the one given at the last show (a modal window keeps the window it
// was opened over), else the one it would get now.
class TStackKeeper : public QObject {
public:
    explicit TStackKeeper(QWidget *window) : QObject(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::WinIdChange) && watched == parent()) {
            auto *window = static_cast<QWidget *>(watched);
            QWindow *handle = window->windowHandle();
            if (window->isWindow() && handle && window->internalWinId()) {
                QWidget *over = type == QEvent::Show || !LastOver ? StackParentOf(window) : LastOver.data();
                QWindow *overWindow = over ? over->windowHandle() : nullptr;
                if (overWindow && overWindow != handle) {
                    handle->setTransientParent(overWindow);
                    LastOver = over;
                }
            }
        }
        return false;
    }

private:
    QPointer<QWidget> LastOver;
};

#ifdef ZIRA_WINDOW_STACKING_XCB
// A window's place in the window manager's stacking order, bottom first; -1 where it is not in it.
int StackingPlace(const std::vector<xcb_window_t> &order, const QWidget *w)
{
    const auto it = std::find(order.begin(), order.end(), xcb_window_t(w->internalWinId()));
    return it == order.end() ? -1 : int(it - order.begin());
}
#endif

// Keeps every modal window of the program in front while it is up: its owner, the stay-on-top layer, and a
// raise whenever the window manager has put another window of the program over it. Also notes the windows
// the user works in (LastActiveWindow).
class TModalKeeper : public QObject {
public:
    explicit TModalKeeper(QObject *application) : QObject(application)
    {
        application->installEventFilter(this);
#ifdef ZIRA_WINDOW_STACKING_XCB
        if (xcb_connection_t *c = XConnection()) {
            StackingAtom = XAtom(c, "_NET_CLIENT_LIST_STACKING");
            StateAtom = XAtom(c, "_NET_WM_STATE");
            AboveAtom = XAtom(c, "_NET_WM_STATE_ABOVE");
            Root = XRootWindow(c);
            WatchXEvents(this, [this](const TXEvent &e) {
                if (e.What == TXEvent::PropertyChanged && e.Window == Root && e.Atom == StackingAtom)
                    RunGuarded([this] { StackingChanged(); });
            });
        }
#endif
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::WindowActivate && type != QEvent::Show && type != QEvent::Hide) ||
            !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!ManagedWindow(w))
            return false;
        RunGuarded([&] {
            if (type == QEvent::WindowActivate) {
                Forget(ActiveHistory(), w);
                ActiveHistory().push_back(w);
                if (ActiveHistory().size() > 32)
                    ActiveHistory().erase(ActiveHistory().begin());
            } else if (type == QEvent::Show && ModalWindow(w)) {
                Shown(w);
            } else if (type == QEvent::Hide) {
                Hidden(w);
            }
        });
        return false;
    }

private:
    void Shown(QWidget *w)
    {
        Forget(ModalsUp(), w);
        ModalsUp().push_back(w);
        QWindow *handle = w->windowHandle();
        if (!handle)
            return;
        // Its owner (the program's own forms set theirs in TStackKeeper the same way, after this).
        if (!KeptAboveMainWindow(w))
            if (QWidget *owner = ModalOwnerOf(w))
                if (QWindow *ownerHandle = owner->windowHandle(); ownerHandle && ownerHandle != handle)
                    handle->setTransientParent(ownerHandle);
        // The stay-on-top layer, read by the window manager when the window is mapped, which comes next. Put
        // into the window's state directly: a change of Qt's stay-on-top flag would make Qt build the native
        // window anew at its showing, under another id than the widget keeps.
        if (!(handle->flags() & Qt::WindowStaysOnTopHint) && SetAboveState(w, true))
            w->setProperty(AboveWhileUpProperty, true);
        Raises = 0;
        RaiseClock.start();
    }

    void Hidden(QWidget *w)
    {
        Forget(ActiveHistory(), w);
        if (std::find(ModalsUp().begin(), ModalsUp().end(), w) == ModalsUp().end())
            return;
        Forget(ModalsUp(), w);
        if (w->property(AboveWhileUpProperty).toBool()) {
            w->setProperty(AboveWhileUpProperty, QVariant());
            SetAboveState(w, false);
        }
    }

    // Adds _NET_WM_STATE_ABOVE to the state of the window (not mapped: the window manager reads it when it
    // maps the window), or takes it out (withdrawn). False when nothing was done.
    bool SetAboveState(QWidget *w, bool above)
    {
#ifdef ZIRA_WINDOW_STACKING_XCB
        xcb_connection_t *c = XConnection();
        const xcb_window_t window = xcb_window_t(w->internalWinId());
        if (!c || !window || StateAtom == XCB_ATOM_NONE || AboveAtom == XCB_ATOM_NONE)
            return false;
        std::vector<xcb_atom_t> states = XNetWmState(c, window).Values();
        const bool has = std::find(states.begin(), states.end(), AboveAtom) != states.end();
        if (has == above)
            return false;
        if (above)
            states.push_back(AboveAtom);
        else
            states.erase(std::remove(states.begin(), states.end(), AboveAtom), states.end());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, StateAtom, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                            states.data());
        xcb_flush(c);
        return true;
#else
        (void)w;
        (void)above;
        return false;
#endif
    }

#ifdef ZIRA_WINDOW_STACKING_XCB
    // The window manager has changed the stacking, as it does at every window any program maps, moves or
    // ends. The stacking order is read only while a window of the program can have been put out of its
    // place (a tool window kept over the main window, or a modal window, is shown), and once for every
    // change the X server told of in one go: the look comes after the events at hand are handled.
    void StackingChanged()
    {
        if (StackingPending || !AnyWindowKept())
            return;
        StackingPending = true;
        QMetaObject::invokeMethod(this, [this] {
            RunGuarded([this] {
                StackingPending = false;
                if (!AnyWindowKept())
                    return;
                xcb_connection_t *c = XConnection();
                if (!c || StackingAtom == XCB_ATOM_NONE)
                    return;
                const std::vector<xcb_window_t> order = XStackingOrder(c).Values();
                KeepToolWindowsOverMain(order);
                KeepTopModalInFront(order);
            });
        }, Qt::QueuedConnection);
    }

    // A window whose place the stacking keeps is shown: a modal window up, or a tool window over the shown
    // main window.
    static bool AnyWindowKept()
    {
        if (TopModal(nullptr))
            return true;
        const QWidget *main = TheMainWindow();
        if (!main || !main->isVisible() || main->isMinimized())
            return false;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != main && w->isVisible() && !w->isMinimized() && StaysAboveMain(w) && ManagedWindow(w))
                return true;
        return false;
    }
#endif

    // The window manager has changed the stacking: the program's windows that stay above the main window and
    // that it has put under it go over it again, in the order they had. A window manager may stack the active
    // full-screen window over the stay-on-top windows transient for it when another of them is activated
    // (xfwm4 after a click into the main window and then into one of them); the raise after its restack brings
    // them back. A window manager that does not let them up is asked a few times a second at most.
#ifdef ZIRA_WINDOW_STACKING_XCB
    void KeepToolWindowsOverMain(const std::vector<xcb_window_t> &order)
    {
        QWidget *main = TheMainWindow();
        if (!main || !main->isVisible() || main->isMinimized() || !main->internalWinId())
            return;
        const auto place = [&](const QWidget *w) { return StackingPlace(order, w); };
        const int mainPlace = place(main);
        if (mainPlace < 0)
            return;
        std::vector<std::pair<int, QWidget *>> under;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w == main || !ManagedWindow(w) || !w->isVisible() || w->isMinimized() || !w->internalWinId() ||
                !StaysAboveMain(w))
                continue;
            const int at = place(w);
            if (at >= 0 && at < mainPlace)
                under.emplace_back(at, w);
        }
        if (under.empty())
            return;
        if (ToolRaiseClock.isValid() && ToolRaiseClock.elapsed() <= 1000) {
            if (++ToolRaises > 5)
                return;
        } else {
            ToolRaiseClock.start();
            ToolRaises = 1;
        }
        std::sort(under.begin(), under.end());
        for (const auto &[at, w] : under)
            w->raise();
        // The modal window up stays over them.
        if (QWidget *modal = TopModal(nullptr); modal && modal->internalWinId())
            modal->raise();
    }
#endif

    // A tool window kept over the main window by KeepAboveMainWindow (modal windows have their own keeping).
    static bool StaysAboveMain(const QWidget *w) { return KeptAboveMainWindow(w) && !ModalWindow(w); }

    // The window manager has changed the stacking: a window of the program over the modal window up (a click
    // on a tool window raised it) goes under it again. A window manager that does not let it up is asked a
    // few times a second at most.
#ifdef ZIRA_WINDOW_STACKING_XCB
    void KeepTopModalInFront(const std::vector<xcb_window_t> &order)
    {
        QWidget *modal = TopModal(nullptr);
        if (!modal || !modal->internalWinId())
            return;
        const auto place = [&](const QWidget *w) { return StackingPlace(order, w); };
        const int modalPlace = place(modal);
        if (modalPlace < 0)
            return;
        bool covered = false;
        std::vector<QWidget *> over;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w == modal || !ManagedWindow(w) || !w->isVisible() || !w->internalWinId())
                continue;
            // Its own windows (a box it opened that is no modal one) stay over it.
            const QWindow *handle = w->windowHandle();
            if (handle && handle->transientParent() == modal->windowHandle())
                continue;
            if (place(w) > modalPlace) {
                covered = true;
                over.push_back(w);
            }
        }
        if (!covered)
            return;
        if (RaiseClock.elapsed() > 1000) {
            RaiseClock.restart();
            Raises = 0;
        }
        if (++Raises > 5)
            return;
        // A stay-on-top tool window over it goes to the bottom of that layer, still over the main window: a
        // window manager that keeps the clicked one over a raised modal window (openbox) lets it go down.
        for (QWidget *w : over)
            if (w->windowHandle() && (w->windowHandle()->flags() & Qt::WindowStaysOnTopHint))
                w->lower();
        modal->raise();
        GiveKeyboard(modal);
    }

    xcb_atom_t StackingAtom = XCB_ATOM_NONE, StateAtom = XCB_ATOM_NONE, AboveAtom = XCB_ATOM_NONE;
    xcb_window_t Root = 0;
#endif
    QElapsedTimer RaiseClock, ToolRaiseClock;
    int Raises = 0, ToolRaises = 0;
    bool StackingPending = false;
};

void KeepModalWindowsInFront()
{
    static QPointer<TModalKeeper> keeper;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    if (!keeper)
        keeper = new TModalKeeper(qApp);
    // Which window gets the keyboard (settings/keyboardowner.h), and never for a key typed before it showed
    // (settings/earlykeys.h).
    InstallKeyboardOwner();
    DropKeysBeforeFirstFrame();
}
} // namespace

void SetMainWindow(QWidget *main)
{
    TheMainWindow() = main;
    KeepModalWindowsInFront();
    TakeWindowsAlongWhenMinimised(main);
}

QWidget *MainWindow() { return TheMainWindow(); }

void KeepAboveMainWindow(QWidget *window)
{
    if (!window || window == MainWindow() || KeptAboveMainWindow(window))
        return;
    if (window->windowType() == Qt::Window)
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    window->setProperty(KeptAboveProperty, true);
    window->installEventFilter(new TStackKeeper(window));
}

bool KeptAboveMainWindow(const QWidget *window)
{
    return window && window->property(KeptAboveProperty).toBool();
}

QWidget *LastActiveWindow(const QWidget *except)
{
    QWidget *active = QApplication::activeWindow();
    if (active && active != except && ManagedWindow(active) && active->isVisible())
        return active;
    const WindowList &history = ActiveHistory();
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (*it && *it != except && (*it)->isVisible() && ManagedWindow(*it))
            return *it;
    return nullptr;
}

QWidget *ModalOwnerOf(const QWidget *window)
{
    if (!window)
        return nullptr;
    if (QWidget *parent = window->parentWidget()) {
        QWidget *owner = parent->window();
        if (owner && owner != window)
            return owner;
    }
    if (QWidget *modal = TopModal(window))
        return modal;
    if (QWidget *last = LastActiveWindow(window))
        return last;
    QWidget *main = TheMainWindow();
    return main != window ? main : nullptr;
}
