// A stand-in for the help viewer (started as "xchm" from a PATH the test sets): a page window at once and,
// a moment later, a box of its own with no owner, as the real viewer's first-start message comes. The X
// window ids are written, "page <id>" and "box <id>" one a line, into the file ZIRA_STANDIN_WINDOWS names,
// once both are shown. It runs until it is ended, a minute at most.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel page(QStringLiteral("help page: ") + QApplication::arguments().mid(1).join(u' '));
    page.setWindowTitle(QStringLiteral("help stand-in"));
    page.resize(500, 400);
    page.show();
    QLabel box(QStringLiteral("can't open user configuration file"));
    box.setWindowFlags(Qt::Dialog);
    box.setWindowTitle(QStringLiteral("help stand-in box"));
    box.resize(320, 100);
    QTimer::singleShot(400, &box, [&] {
        box.show();
        QFile out(qEnvironmentVariable("ZIRA_STANDIN_WINDOWS"));
        if (out.open(QIODevice::WriteOnly))
            out.write("page " + QByteArray::number(page.winId()) + "\nbox " + QByteArray::number(box.winId()) + "\n");
    });
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return app.exec();
}
