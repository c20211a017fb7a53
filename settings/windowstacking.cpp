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

// Sets the transient parent when the window is shown: the show event comes after the native window is made
// and before it is mapped, when the window manager reads WM_TRANSIENT_FOR; a change of the window's flags
// makes a new native window, which the next show sets again.
class TStackKeeper : public QObject {
public:
    explicit TStackKeeper(QWidget *window) : QObject(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto *window = static_cast<QWidget *>(watched);
            if (window->isWindow() && window->windowHandle()) {
                QWidget *over = StackParentOf(window);
                QWindow *overWindow = over ? over->windowHandle() : nullptr;
                if (overWindow && overWindow != window->windowHandle())
                    window->windowHandle()->setTransientParent(overWindow);
            }
        }
        return false;
    }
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
