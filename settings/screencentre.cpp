#include "settings/screencentre.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
class TCentreOnShow : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *w = qobject_cast<QWidget *>(watched); w && w->isWindow())
                CentreOnScreen(w);
        return false;
    }
};
} // namespace

void CentreOnScreen(QWidget *form)
{
    const QScreen *s = form->screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (s)
        form->move(s->availableGeometry().center() - form->rect().center());
}

void CentreOnEveryShow(QWidget *form) { form->installEventFilter(new TCentreOnShow(form)); }
