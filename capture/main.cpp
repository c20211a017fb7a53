// ziracapture: program entry of the capture station.
#include "capture/Ufmmain.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"
#include "settings/messagesink.h"
#include "settings/programstart.h"
#include "settings/screencentre.h"
#include "settings/windowlisting.h"
#include "settings/entrychecks.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // The station returns every text whole, whatever its length.
    CProgramSettings::SetWholeTexts(true);
    ChooseWindowSystem(argc, argv);
    PrepareFontConfig();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    InstallFontSubstitutes();
    const bool unattended = UnattendedRun(argc, argv);

    InstallCaptureMessageBoxes();
    ProgramSettings = new CProgramSettings();
    // Every window from the first box on has its title and keeps out of the taskbar once the main window is
    // there, and fits the work area.
    InstallWindowListing();
    InstallWorkAreaFit();
    int rc = 0;
    CProcessIdentity identity;
    CGuiScreen screen;
    if (const int refusal = CheckStartConditions(identity, screen); refusal != 0) {
        ReportStartRefusal("ziracapture", LoadText(refusal), unattended);
        rc = 1;
    } else {
        QGuiApplication::setApplicationDisplayName(QString());
        try {
            // The main window frees itself when it closes, and that ends the program.
            auto *window = new capture::TfmMain();
            QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
            window->ShowMaximized();
            rc = app.exec();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "ziracapture: %s\n", e.what());
            DeliverMessage(MessageKind::Message, QString::fromLocal8Bit(e.what()));
            rc = 1;
        }
    }
    delete ProgramSettings;
    ProgramSettings = nullptr;
    return rc;
}
