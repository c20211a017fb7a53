// zirastation: program entry.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel l("zirastation");
    l.show();
    return app.exec();
}
