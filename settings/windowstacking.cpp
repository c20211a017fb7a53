#include "settings/windowstacking.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {
QPointer<QWidget> &TheMainWindow()
{
    static QPointer<QWidget> main;
    return main;
}

const char *const KeptAboveProperty = "KeptAboveMainWindow";

// The window a shown window is made transient for.
QWidget *StackParentOf(QWidget *window)
{
    QWidget *main = TheMainWindow();
    if (!main || main == window)
        return nullptr;
    if (window->isModal()) {
        QWidget *active = QApplication::activeWindow();
        if (active && active != window && KeptAboveMainWindow(active) && active->isVisible())
            return active;
    }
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
} // namespace

void SetMainWindow(QWidget *main) { TheMainWindow() = main; }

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
