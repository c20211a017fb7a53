#include "settings/keyboardowner.h"

#include "platform/xconnection.h"
#include "settings/guard.h"
#include "settings/windowstacking.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define ZIRA_KEYBOARD_OWNER_XCB 1
#endif

namespace {
// The doctor's keys and clicks the program has had.
std::uint64_t &Inputs()
{
    static std::uint64_t inputs = 0;
    return inputs;
}

// Set by ShowAgainUnasked on the widget for its show.
const char *const UnaskedShowProperty = "ziraShowAgainUnasked";
// Set on the widget while its native window carries Qt's "show without activation" for a show of ours.
const char *const ShownWithoutActivationProperty = "ziraShownWithoutActivation";
// Read by Qt's xcb window as it maps the window: _NET_WM_USER_TIME 0 instead of the latest X event's time.
const char *const QtShowWithoutActivating = "_q_showWithoutActivating";

// The longest road a window keeps.
constexpr size_t RoadLength = 16;

using WindowList = std::vector<QPointer<QWidget>>;

void Forget(WindowList &list, const QWidget *w)
{
    list.erase(std::remove_if(list.begin(), list.end(), [w](const QPointer<QWidget> &p) { return !p || p == w; }),
               list.end());
}

// One window on the road back: one of ours, or one of another program's the program keeps (help's viewer).
struct TStep {
    QPointer<QWidget> Own;
    std::uint32_t Kept = 0;
};
using TRoad = std::vector<TStep>;

// A window of another program the program keeps; one destroyed is kept as gone until the keyboard was looked
// after (the window manager tells of the new active window after the window's end).
struct TKept {
    std::uint32_t Window = 0;
    std::uint32_t Over = 0;
    QPointer<QWidget> Owner;
    bool Gone = false;
};

// The latest noted last.
std::vector<TKept> &KeptWindows()
{
    static std::vector<TKept> kept;
    return kept;
}

const TKept *FindKept(std::uint32_t window)
{
    if (!window)
        return nullptr;
    for (const TKept &k : KeptWindows())
        if (k.Window == window)
            return &k;
    return nullptr;
}

// A window the program keeps that has not gone: one gone may have its id given to another program's window.
const TKept *FindLiveKept(std::uint32_t window)
{
    const TKept *k = FindKept(window);
    return k && !k->Gone ? k : nullptr;
}

// The widget's X window as it is now (0 without one; Qt makes it anew at times, under another id).
std::uint32_t XWindowOf(const QWidget *w)
{
    const QWindow *handle = w ? w->windowHandle() : nullptr;
    return handle && handle->handle() ? std::uint32_t(handle->winId()) : 0;
}

// The program's top-level widget whose X window this is, if any.
QWidget *OwnWidgetOf(std::uint32_t window)
{
    if (!window)
        return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (XWindowOf(w) == window)
            return w;
    return nullptr;
}

// The window the window manager says has the keyboard now (0: none, or no X connection).
std::uint32_t XActiveNow()
{
#ifdef ZIRA_KEYBOARD_OWNER_XCB
    if (xcb_connection_t *c = XConnection())
        return XActiveWindow(c).First();
#endif
    return 0;
}

// True when the X window is on the screen now: mapped in a mapped frame (false for one destroyed).
bool XViewable(std::uint32_t window)
{
#ifdef ZIRA_KEYBOARD_OWNER_XCB
    xcb_connection_t *c = XConnection();
    if (!c || !window)
        return false;
    xcb_get_window_attributes_reply_t *a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
#else
    (void)window;
    return false;
#endif
}

// Sets or takes away Qt's "show without activation" on the widget's native window for the show at hand; one set
// by Qt itself (Qt::WA_ShowWithoutActivating) stays.
void ShowWithoutActivation(QWidget *w, bool on)
{
    QWindow *handle = w->windowHandle();
    if (!handle || w->testAttribute(Qt::WA_ShowWithoutActivating))
        return;
    if (on) {
        handle->setProperty(QtShowWithoutActivating, true);
        w->setProperty(ShownWithoutActivationProperty, true);
    } else if (w->property(ShownWithoutActivationProperty).toBool()) {
        handle->setProperty(QtShowWithoutActivating, QVariant());
        w->setProperty(ShownWithoutActivationProperty, QVariant());
    }
}

// The rules of the header: the show rule, the return of the keyboard to where a window came from, and the watch
// of the window manager's answer.
class TKeyboardOwner : public QObject {
public:
    explicit TKeyboardOwner(QApplication *application) : QObject(application)
    {
        application->installEventFilter(this);
#ifdef ZIRA_KEYBOARD_OWNER_XCB
        if (xcb_connection_t *c = XConnection()) {
            ActiveAtom = XAtom(c, "_NET_ACTIVE_WINDOW");
            Root = XRootWindow(c);
            // The window manager's active window is read only while its change can concern the program: a
            // return waits for its answer, or help's viewer runs. Once for the changes told in one go.
            WatchXEvents(this, [this](const TXEvent &e) {
                if (e.What == TXEvent::PropertyChanged && e.Window == Root && e.Atom == ActiveAtom && Watching())
                    ActiveChangeHeard();
            });
        }
#endif
    }

    void KeptWindowCame()
    {
        if (Return.State == TReturn::Settled)
            EndReturn();
    }

    QWidget *WithKeyboard()
    {
        if (Return.State != TReturn::None && Return.Target.Own && Return.Target.Own->isVisible())
            return Return.Target.Own;
        Forget(Waiting, nullptr);
        if (!Waiting.empty())
            return Waiting.back();
        return QApplication::activeWindow();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        switch (type) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
                RunGuarded([&] { Noted(static_cast<QWidget *>(watched), type, event->spontaneous()); });
            break;
        case QEvent::Hide:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
                RunGuarded([&] { Hidden(static_cast<QWidget *>(watched), event->spontaneous()); });
            break;
        case QEvent::Expose:
            if (watched->isWindowType() && (!Waiting.empty() || Return.State == TReturn::WaitingForExpose)) {
                auto *handle = static_cast<QWindow *>(watched);
                if (handle->isExposed())
                    RunGuarded([&] { Exposed(handle); });
            }
            break;
        case QEvent::WindowActivate:
            if (watched->isWidgetType() && ManagedWindow(static_cast<QWidget *>(watched)))
                ProgramHadKeyboard = true;
            break;
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
            if (!event->spontaneous())
                break;
            ++Inputs();
            // The doctor acts: the keyboard is where the doctor put it. A window still waiting for a frame it
            // has had (its new X window exposed before the program heard of it) asks for nothing any more.
            if (Return.State != TReturn::None)
                EndReturn();
            Waiting.erase(std::remove_if(Waiting.begin(), Waiting.end(),
                                         [](const QPointer<QWidget> &w) {
                                             return !w || (w->windowHandle() && w->windowHandle()->isExposed());
                                         }),
                          Waiting.end());
            if (watched->isWidgetType()) {
                QWidget *window = static_cast<QWidget *>(watched)->window();
                // The doctor works in a window the program showed by itself: it is one the doctor asked for now.
                if (!Unasked.empty())
                    Forget(Unasked, window);
                // A click into a window held while the doctor was away: the doctor is back, in that window.
                if (!Held.empty() && type == QEvent::MouseButtonPress) {
                    RunGuarded([&] { DoctorBack(XWindowOf(window)); });
                }
            }
            break;
        default: break;
        }
        return false;
    }

private:
    struct TReturn {
        // Settled: the window chosen has the keyboard; the window manager's next change is looked at still.
        enum TState { None, Choosing, WaitingForExpose, Asked, Settled } State = None;
        TRoad Road;                // where to look, the nearest first
        QPointer<QWidget> From;    // the window of ours that went
        TStep Target;              // the window chosen
        int Asks = 0;
    };

    static bool TakesKeyboard(const QWidget *w)
    {
        return ManagedWindow(w) && !w->testAttribute(Qt::WA_ShowWithoutActivating) &&
               !(w->windowFlags() & (Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint));
    }

    // ---- the show rule

    void Noted(QWidget *w, QEvent::Type type, bool spontaneous)
    {
        if (!ManagedWindow(w))
            return;
        const bool waiting = std::find(Waiting.begin(), Waiting.end(), w) != Waiting.end();
        if (type == QEvent::Show) {
            // A window the window manager maps back (with the main window after a minimise) leaves the keyboard
            // where the window manager puts it.
            if (spontaneous)
                return;
            Shown(w);
            return;
        }
        // A new X window for a window shown that had the keyboard or had not had it yet.
        if (!TakesKeyboard(w) || !w->isVisible() || (!waiting && LastActiveWindow() != w))
            return;
        if (!waiting)
            Waiting.push_back(w);
    }

    void Shown(QWidget *w)
    {
        const bool unasked = w->property(UnaskedShowProperty).toBool();
        const std::uint32_t active = XActiveNow();
        NoteRoad(w, active);
        bool asks = TakesKeyboard(w);
        bool withoutActivation = false;
        if (asks && unasked) {
            // Shown again by the program itself: the keyboard stays where the doctor works.
            asks = false;
            withoutActivation = true;
        } else if (asks && Return.State == TReturn::None && ProgramHadKeyboard && AnotherProgramsWindow(active)) {
            // The doctor works in another program's window. The window takes no keyboard until the doctor is
            // back in the program: a window manager that gives every new window the keyboard (xfwm4, fluxbox)
            // gives it none, nor does one Qt asks for a modal window as it maps.
            asks = false;
            withoutActivation = true;
            Hold(w, active);
        }
        ShowWithoutActivation(w, withoutActivation);
        Forget(Unasked, w);
        if (withoutActivation)
            Unasked.push_back(w);
        Forget(Waiting, w);
        if (!asks)
            return;
        if (Return.State != TReturn::None && !BlockedByModal(w)) {
            // A window comes to be worked in while the keyboard is on its way back: it is the one to get it.
            Return.Target = {w, 0};
            Return.State = TReturn::WaitingForExpose;
            Return.Asks = 0;
            return;
        }
        Waiting.push_back(w);
    }

    void Exposed(QWindow *handle)
    {
        if (Return.State == TReturn::WaitingForExpose && Return.Target.Own &&
            Return.Target.Own->windowHandle() == handle) {
            QWidget *w = Return.Target.Own;
            if (!w->isVisible() || w->isMinimized() || BlockedByModal(w))
                EndReturn();
            else
                Ask();
            return;
        }
        Forget(Waiting, nullptr);
        const auto it = std::find_if(Waiting.begin(), Waiting.end(),
                                     [handle](const QPointer<QWidget> &w) { return w->windowHandle() == handle; });
        if (it == Waiting.end())
            return;
        QWidget *w = *it;
        Waiting.erase(it);
        if (!w->isVisible() || w->isMinimized() || BlockedByModal(w) || AnotherProgramHasKeyboard())
            return;
        handle->requestActivate();
        // The window manager's answer is watched as for a return: one that hands the keyboard on to a window the
        // doctor did not ask for (xfwm4 to help's viewer, raised over the new window) is asked once more.
        Return = {};
        Return.Target = {w, 0};
        Return.State = TReturn::Asked;
        Return.Asks = 1;
    }

    // A modal window of the program is up that the window does not belong to.
    static bool BlockedByModal(const QWidget *w)
    {
        const QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == w)
            return false;
        for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
            if (p == modal)
                return false;
        return true;
    }

    // ---- windows kept from the keyboard while the doctor is away

    // The window's ICCCM input hint (WM_HINTS) says that it takes no keyboard: no window manager gives it the
    // keyboard, whoever asks. Set before the window is mapped; taken back (Release) once the doctor is back in
    // the program, before Qt hands the keyboard to the modal window.
    void Hold(QWidget *w, std::uint32_t from)
    {
        if (SetInputHint(w, false)) {
            Held.push_back(w);
            HeldFrom = from;
            HeldGivenBack = false;
        }
    }

    bool HeldWindow(std::uint32_t window) const
    {
        return window && std::any_of(Held.begin(), Held.end(),
                                     [window](const QPointer<QWidget> &w) { return w && XWindowOf(w) == window; });
    }

    // Takes back the hold of the window (of every window held, without one).
    void Release(const QWidget *only = nullptr)
    {
        if (Held.empty())
            return;
        for (auto it = Held.begin(); it != Held.end();) {
            if (*it && only && *it != only) {
                ++it;
                continue;
            }
            if (*it)
                SetInputHint(*it, true);
            it = Held.erase(it);
        }
    }

    // The doctor is back in the program (in the window given): the windows held take the keyboard again, and the
    // window clicked, else the modal window the program waits on, gets it (a window manager that could not give it
    // the keyboard, as it was held, gave it to none or to the window it blocks).
    void DoctorBack(std::uint32_t window)
    {
        QWidget *to = nullptr;
        for (const QPointer<QWidget> &w : Held)
            if (w && XWindowOf(w) == window)
                to = w;
        if (!to)
            if (QWidget *modal = QApplication::activeModalWidget();
                modal && std::find(Held.begin(), Held.end(), modal) != Held.end())
                to = modal;
        const QPointer<QWidget> target = to;
        Release();
        if (target && target->isVisible())
            if (const std::uint32_t id = XWindowOf(target))
                AskKeyboardAsTaskbar(id, XActiveNow());
    }

    // The window's ICCCM input hint: whether the window manager may give it the keyboard (Qt's WM_TAKE_FOCUS stays:
    // a window manager asks the program to take it, which Qt does not for a window it was not asked to activate).
    static bool SetInputHint(QWidget *w, bool input)
    {
#ifdef ZIRA_KEYBOARD_OWNER_XCB
        xcb_connection_t *c = XConnection();
        const std::uint32_t window = XWindowOf(w);
        if (!c || !window)
            return false;
        // flags, input, initial state, icon pixmap, icon window, icon x, icon y, icon mask, window group
        std::vector<std::uint32_t> hints = TXProperty(c, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 9).Values();
        hints.resize(9, 0);
        hints[0] |= 1; // InputHint
        hints[1] = input ? 1 : 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                            hints.data());
        xcb_flush(c);
        return true;
#else
        (void)w;
        (void)input;
        return false;
#endif
    }

    // The X input focus as the X server tells the program, in the order of its events: whether one of the
    // program's windows has it, and which one got it last. Heard before Qt handles the event: a window held while
    // the doctor was away is released when one of the program's windows gets the focus (a click into the main
    // window, a taskbar), before Qt hands it on to the modal window.
    class TFocusWatch : public QAbstractNativeEventFilter {
    public:
        explicit TFocusWatch(TKeyboardOwner *owner) : Owner(owner) { qApp->installNativeEventFilter(this); }
        ~TFocusWatch() override
        {
            if (qApp)
                qApp->removeNativeEventFilter(this);
        }

        bool Ours = false;          // one of the program's windows has the X input focus
        std::uint32_t Window = 0;   // the program's window that got it last

        bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
        {
#ifdef ZIRA_KEYBOARD_OWNER_XCB
            if (type != "xcb_generic_event_t" || !message)
                return false;
            const auto *e = static_cast<const xcb_generic_event_t *>(message);
            const std::uint8_t kind = e->response_type & 0x7f;
            if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT)
                return false;
            // The same layout for both.
            const auto *f = reinterpret_cast<const xcb_focus_in_event_t *>(e);
            if (f->mode == XCB_NOTIFY_MODE_GRAB || f->mode == XCB_NOTIFY_MODE_UNGRAB ||
                f->detail == XCB_NOTIFY_DETAIL_POINTER || f->detail == XCB_NOTIFY_DETAIL_INFERIOR ||
                !XOwnWindow(XConnection(), f->event))
                return false;
            if (kind == XCB_FOCUS_OUT) {
                // The focus goes to another client's window (or to none): not to a window of ours.
                if (f->detail == XCB_NOTIFY_DETAIL_NONLINEAR || f->detail == XCB_NOTIFY_DETAIL_NONLINEAR_VIRTUAL ||
                    f->detail == XCB_NOTIFY_DETAIL_ANCESTOR)
                    Ours = false;
                return false;
            }
            Ours = true;
            Window = f->event;
            if (!Owner->Held.empty()) {
                TKeyboardOwner *owner = Owner;
                const std::uint32_t window = f->event;
                RunGuarded([owner, window] { owner->DoctorBack(window); });
            }
#else
            (void)type;
            (void)message;
#endif
            return false;
        }

    private:
        TKeyboardOwner *Owner;
    };

    // ---- the roads

    TRoad RoadOf(const QWidget *w)
    {
        Roads.erase(std::remove_if(Roads.begin(), Roads.end(), [](const auto &r) { return !r.first; }), Roads.end());
        for (const auto &[window, road] : Roads)
            if (window == w)
                return road;
        return {};
    }

    // The window the widget belongs to: its parent's window, the owner of a modal window, else the main window.
    static QWidget *BelongsTo(QWidget *w)
    {
        if (QWidget *parent = w->parentWidget()) {
            QWidget *window = parent->window();
            return window != w ? window : nullptr;
        }
        if (w->isModal())
            return ModalOwnerOf(w);
        QWidget *main = MainWindow();
        return main != w ? main : nullptr;
    }

    // Notes where the window comes from as it shows: the window that has the keyboard (active), else the window
    // it belongs to, each followed by its own road. A window shown again while it has the keyboard itself keeps
    // the road it had.
    void NoteRoad(QWidget *w, std::uint32_t active)
    {
        QWidget *from = OwnWidgetOf(active);
        const bool keptFrom = !from && FindLiveKept(active);
        if (!from && !active)
            from = QApplication::activeWindow();
        if (from == w)
            return;
        TRoad road;
        // A window that takes no keyboard (the scale, which a window manager may give it to as a window goes) is
        // no window to come back to; the road it came on is.
        const auto add = [&](const TStep &s) {
            if (road.size() >= RoadLength || (!s.Own && !s.Kept) || s.Own == w || (s.Own && !TakesKeyboard(s.Own)))
                return;
            for (const TStep &r : road)
                if ((s.Own && r.Own == s.Own) || (s.Kept && r.Kept == s.Kept))
                    return;
            road.push_back(s);
        };
        const auto addWithRoad = [&](QWidget *o) {
            add({o, 0});
            for (const TStep &s : RoadOf(o))
                add(s);
        };
        if (from && ManagedWindow(from))
            addWithRoad(from);
        else if (keptFrom)
            for (const TStep &s : KeptRoad(active, true))
                add(s);
        if (QWidget *owner = BelongsTo(w))
            addWithRoad(owner);
        for (auto &[window, old] : Roads)
            if (window == w) {
                old = std::move(road);
                return;
            }
        Roads.emplace_back(w, std::move(road));
    }

    // The road from a kept window: itself (with self), the windows of its program it is made over, that
    // program's other windows kept (the latest first), then the window of ours it is kept above and its road.
    TRoad KeptRoad(std::uint32_t window, bool self)
    {
        TRoad road;
        const auto has = [&](std::uint32_t k) {
            return std::any_of(road.begin(), road.end(), [k](const TStep &s) { return s.Kept == k; });
        };
        if (self)
            road.push_back({nullptr, window});
        const TKept *kept = FindKept(window);
        for (std::uint32_t over = kept ? kept->Over : 0; over && road.size() < RoadLength; ) {
            const TKept *k = FindKept(over);
            if (!k || has(over) || over == window)
                break;
            road.push_back({nullptr, over});
            over = k->Over;
        }
        const std::vector<TKept> &all = KeptWindows();
        for (auto it = all.rbegin(); it != all.rend() && road.size() < RoadLength; ++it)
            if (!it->Gone && it->Window != window && !has(it->Window))
                road.push_back({nullptr, it->Window});
        if (kept && kept->Owner) {
            road.push_back({kept->Owner, 0});
            for (const TStep &s : RoadOf(kept->Owner))
                if (road.size() < RoadLength)
                    road.push_back(s);
        }
        return road;
    }

    // ---- the return

    // A window of ours hides or is destroyed: when it had the keyboard, or the keyboard was being given back to
    // it, the keyboard goes back along its road once the handling at hand is over (a window hidden to be shown
    // again at once, or the owner a question box closes, is known then).
    void Hidden(QWidget *w, bool spontaneous)
    {
        if (!ManagedWindow(w))
            return;
        if (!spontaneous)
            Release(w);
        Forget(Waiting, w);
        if (spontaneous)
            return; // the window manager took it off the screen (a minimise)
        Forget(Unasked, w);
        const bool target = Return.State != TReturn::None && Return.Target.Own == w;
        const QWindow *handle = w->windowHandle();
        // As the X server told the program until now (a window manager quick to answer the window's unmap may name
        // another window active already): one of the program's windows has the input focus, and it is this one
        // in Qt's word or the X server's, else the window manager names it. Not when another program's window had
        // the focus: the doctor works there.
        const std::uint32_t id = XWindowOf(w);
        const bool had = target ||
                         (Focus.Ours && (w == QApplication::activeWindow() ||
                                         (handle && handle == QGuiApplication::focusWindow()) ||
                                         (id && Focus.Window == id))) ||
                         (id && XActiveNow() == id);
        if (!had)
            return;
        TRoad road = RoadOf(w);
        if (target) {
            // Further along the road the keyboard was taken back on.
            bool after = false;
            for (const TStep &s : Return.Road) {
                if (after)
                    road.push_back(s);
                after = after || s.Own == w;
            }
        }
        Return = {};
        Return.State = TReturn::Choosing;
        Return.Road = std::move(road);
        Return.From = w;
        QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { Choose(); }); }, Qt::QueuedConnection);
    }

    // A window of help's viewer that had the keyboard has gone: the keyboard stays in the viewer, else goes to
    // the window help was asked from.
    void KeptWindowWent(std::uint32_t window)
    {
        Return = {};
        Return.State = TReturn::Choosing;
        Return.Road = KeptRoad(window, false);
        Choose();
    }

    bool ShownUnasked(const QWidget *w) const { return std::find(Unasked.begin(), Unasked.end(), w) != Unasked.end(); }

    bool StepShown(const TStep &s) const
    {
        if (s.Own)
            return s.Own != Return.From && s.Own->isVisible() && !s.Own->isMinimized() && ManagedWindow(s.Own);
        const TKept *k = FindKept(s.Kept);
        return k && !k->Gone && XViewable(s.Kept);
    }

    void Choose()
    {
        if (Return.State != TReturn::Choosing)
            return;
        if (Return.From && Return.From->isVisible()) {
            EndReturn(); // hidden and shown again at once: no close
            return;
        }
        TStep target;
        for (const TStep &s : Return.Road)
            if (StepShown(s)) {
                target = s;
                break;
            }
        if (!target.Own && !target.Kept) {
            // A window the doctor never asked for (the scale) is no window to come back to.
            if (QWidget *last = LastActiveWindow(Return.From); last && TakesKeyboard(last))
                target.Own = last;
            else if (QWidget *main = MainWindow(); main && main != Return.From && main->isVisible() &&
                                                   !main->isMinimized())
                target.Own = main;
        }
        if (!target.Own && !target.Kept) {
            EndReturn();
            return;
        }
        Return.Target = target;
        if (target.Own && !(target.Own->windowHandle() && target.Own->windowHandle()->isExposed())) {
            Return.State = TReturn::WaitingForExpose;
            return;
        }
        Ask();
    }

    std::uint32_t TargetWindow() const
    {
        return Return.Target.Own ? XWindowOf(Return.Target.Own) : Return.Target.Kept;
    }

    // Asks for the window chosen. One that has the keyboard already is not asked for, but the window manager's
    // next change is watched all the same: marco hands it on to a window shown meanwhile that it did not give it to
    // as it mapped.
    void Ask()
    {
        const std::uint32_t window = TargetWindow();
        if (!window) {
            EndReturn();
            return;
        }
        const std::uint32_t active = XActiveNow();
        LastActive = active;
        ++Return.Asks;
        if (active == window) {
            Return.State = TReturn::Settled;
            return;
        }
        AskKeyboardAsTaskbar(window, active);
        Return.State = TReturn::Asked;
    }

    void EndReturn()
    {
        Return = {};
    }

    // ---- the window manager's answer

    bool Watching() const { return Return.State != TReturn::None || !KeptWindows().empty() || !Held.empty(); }

    void ActiveChangeHeard()
    {
        if (ActivePending)
            return;
        ActivePending = true;
        QMetaObject::invokeMethod(this, [this] {
            RunGuarded([this] {
                ActivePending = false;
                if (Watching())
                    ActiveChanged();
            });
        }, Qt::QueuedConnection);
    }

    void ActiveChanged()
    {
        const std::uint32_t active = XActiveNow();
        const std::uint32_t before = std::exchange(LastActive, active);
        // A window manager that names a held window active all the same (xfwm4, for Qt's request as a modal window
        // maps), though it cannot give it the keyboard: the other program's window gets it back, once.
        if (!Held.empty() && HeldFrom && !HeldGivenBack && HeldWindow(active)) {
            HeldGivenBack = true;
            AskKeyboardAsTaskbar(HeldFrom, active);
            return;
        }
        if (Return.State == TReturn::Settled && !StepShown(Return.Target))
            EndReturn(); // the window chosen went in turn: a return of its own, below or as it hid
        if (Return.State != TReturn::None) {
            ReturnAnswered(active);
            return;
        }
        if (before && before != active && FindKept(before) && !(active && AnotherProgramsWindow(active)) &&
            !XViewable(before))
            KeptWindowWent(before);
        if (Return.State == TReturn::None)
            DropGoneKept();
    }

    // The window manager changed the active window while the keyboard goes back.
    void ReturnAnswered(std::uint32_t active)
    {
        const std::uint32_t window = TargetWindow();
        if (window && active == window) {
            Return.State = TReturn::Settled;
            return;
        }
        if (Return.State == TReturn::Settled) {
            // Handed on from the window chosen: asked once more when it went to a window the doctor never asked for
            // (marco gave it to a window the program had just shown again); else it stays where it went.
            QWidget *to = OwnWidgetOf(active);
            if (Return.Asks < 2 && ((to && (!TakesKeyboard(to) || ShownUnasked(to))) || FindLiveKept(active)))
                Ask();
            else
                EndReturn();
            return;
        }
        if (Return.State != TReturn::Asked)
            return; // still to be asked
        if (active && AnotherProgramsWindow(active)) {
            EndReturn(); // the window manager gave it to another program: it stays there
            return;
        }
        // None, a window that went, or another window of ours or of help's: asked once more.
        if (Return.Asks < 2)
            Ask();
        else
            EndReturn();
    }

    // The kept windows that have gone are forgotten once none of that program's is left.
    static void DropGoneKept()
    {
        std::vector<TKept> &kept = KeptWindows();
        if (std::none_of(kept.begin(), kept.end(), [](const TKept &k) { return !k.Gone; }))
            kept.clear();
    }

    WindowList Waiting; // shown, to ask at their expose
    WindowList Held;    // kept from the keyboard until the doctor is back
    std::uint32_t HeldFrom = 0; // the other program's window that had the keyboard as the latest was held
    bool HeldGivenBack = false;
    WindowList Unasked; // shown by the program itself (or while the doctor was away), not worked in since
    TFocusWatch Focus{this};
    std::vector<std::pair<QPointer<QWidget>, TRoad>> Roads;
    TReturn Return;
    std::uint32_t LastActive = 0;
    bool ActivePending = false;
    // A window of ours has had the keyboard: the windows of the start are behind.
    bool ProgramHadKeyboard = false;
#ifdef ZIRA_KEYBOARD_OWNER_XCB
    xcb_atom_t ActiveAtom = XCB_ATOM_NONE;
    xcb_window_t Root = 0;
#endif
};

QPointer<TKeyboardOwner> &Owner()
{
    static QPointer<TKeyboardOwner> owner;
    return owner;
}
} // namespace

bool ManagedWindow(const QWidget *w)
{
    if (!w || !w->isWindow())
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
    case Qt::SubWindow: return false;
    default: return !w->testAttribute(Qt::WA_X11NetWmWindowTypeDND);
    }
}

void InstallKeyboardOwner()
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (application && !Owner())
        Owner() = new TKeyboardOwner(application);
}

bool AnotherProgramsWindow(std::uint32_t window)
{
#ifdef ZIRA_KEYBOARD_OWNER_XCB
    xcb_connection_t *c = XConnection();
    return c && window && !XOwnWindow(c, window) && !FindLiveKept(window);
#else
    (void)window;
    return false;
#endif
}

bool AnotherProgramHasKeyboard() { return AnotherProgramsWindow(XActiveNow()); }

void GiveKeyboard(QWidget *window)
{
    if (window)
        window->activateWindow();
}

namespace {
void SendActiveWindowRequest(std::uint32_t window, std::uint32_t current, std::uint32_t time)
{
#ifdef ZIRA_KEYBOARD_OWNER_XCB
    xcb_connection_t *c = XConnection();
    const xcb_atom_t active = c ? XAtom(c, "_NET_ACTIVE_WINDOW") : xcb_atom_t(XCB_ATOM_NONE);
    if (!window || active == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = active;
    m.data.data32[0] = 2; // a pager's request
    m.data.data32[1] = time;
    m.data.data32[2] = current;
    xcb_send_event(c, 0, XRootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&m));
    xcb_flush(c);
#else
    (void)window;
    (void)current;
    (void)time;
#endif
}
} // namespace

void AskKeyboardAsTaskbar(std::uint32_t window, std::uint32_t current)
{
    if (!window)
        return;
    // Named with the X server's time now: a window manager refuses a request older than the latest user time it
    // knows of (marco, when a window of help's viewer that came meanwhile named a later one), and the time of the
    // program's latest X event may be that. Nothing is asked when, by then, another program's window that was not
    // the one named as current has the keyboard (the doctor went there meanwhile).
    QObject *owner = Owner() ? static_cast<QObject *>(Owner().data()) : static_cast<QObject *>(qApp);
    const bool asked = owner && AskXServerTime(owner, [window, current](std::uint32_t time) {
        RunGuarded([&] {
            const std::uint32_t active = XActiveNow();
            if (active != current && AnotherProgramsWindow(active))
                return;
            SendActiveWindowRequest(window, current, time ? time : XLastEventTime());
        });
    });
    if (!asked)
        SendActiveWindowRequest(window, current, XLastEventTime());
}

std::uint64_t DoctorInputs() { return Inputs(); }

QWidget *WindowWithKeyboard() { return Owner() ? Owner()->WithKeyboard() : QApplication::activeWindow(); }

void ShowAgainUnasked(QWidget *window)
{
    if (!window)
        return;
    window->setProperty(UnaskedShowProperty, true);
    window->show();
    window->setProperty(UnaskedShowProperty, QVariant());
}

void NoteKeptWindow(std::uint32_t window, std::uint32_t over, QWidget *owner)
{
    if (!window)
        return;
    std::vector<TKept> &kept = KeptWindows();
    for (TKept &k : kept)
        if (k.Window == window) {
            // Looked at again: its place among the program's windows stays.
            k.Over = over;
            k.Owner = owner;
            k.Gone = false;
            return;
        }
    kept.push_back({window, over, owner, false});
    // A new window of the viewer's is the doctor's doing there (its Find box): a return that has settled leaves
    // the keyboard to it.
    if (Owner())
        Owner()->KeptWindowCame();
}

void ForgetKeptWindow(std::uint32_t window)
{
    for (TKept &k : KeptWindows())
        if (k.Window == window)
            k.Gone = true;
}
