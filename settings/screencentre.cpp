#include "settings/screencentre.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
class TCentreOnShow : public QObject {
public:
    enum class Mode { Always, UnlessPlaced };
    TCentreOnShow(QWidget *form, Mode mode) : QObject(form), FMode(mode) {}
    Mode FMode;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w || !w->isWindow())
            return false;
        if (FMode == Mode::Always) {
            CentreOnScreen(w);
            return false;
        }
        if (event->spontaneous())
            return false;
        if (!FDecided) {
            // Placed by its own code before its first showing: the form keeps that place.
            FDecided = true;
            FCentre = !w->testAttribute(Qt::WA_Moved);
        }
        if (FCentre)
            CentreOnScreen(w);
        return false;
    }

private:
    bool FDecided = false;
    bool FCentre = false;
};

// One centring filter per form: the last rule given to the form holds.
void InstallCentring(QWidget *form, TCentreOnShow::Mode mode)
{
    for (QObject *child : form->children())
        if (auto *own = dynamic_cast<TCentreOnShow *>(child)) {
            own->FMode = mode;
            return;
        }
    form->installEventFilter(new TCentreOnShow(form, mode));
}
} // namespace

void CentreOnScreen(QWidget *form)
{
    const QScreen *s = form->screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (s)
        form->move(s->availableGeometry().center() - form->rect().center());
}

void CentreOnEveryShow(QWidget *form) { InstallCentring(form, TCentreOnShow::Mode::Always); }

void CentreUnlessPlaced(QWidget *form) { InstallCentring(form, TCentreOnShow::Mode::UnlessPlaced); }
