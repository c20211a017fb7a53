// zirastation: program entry.
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ufmsetproto.h"
#include "settings/formconventions.h"
#include "settings/messagesink.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmsplash.h"
#include "workstation/programentry.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    PrepareFontConfig();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    InstallFontSubstitutes();
    // --unattended: a refused start is only written to standard error, no box waits for a click
    // (for scripted runs; the checks themselves always run).
    bool unattended = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--unattended") == 0)
            unattended = true;

    // Messages go to the program's own box from here on; the settings object exists before any window.
    InstallMessageBoxes();
    ProgramSettings = new CProgramSettings();
    CProcessIdentity identity;
    CGuiScreen screen;
    int rc = StartWorkstation(identity, screen, [unattended](const QString &text) {
        std::fprintf(stderr, "zirastation: %s\n", text.toLocal8Bit().constData());
        if (!unattended)
            DeliverMessage(MessageKind::Message, text);
    });
    if (rc == 0) {
        // The two-way choice dialog lives from start to exit (the copy command builds its own).
        fmSetProto = new TfmSetProto();
        QObject::connect(fmSplash, &TfmSplash::ProgramEnd, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        rc = app.exec();
        delete fmMain;
        delete fmSplash;
        delete fmSetProto;
        fmSetProto = nullptr;
    }
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return rc;
}
