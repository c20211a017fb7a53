// The main window's help: the viewer's requests, F1, the what's-this mode and the application's message
// hook that also forwards the 3D view's keys.
#include "workstation/Ufmmain.h"

#include "analysis/Ufm3dlist.h"
#include "settings/Ucommon.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"
#include "workstation/helpviewer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

namespace {
constexpr int HistogramHelpContext = HelpContexts::HistogramWindow;
constexpr int ParametersInfoHelpContext = HelpContexts::ShowParameters;

// The top-level widget a window of the program stands for.
QWidget *WidgetOfWindow(const QWindow *window)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window)
            return w;
    return nullptr;
}
} // namespace

// Installed on the application for the main window's lifetime.
class TApplicationEvents : public QObject {
public:
    explicit TApplicationEvents(TfmMain *main) : QObject(main), Main(main)
    {
        qApp->installEventFilter(this);
        Current() = this;
    }
    // The hook of the main window that answers F1 now, if any.
    static QPointer<TApplicationEvents> &Current()
    {
        static QPointer<TApplicationEvents> current;
        return current;
    }
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        bool handled = false;
        RunGuarded([&] { handled = Main->ApplicationEvents1Message(receiver, event); });
        return handled;
    }

private:
    TfmMain *Main;
};

void InstallApplicationEvents(TfmMain *main, QObject *&holder)
{
    holder = new TApplicationEvents(main);
}

namespace {
// The control an F1 key event is for: the receiving widget, else the focused control of the receiving
// window, else that window; none when the receiver is neither.
QWidget *F1Control(QObject *receiver)
{
    if (receiver->isWidgetType())
        return static_cast<QWidget *>(receiver);
    const auto *window = qobject_cast<QWindow *>(receiver);
    QWidget *target = window ? WidgetOfWindow(window) : nullptr;
    if (!target)
        return nullptr;
    QWidget *focus = QApplication::focusWidget();
    return focus && focus->window() == target->window() ? focus : target->window();
}

// The window F1 came from, which help stays over: the program's active window (a tool window without a
// control that takes the keys leaves the key events with the window the X server gave the keyboard), else
// the control's.
QWidget *F1Window(QWidget *control)
{
    if (QWidget *active = QApplication::activeWindow(); active && active->isVisible())
        return active;
    return control ? control->window() : nullptr;
}

bool IsF1(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *k = static_cast<const QKeyEvent *>(event);
    return k->key() == Qt::Key_F1 && !(k->modifiers() & ~Qt::KeypadModifier);
}

class TStartHelp : public QObject {
public:
    explicit TStartHelp(QObject *application) : QObject(application) { application->installEventFilter(this); }
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (!IsF1(event) || TApplicationEvents::Current())
            return false;
        bool handled = false;
        RunGuarded([&] {
            QWidget *control = F1Control(receiver);
            if (!control || !ProgramSettings)
                return;
            if (!Viewer)
                Viewer = std::make_unique<THelpViewer>(ProgramSettings->ProgramFolder());
            handled = Viewer->HelpCommand(HELP_CONTEXT, HelpContextOf(control), F1Window(control));
        });
        return handled;
    }

private:
    std::unique_ptr<THelpViewer> Viewer; // ends its viewer with the application
};
} // namespace

QObject *InstallStartHelp()
{
    static QPointer<TStartHelp> installed;
    if (!installed)
        installed = new TStartHelp(qApp);
    return installed;
}

bool TfmMain::ApplicationEvents1Help(int command, int data, QWidget *from)
{
    return Help && Help->HelpCommand(command, data, from);
}

void TfmMain::algrbnWhatThisClick()
{
    if (algrbnWhatThis->isChecked()) {
        if (!FWhatThisCursor) {
            QApplication::setOverrideCursor(Qt::WhatsThisCursor);
            FWhatThisCursor = true;
        }
        QToolTip::hideText();
    } else if (FWhatThisCursor) {
        QApplication::restoreOverrideCursor();
        FWhatThisCursor = false;
    }
}

void TfmMain::EndWhatThis()
{
    algrbnWhatThis->setChecked(false);
    algrbnWhatThisClick();
}

bool TfmMain::ControlHelpContext(QWidget *target, const QPoint &pos)
{
    QWidget *control = ControlAt(target, pos);
    if (control == algrbnWhatThis || algrbnWhatThis->isAncestorOf(control))
        return false;
    ApplicationEvents1Help(HELP_CONTEXT, HelpContextOf(control), control);
    return true;
}

bool TfmMain::ApplicationEvents1Message(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::KeyPress;
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                    || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
    const bool tip = type == QEvent::ToolTip;
    if (!key && !mouse && !tip)
        return false;
    // The widget the event is for: the receiving widget, or the top-level widget of a receiving window.
    QWidget *target = nullptr;
    if (receiver->isWidgetType())
        target = static_cast<QWidget *>(receiver);
    else if (const auto *window = qobject_cast<QWindow *>(receiver))
        target = WidgetOfWindow(window);
    if (!target)
        return false;
    QWidget *window = target->window();
    const QString form = window->objectName();
    const bool whatThis = algrbnWhatThis->isChecked();
    const bool whatThisWindow = window == this || form == QLatin1String("fmHistogram")
                             || form == QLatin1String("fmParametersInfo");
    if (tip)
        return whatThis; // no hints while the mode is on

    if (key) {
        const auto *k = static_cast<QKeyEvent *>(event);
        // The 3D view turns with its keys, what's-this mode or not; the key goes no further.
        if (auto *view = qobject_cast<Tfm3DList *>(window))
            if (const int vk = Virtual3DKey(k)) {
                view->Key3D(vk);
                return true;
            }
        if (whatThis && whatThisWindow && k->key() == Qt::Key_Escape) {
            EndWhatThis();
            return true;
        }
        if (IsF1(event)) {
            // The control the key is for (the focused one), else the window itself.
            QWidget *control = F1Control(receiver);
            return ApplicationEvents1Help(HELP_CONTEXT, HelpContextOf(control), F1Window(control));
        }
        return false;
    }

    if (!whatThis || !whatThisWindow)
        return false;
    const auto *m = static_cast<QMouseEvent *>(event);
    const bool leftDown = type == QEvent::MouseButtonPress && m->button() == Qt::LeftButton;
    if (window == this)
        return leftDown && ControlHelpContext(target, m->position().toPoint());
    const int context = form == QLatin1String("fmHistogram") ? HistogramHelpContext : ParametersInfoHelpContext;
    if (leftDown) {
        ApplicationEvents1Help(HELP_CONTEXT, context, window);
        return true;
    }
    // On a histogram window the mouse does nothing else while the mode is on.
    return context == HistogramHelpContext
        && (type == QEvent::MouseMove || (type != QEvent::MouseButtonPress && m->button() == Qt::LeftButton));
}
