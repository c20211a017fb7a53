#include "settings/minimisedmain.h"

#include "platform/xconnection.h"
#include "settings/guard.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

namespace {
// ICCCM's WM_STATE of a window the window manager has iconified.
constexpr std::uint32_t IconicState = 3;

// A window of the program the window manager manages (not a menu, tool tip or splash) that is shown on the
// screen now and that stays above the main window: transient for it, directly or over another window.
bool ShownOverMain(const QWidget *w, const QWindow *mainHandle)
{
    if (!w->isWindow() || !w->isVisible() || w->isMinimized() || !w->internalWinId())
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop: return false;
    default: break;
    }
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
        // The window of the program that has the keyboard (Qt hears that it lost it a moment later): none when
        // the doctor worked in another program's window (help's viewer).
        Keyboard = QApplication::activeWindow();
        xcb_connection_t *c = XConnection();
        const QWindow *mainHandle = main->windowHandle();
        if (!c || !mainHandle)
            return;
        const std::uint32_t hidden = XAtom(c, "_NET_WM_STATE_HIDDEN");
        struct Over {
            QWidget *Window;
            TXProperty State, NetState;
        };
        std::vector<Over> over;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != main && ShownOverMain(w, mainHandle)) {
                const auto id = std::uint32_t(w->internalWinId());
                over.push_back({w, XWmState(c, id), XNetWmState(c, id)});
            }
        for (Over &o : over) {
            const bool taken = o.State.First() == IconicState || (hidden && o.NetState.Contains(hidden));
            if (taken)
                continue;
            Iconified.emplace_back(o.Window);
            o.Window->setWindowState(o.Window->windowState() | Qt::WindowMinimized);
        }
    }

    // The main window is back: the windows iconified with it that are still shown come back, and the window
    // that had the keyboard gets it again.
    void CameBack(QWidget *main)
    {
        for (const QPointer<QWidget> &w : std::exchange(Iconified, {}))
            if (w && w->isVisible() && w->isMinimized())
                w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        const QPointer<QWidget> keyboard = std::exchange(Keyboard, nullptr);
        if (keyboard && keyboard != main && keyboard->isVisible())
            keyboard->activateWindow();
    }

    bool Minimised = false;
    std::vector<QPointer<QWidget>> Iconified;
    QPointer<QWidget> Keyboard;
};
} // namespace

void TakeWindowsAlongWhenMinimised(QWidget *main)
{
    if (!main || main->findChild<QObject *>(QLatin1String(TMinimisedMainWatch::Name), Qt::FindDirectChildrenOnly))
        return;
    new TMinimisedMainWatch(main);
}
