#include "settings/earlykeys.h"

#include "platform/xconnection.h"
#include "settings/guard.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace {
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
            if (watched->isWindowType())
                RunGuarded([&] { Noted(static_cast<QWindow *>(watched), event->type()); });
            return false;
        case QEvent::Expose:
            return watched->isWindowType() && FirstExpose(static_cast<QWindow *>(watched), event);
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

    void Noted(QWindow *window, QEvent::Type type)
    {
        if (!window->isTopLevel())
            return;
        auto it = Windows.find(window);
        if (it == Windows.end()) {
            if (type != QEvent::Show)
                return;
            it = Windows.try_emplace(window).first;
            connect(window, &QObject::destroyed, this, [this, window] { Windows.erase(window); });
        }
        // Not on the screen (again): the window waits for its first frame after the next expose.
        TWindow &w = it->second;
        ++w.Show;
        w.Asked = false;
        w.OnScreen = false;
    }

    // Qt draws a window as an expose reaches it. The first expose of a watched window after its show is handed
    // on here, and the X server's time asked right after the picture went out, before any other event is
    // handled (a key pressed once the picture is on the screen comes after the answer). True when handed on
    // (the expose is not handed on again).
    bool FirstExpose(QWindow *window, QEvent *event)
    {
        if (Handing || !window->isExposed())
            return false;
        const auto it = Windows.find(window);
        if (it == Windows.end() || it->second.OnScreen || it->second.Asked)
            return false;
        it->second.Asked = true;
        const unsigned show = it->second.Show;
        {
            const std::unique_ptr<QEvent> again(event->clone());
            Handing = true;
            const auto handed = qScopeGuard([this] { Handing = false; });
            QCoreApplication::sendEvent(window, again.get());
        }
        RunGuarded([&] {
            AskXServerTime(this, [this, window = QPointer<QWindow>(window), show](std::uint32_t time) {
                const auto answered = window ? Windows.find(window.data()) : Windows.end();
                // The answer for an earlier show of a window hidden meanwhile counts for nothing.
                if (answered == Windows.end() || answered->second.Show != show)
                    return;
                answered->second.OnScreen = true;
                answered->second.FirstFrame = time;
            });
        });
        return true;
    }

    std::unordered_map<const QWindow *, TWindow> Windows;
    bool Handing = false; // an expose is being handed on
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
