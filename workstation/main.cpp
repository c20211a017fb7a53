// zirastation: program entry.
#include <QApplication>
#include <QLabel>

#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"

int main(int argc, char **argv)
{
    PrepareFontConfig(); // before the first font is looked up
    QApplication app(argc, argv);
    InstallFontSubstitutes();
    InstallMessageBoxes();
    QLabel l("zirastation");
    l.show();
    return app.exec();
}
