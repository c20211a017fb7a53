// zirastation: program entry.
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/Ufmsetproto.h"
#include "settings/formconventions.h"
#include "settings/messagesink.h"
#include "settings/programstart.h"
#include "settings/screencentre.h"
#include "settings/windowlisting.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmsplash.h"
#include "workstation/programentry.h"

#include <QApplication>


int main(int argc, char **argv)
{
    ChooseWindowSystem(argc, argv);
    PrepareFontConfig();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    InstallFontSubstitutes();
    const bool unattended = UnattendedRun(argc, argv);

    // Messages go to the program's own box from here on; the settings object exists before any window.
    InstallMessageBoxes();
    ProgramSettings = new CProgramSettings();
    // Every window from the first box on has its title and keeps out of the taskbar once the main window is
    // there, and fits the work area.
    InstallWindowListing();
    InstallWorkAreaFit();
    CProcessIdentity identity;
    CGuiScreen screen;
    int rc = StartWorkstation(identity, screen,
                              [unattended](const QString &text) { ReportStartRefusal("zirastation", text, unattended); });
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
