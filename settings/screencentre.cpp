#include "settings/screencentre.h"

#include "platform/xwindowplace.h"
#include "settings/windowstacking.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {
bool WorkAreaFitInstalled();

// The centring rule of one form. It is the one place a form is put at its showing: the program-wide fit
// (InstallWorkAreaFit) asks it first, so the rule decides whether the form placed itself before anything
// else has moved it, and the form is moved once, centred on the work area and within it.
class TCentreOnShow : public QObject {
public:
    enum class Mode { Always, UnlessPlaced };
    TCentreOnShow(QWidget *form, Mode mode) : QObject(form), FMode(mode) {}
    Mode FMode;

    void Place(QWidget *w, bool spontaneous)
    {
        if (FMode == Mode::Always) {
            CentreOnScreen(w);
            FCentred = true;
            return;
        }
        if (spontaneous)
            return;
        if (!FDecided) {
            // Placed by its own code before its first showing: the form keeps that place.
            FDecided = true;
            FCentre = !w->testAttribute(Qt::WA_Moved);
        }
        if (FCentre)
            CentreOnScreen(w);
        FCentred = FCentre;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w || !w->isWindow())
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // With the program-wide fit the form has been placed already, by this rule.
            if (!WorkAreaFitInstalled())
                Place(w, event->spontaneous());
            break;
        case QEvent::Hide:
            if (!event->spontaneous())
                FCentred = false;
            break;
        case QEvent::Resize:
            // The form's own code changes its size while it is up (or while it is being shown, once it is
            // placed: its final size comes after): it stays centred where it was, a dragged form too. The
            // window manager's resizes (the user's) are spontaneous.
            if (FCentred && !event->spontaneous() && w->isVisible())
                KeepCentre(w, static_cast<QResizeEvent *>(event)->oldSize(), w->size());
            break;
        default: break;
        }
        return false;
    }

private:
    static void KeepCentre(QWidget *w, const QSize &before, const QSize &now)
    {
        if (!before.isValid() || before == now)
            return;
        const QSize shrunk = before - now;
        w->move(w->pos() + QPoint(shrunk.width() / 2, shrunk.height() / 2));
        FitIntoWorkArea(w);
    }

    bool FDecided = false;
    bool FCentre = false;
    bool FCentred = false; // centred by the rule at the showing it is in
};

TCentreOnShow *CentringOf(const QWidget *form)
{
    for (QObject *child : form->children())
        if (auto *own = dynamic_cast<TCentreOnShow *>(child))
            return own;
    return nullptr;
}

// One centring filter per form: the last rule given to the form holds.
void InstallCentring(QWidget *form, TCentreOnShow::Mode mode)
{
    if (TCentreOnShow *own = CentringOf(form)) {
        own->FMode = mode;
        return;
    }
    form->installEventFilter(new TCentreOnShow(form, mode));
}
} // namespace

void CentreOnScreen(QWidget *form)
{
    const QRect area = WorkAreaOf(form);
    if (area.isEmpty())
        return;
    form->move(area.center() - form->rect().center());
    // A form taller or wider than the area keeps its top left corner in it.
    FitIntoWorkArea(form);
}

QRect CentringArea(const QWidget *over)
{
    const QRect area = WorkAreaOf(over);
    if (!over)
        return area;
    const QRect visible = over->frameGeometry().intersected(area);
    return visible.isEmpty() ? area : visible;
}

void CentreOver(QWidget *window, const QWidget *over)
{
    if (!window)
        return;
    const QRect area = CentringArea(over);
    if (area.isEmpty())
        return;
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    FitIntoWorkArea(window);
}

void CentreOnEveryShow(QWidget *form) { InstallCentring(form, TCentreOnShow::Mode::Always); }

void CentreUnlessPlaced(QWidget *form) { InstallCentring(form, TCentreOnShow::Mode::UnlessPlaced); }

QRect WorkAreaOf(const QWidget *window)
{
    const QScreen *s = window ? window->screen() : nullptr;
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

QRect FittedInto(const QRect &frame, const QRect &area, bool resizable)
{
    QRect r = frame;
    if (area.isEmpty())
        return r;
    if (resizable)
        r.setSize(r.size().boundedTo(area.size()));
    int x = r.x(), y = r.y();
    if (x + r.width() > area.x() + area.width())
        x = area.x() + area.width() - r.width();
    if (y + r.height() > area.y() + area.height())
        y = area.y() + area.height() - r.height();
    x = std::max(x, area.x());
    y = std::max(y, area.y());
    r.moveTo(x, y);
    return r;
}

namespace {
// The windows the rule is for: the program's own top-level windows, dialogs and tool windows (not menus,
// tips, nor a window the user made full screen or maximised), never the main window.
bool FittedWindow(const QWidget *w)
{
    if (!w || !w->isWindow() || w == MainWindow() || (w->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)))
        return false;
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
    case Qt::SplashScreen: return true;
    default: return false;
    }
}

void FitShownWindows()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && FittedWindow(w))
            FitIntoWorkArea(w);
}

class TWorkAreaFit : public QObject {
public:
    explicit TWorkAreaFit(QObject *parent) : QObject(parent)
    {
        for (QScreen *s : QGuiApplication::screens())
            Watch(s);
        connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen *s) { Watch(s); });
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The show event comes before the native window is mapped: the window is placed before the window
        // manager sees it. A form with a centring rule is placed by the rule (centred, then within the area),
        // before this filter could move it: a move by the program-wide fit would count as the form's own.
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!w->isWindow())
            return false;
        TCentreOnShow *rule = CentringOf(w);
        if (!rule && !event->spontaneous() && qobject_cast<QDialog *>(w)) {
            // A dialog without a rule of its own (Qt's print, page, file, colour dialogs and message boxes)
            // follows the program's: centred on the work area at every showing unless its code placed it.
            // Qt's own placement (centred over the parent, in the dialog's show event, after this filter)
            // then keeps out of it, as it does for every form of the program: a dialog moved into the work
            // area here would count as placed and open at the area's corner.
            CentreUnlessPlaced(w);
            rule = CentringOf(w);
        }
        if (rule)
            rule->Place(w, event->spontaneous());
        if (FittedWindow(w))
            FitIntoWorkArea(w);
        return false;
    }

private:
    void Watch(QScreen *s)
    {
        connect(s, &QScreen::availableGeometryChanged, this, [] { FitShownWindows(); });
    }
};
} // namespace

void FitIntoWorkArea(QWidget *window)
{
    if (!window || !window->isWindow())
        return;
    const QRect area = WorkAreaOf(window);
    if (area.isEmpty())
        return;
    const QRect inner = window->geometry();
    const QRect frame = window->frameGeometry();
    const QSize frameExtra = frame.size() - inner.size();
    const bool resizable = window->minimumSize() != window->maximumSize();
    const QRect fitted = FittedInto(frame, area, resizable);
    if (fitted.size() != frame.size()) {
        window->resize(fitted.size() - frameExtra);
        // A window that cannot become as small as asked keeps its top left corner in the area.
        const QRect again = FittedInto(QRect(fitted.topLeft(), window->frameGeometry().size()), area, false);
        if (again.topLeft() != frame.topLeft())
            window->move(again.topLeft());
        return;
    }
    if (fitted.topLeft() != frame.topLeft())
        window->move(fitted.topLeft()); // a top-level window's position is its frame's
}

namespace {
QPointer<TWorkAreaFit> &TheWorkAreaFit()
{
    static QPointer<TWorkAreaFit> fit;
    return fit;
}

bool WorkAreaFitInstalled() { return !TheWorkAreaFit().isNull(); }
} // namespace

void InstallWorkAreaFit()
{
    // Where the window manager put them, as Qt has it.
    KeepWindowPlacesKnown();
    QPointer<TWorkAreaFit> &fit = TheWorkAreaFit();
    if (fit || !qApp)
        return;
    fit = new TWorkAreaFit(qApp);
    qApp->installEventFilter(fit);
}
