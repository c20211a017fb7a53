// A stand-in for the help viewer (started as "xchm" from a PATH the test sets): a page window at once and,
// a moment later, a box of its own with no owner, as the real viewer's first-start message comes. The X
// window ids are written, "page <id>" and "box <id>" one a line, into the file ZIRA_STANDIN_WINDOWS names,
// once both are shown. Page and box are filled with colours of their own (PageColour, BoxColour), so that a
// test finds them on the screen; every key either of them gets is added, its text one a line, to the file
// ZIRA_STANDIN_KEYS names (when set); its process id into the file ZIRA_STANDIN_PID names (when set). Ctrl+F
// in the page opens a Find box, a window of its own, that Esc closes. With
// ZIRA_STANDIN_PASSING set, a third window comes after the box and ends a moment later, as the real viewer's
// passing window does, and the ids are written once it has ended. With ZIRA_STANDIN_SECOND_CLIENT set, it opens
// at its start a second connection to the X server, as a viewer's helper may, makes a window there and writes its
// id into the file that names; the first line it reads on its standard input closes that connection. With
// ZIRA_STANDIN_BOX_WHEN set, the box comes and ends when the test says so in the file that names. It runs until
// it is ended, a minute at most.
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include <unistd.h>

namespace {
// The colours the tests look for (tests/workstation/input/helpfront_input_test.cpp).
const QColor PageColour(0x7a, 0x1f, 0xa2);
const QColor BoxColour(0x1f, 0x8a, 0x70);

void Fill(QLabel &label, const QColor &colour)
{
    label.setAutoFillBackground(true);
    QPalette p = label.palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, colour.lighter(150));
    label.setPalette(p);
}

class TKeyLog : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            QFile out(qEnvironmentVariable("ZIRA_STANDIN_KEYS"));
            if (!out.fileName().isEmpty() && out.open(QIODevice::Append))
                out.write(static_cast<QKeyEvent *>(event)->text().toUtf8() + "\n");
        }
        return false;
    }
};

// Ctrl+F in the page: its Find box, a window of its own that names no owner (the window manager puts the windows
// of a program that asks for none over the window they are kept above); Esc closes it.
class TFindBox : public QWidget {
public:
    TFindBox()
    {
        setWindowTitle(QStringLiteral("help stand-in find"));
        auto *text = new QLineEdit(this);
        text->resize(220, 24);
        resize(240, 60);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape)
            hide();
        else
            QWidget::keyPressEvent(event);
    }
};

class TFindKey : public QObject {
public:
    explicit TFindKey(QWidget *page) : QObject(page), Page(page) { page->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == Page && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_F && (key->modifiers() & Qt::ControlModifier)) {
                Find.show();
                return true;
            }
        }
        return false;
    }

private:
    QWidget *Page;
    TFindBox Find;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Its process id, for a test that looks whether it still runs.
    if (QFile pid(qEnvironmentVariable("ZIRA_STANDIN_PID")); !pid.fileName().isEmpty() && pid.open(QIODevice::WriteOnly))
        pid.write(QByteArray::number(QCoreApplication::applicationPid()) + "\n");
    TKeyLog keys;
    app.installEventFilter(&keys);
    QLabel page(QStringLiteral("help page: ") + QApplication::arguments().mid(1).join(u' '));
    Fill(page, PageColour);
    page.setWindowTitle(QStringLiteral("help stand-in"));
    page.resize(500, 400);
    TFindKey find(&page);
    page.show();
    QLabel box(QStringLiteral("can't open user configuration file"));
    Fill(box, BoxColour);
    box.setWindowFlags(Qt::Dialog);
    box.setWindowTitle(QStringLiteral("help stand-in box"));
    box.resize(320, 100);
    const auto listWindows = [&] {
        QFile out(qEnvironmentVariable("ZIRA_STANDIN_WINDOWS"));
        if (out.open(QIODevice::WriteOnly))
            out.write("page " + QByteArray::number(page.winId()) + "\nbox " + QByteArray::number(box.winId()) + "\n");
    };
    // With ZIRA_STANDIN_BOX_WHEN naming a file, the box waits for the test: it comes once the file says "show"
    // and ends (its X window destroyed) once it says "end"; the page is listed alone until the box comes.
    const QString boxWhen = qEnvironmentVariable("ZIRA_STANDIN_BOX_WHEN");
    if (!boxWhen.isEmpty()) {
        if (QFile out(qEnvironmentVariable("ZIRA_STANDIN_WINDOWS")); out.open(QIODevice::WriteOnly))
            out.write("page " + QByteArray::number(page.winId()) + "\n");
        auto *look = new QTimer(&app);
        QObject::connect(look, &QTimer::timeout, &app, [&, boxWhen, shown = false, ended = false]() mutable {
            QFile told(boxWhen);
            const QByteArray what = told.open(QIODevice::ReadOnly) ? told.readAll() : QByteArray();
            if (!shown && what.contains("show")) {
                shown = true;
                box.show();
                listWindows();
            }
            if (shown && !ended && what.contains("end") && box.windowHandle()) {
                ended = true;
                box.windowHandle()->destroy();
            }
        });
        look->start(50);
    }
    QTimer::singleShot(400, &box, [&] {
        if (!boxWhen.isEmpty())
            return;
        box.show();
        if (!qEnvironmentVariableIsSet("ZIRA_STANDIN_PASSING")) {
            listWindows();
            return;
        }
        auto *passing = new QLabel(QStringLiteral("loading"));
        passing->setWindowTitle(QStringLiteral("help stand-in passing"));
        passing->resize(200, 60);
        QTimer::singleShot(300, passing, [passing] { passing->show(); });
        QTimer::singleShot(900, passing, [passing, listWindows] {
            delete passing;
            listWindows();
        });
    });
    // The second connection, its window made, until a line comes on the standard input.
    xcb_connection_t *second = nullptr;
    std::unique_ptr<QSocketNotifier> input;
    if (const QString named = qEnvironmentVariable("ZIRA_STANDIN_SECOND_CLIENT"); !named.isEmpty()) {
        second = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(second)) {
            const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(second)).data;
            const xcb_window_t w = xcb_generate_id(second);
            xcb_create_window(second, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 16, 16, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            std::free(xcb_get_input_focus_reply(second, xcb_get_input_focus(second), nullptr));
            QFile out(named);
            if (out.open(QIODevice::WriteOnly))
                out.write(QByteArray::number(w) + "\n");
        }
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, &app, [&] {
            char line[64];
            (void)::read(STDIN_FILENO, line, sizeof line);
            input->setEnabled(false);
            if (second)
                xcb_disconnect(std::exchange(second, nullptr));
        });
    }
    QTimer::singleShot(60000, &app, &QApplication::quit);
    const int status = app.exec();
    if (second)
        xcb_disconnect(second);
    return status;
}
