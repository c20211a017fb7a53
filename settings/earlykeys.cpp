#include "settings/earlykeys.h"

#include "platform/xconnection.h"
#include "settings/guard.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <unordered_map>

namespace {
// Asks the X server for its time once a window's first frame has been drawn.
class TAskFrameTime : public QEvent {
public:
    TAskFrameTime(QWindow *window, unsigned show) : QEvent(Type()), Window(window), Show(show) {}
    static QEvent::Type Type()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    QPointer<QWindow> Window;
    unsigned Show;
};

class TEarlyKeys : public QObject {
public:
    static QPointer<TEarlyKeys> &Instance()
    {
        static QPointer<TEarlyKeys> keys;
        return keys;
    }

    explicit TEarlyKeys(QApplication *application) : QObject(application)
    {
        application->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Expose:
            if (watched->isWindowType())
                RunGuarded([&] { Noted(static_cast<QWindow *>(watched), event->type()); });
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride: {
            auto *key = static_cast<QKeyEvent *>(event);
            if (!FromXServer(key) || Reaches(TopLevelOf(watched), std::uint32_t(key->timestamp())))
                return false;
            // Taken here: an accepted shortcut check keeps every shortcut from firing, and the press that
            // follows is dropped in turn.
            event->accept();
            return true;
        }
        default: return false;
        }
    }

    // True when a key of that time at the X server reaches the window (none: the key goes where Qt sends it).
    bool Reaches(const QWindow *window, std::uint32_t time) const
    {
        const TWindow *w = Watched(window);
        // The server's clock counts milliseconds in 32 bits and wraps after 49 days: the signed difference
        // tells which of two times near each other is the later.
        return !w || (w->OnScreen && std::int32_t(time - w->FirstFrame) > 0);
    }

    // True when the window's first frame after its show is on the screen, or it is not watched.
    bool OnScreen(const QWindow *window) const
    {
        const TWindow *w = Watched(window);
        return !w || w->OnScreen;
    }

    static const QWindow *TopLevelOf(const QObject *o)
    {
        const QWindow *window = nullptr;
        if (o->isWindowType())
            window = static_cast<const QWindow *>(o);
        else if (o->isWidgetType())
            window = static_cast<const QWidget *>(o)->window()->windowHandle();
        while (window && window->parent())
            window = window->parent();
        return window;
    }

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() != TAskFrameTime::Type())
            return;
        const auto *ask = static_cast<TAskFrameTime *>(event);
        if (!ask->Window)
            return;
        RunGuarded([&] {
            AskXServerTime(this, [this, window = ask->Window, show = ask->Show](std::uint32_t time) {
                if (!window)
                    return;
                const auto it = Windows.find(window.data());
                // The answer for an earlier show of a window hidden meanwhile counts for nothing.
                if (it == Windows.end() || it->second.Show != show)
                    return;
                it->second.OnScreen = true;
                it->second.FirstFrame = time;
            });
        });
    }

private:
    struct TWindow {
        unsigned Show = 0; // the shows counted, so that the answer for an earlier one is known
        bool Asked = false;
        bool OnScreen = false;
        std::uint32_t FirstFrame = 0; // the X server's time, the first frame after the show on the screen
    };

    // A key from the X server carries the key's code there and the server's time of it; a synthetic one (Qt
    // Test's) carries neither.
    static bool FromXServer(const QKeyEvent *key) { return key->nativeScanCode() != 0 && key->timestamp() != 0; }

    const TWindow *Watched(const QWindow *window) const
    {
        const auto it = window ? Windows.find(window) : Windows.end();
        return it == Windows.end() ? nullptr : &it->second;
    }

    // Not on the screen (again): it waits for its first frame after the next expose.
    static void Restart(TWindow &w)
    {
        ++w.Show;
        w.Asked = false;
        w.OnScreen = false;
    }

    void Noted(QWindow *window, QEvent::Type type)
    {
        if (!window->isTopLevel())
            return;
        if (type == QEvent::Show) {
            const auto [it, added] = Windows.try_emplace(window);
            if (added)
                connect(window, &QObject::destroyed, this, [this, window] { Windows.erase(window); });
            Restart(it->second);
            return;
        }
        const auto it = Windows.find(window);
        if (it == Windows.end())
            return;
        TWindow &w = it->second;
        if (type == QEvent::Hide) {
            Restart(w);
        } else if (!w.OnScreen && !w.Asked && window->isExposed()) {
            // Qt draws the window as this expose reaches it: the question goes to the server after that
            // picture, ahead of the other events posted meanwhile.
            w.Asked = true;
            QCoreApplication::postEvent(this, new TAskFrameTime(window, w.Show), Qt::HighEventPriority);
        }
    }

    std::unordered_map<const QWindow *, TWindow> Windows;
};
} // namespace

void DropKeysBeforeFirstFrame()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    QPointer<TEarlyKeys> &keys = TEarlyKeys::Instance();
    // One per application (a test program may make another after the first is gone).
    if (!app || !XConnection() || keys)
        return;
    keys = new TEarlyKeys(app);
}

bool KeysReachWindow(const QWidget *window)
{
    const TEarlyKeys *keys = TEarlyKeys::Instance();
    return !window || !keys || keys->OnScreen(TEarlyKeys::TopLevelOf(window));
}
