#pragma once
// Real X input on the test display: the pointer moved, the wheel turned and keys pressed by xdotool, as a
// mouse (button 4 up, 5 down) and a keyboard do it, so that the events reach the program through the X
// server like a doctor's.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

inline bool XdotoolAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(); }

inline bool Xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

// The middle of the widget on the screen.
inline QPoint Centre(const QWidget *w) { return w->mapToGlobal(w->rect().center()); }

// A real left click at the screen point (clicks: 2 for a double-click).
inline bool XClickAt(QPoint at, int clicks = 1)
{
    return Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
                    QString::number(clicks), "--delay", "80", "1"});
}

// Moves the pointer to the screen point and turns the wheel by one notch (down: towards the end of a list).
inline bool XWheelNotch(QPoint global, bool down)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")}) == 0;
}

// Presses and releases a key (an xdotool key name: "Escape", "ctrl+v") in the window that has the keyboard.
inline bool XKey(const QString &key) { return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key}) == 0; }

// A tap of the left button at the screen point: the press and the release sent back to back, with nothing
// between them, as a touchpad or a touch screen sends them.
inline bool XTapAt(QPoint global)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mouseup"),
                              QStringLiteral("1")}) == 0;
}

// Moves the pointer to the screen point, no button pressed.
inline bool XPointerTo(QPoint global)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                                         QString::number(global.y())}) == 0;
}

// A drag with the left button held: pressed at `from`, moved in `steps` steps of 20 ms to `to`, released there.
inline bool XDrag(QPoint from, QPoint to, int steps = 8)
{
    QStringList args = {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                        QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (to - from) * i / steps;
        args << QStringLiteral("sleep") << QStringLiteral("0.02") << QStringLiteral("mousemove")
             << QString::number(at.x()) << QString::number(at.y());
    }
    args << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mouseup") << QStringLiteral("1");
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// Waits until the program has taken every key and click sent before: a tap of Shift follows them, and the X
// server delivers its release after them. For a check that keys changed nothing (no condition to wait for) in a
// window where Shift alone does nothing (a text field, a dialog; not the main window, whose archive button
// follows every key release); false when the release did not come within timeoutMs.
inline bool XInputTaken(int timeoutMs = 10000)
{
    struct ShiftRelease : QObject {
        bool Seen = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Shift)
                Seen = true;
            return false;
        }
    } filter;
    QCoreApplication::instance()->installEventFilter(&filter);
    const bool taken = XKey(QStringLiteral("shift")) && QTest::qWaitFor([&] { return filter.Seen; }, timeoutMs);
    QCoreApplication::instance()->removeEventFilter(&filter);
    return taken;
}

// The deepest X window under the pointer as the X server has it now, over a connection of its own (0 when
// there is no X screen).
inline quintptr XWindowUnderPointer()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    xcb_window_t under = 0;
    if (!xcb_connection_has_error(c)) {
        xcb_window_t w = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        for (int depth = 0; w && depth < 16; ++depth) {
            xcb_query_pointer_reply_t *p = xcb_query_pointer_reply(c, xcb_query_pointer(c, w), nullptr);
            if (!p)
                break;
            under = w;
            w = p->child;
            std::free(p);
        }
    }
    xcb_disconnect(c);
    return under;
}

// Whether the X window is one of this program's windows (0: none).
inline bool XWindowIsOurs(quintptr window)
{
    if (window == 0)
        return false;
    for (QWindow *w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == WId(window))
            return true;
    return false;
}

// XInputTaken with the pointer, where no window of ours may have the keyboard: the pointer is moved to `global`,
// a point over one of our windows where a move does nothing, and the move's arrival is waited for. A window
// manager slow to take a closed window's frame away (a loaded machine, one still busy starting) may still
// show that frame there: the move then goes to the frame, and our window, once uncovered, gets no move (the
// X server tells it only that the pointer entered). The pointer is moved off by a pixel and back once the X
// server has our window under it, as a hand still on the mouse would.
inline bool XPointerMoveTaken(QPoint global, int timeoutMs = 10000)
{
    struct MoveTo : QObject {
        QPoint At;
        bool Seen = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseMove && static_cast<QMouseEvent *>(e)->globalPosition().toPoint() == At)
                Seen = true;
            return false;
        }
    } filter;
    filter.At = global;
    QCoreApplication::instance()->installEventFilter(&filter);
    const QStringList offAndBack = {"mousemove", QString::number(global.x() + 1), QString::number(global.y()),
                                    "mousemove", QString::number(global.x()), QString::number(global.y())};
    bool taken = XPointerTo(global);
    // Whether the X server had our window under the pointer when last asked (a move since went to it).
    bool overOurs = XWindowIsOurs(XWindowUnderPointer());
    taken = taken && QTest::qWaitFor(
                         [&] {
                             if (filter.Seen)
                                 return true;
                             const bool ours = XWindowIsOurs(XWindowUnderPointer());
                             if (ours && !overOurs)
                                 Xdotool(offAndBack);
                             overOurs = ours;
                             return false;
                         },
                         timeoutMs);
    QCoreApplication::instance()->removeEventFilter(&filter);
    return taken;
}

// A real left click on the widget of a window that has just come up, made once the click can reach it: the
// pointer is put on the widget's middle, and the button goes down only when the X server has the widget's
// window under the pointer there (the window manager has mapped it and left it where Qt has it; Qt takes the
// press after the window's expose, which came before). False when that did not come within limitMs.
inline bool XClickOn(QWidget *target, int limitMs = 20000)
{
    const QPointer<QWidget> guard(target);
    QPoint at(-1, -1);
    const bool ready = QTest::qWaitFor(
        [&] {
            if (!guard || !guard->isVisible() || !guard->window()->internalWinId())
                return false;
            const QPoint centre = Centre(guard);
            if (centre != at) { // first, or the window was moved meanwhile
                at = centre;
                XPointerTo(at);
                return false;
            }
            return XWindowUnderPointer() == quintptr(guard->window()->internalWinId());
        },
        limitMs);
    return ready && guard && XClickAt(at);
}
