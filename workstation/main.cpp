// zirastation: program entry.
#include "settings/Ucommon.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmsplash.h"
#include "workstation/programentry.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // --unattended: a refused start is only written to standard error, no box waits for a click
    // (for scripted runs; the checks themselves always run).
    bool unattended = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--unattended") == 0)
            unattended = true;

    ProgramSettings = new CProgramSettings();
    CProcessIdentity identity;
    CGuiScreen screen;
    int rc = StartWorkstation(identity, screen, [unattended](const QString &text) {
        std::fprintf(stderr, "zirastation: %s\n", text.toLocal8Bit().constData());
        if (!unattended)
            QMessageBox::critical(nullptr, QString(), text);
    });
    if (rc == 0) {
        QObject::connect(fmSplash, &TfmSplash::ProgramEnd, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        rc = app.exec();
        delete fmMain;
        delete fmSplash;
    }
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return rc;
}
