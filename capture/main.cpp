// ziracapture: program entry of the capture station.
#include "capture/Ufmmain.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"
#include "settings/messagesink.h"
#include "workstation/entrychecks.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // The station returns every text whole, whatever its length.
    CProgramSettings::SetWholeTexts(true);
    PrepareFontConfig();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    InstallFontSubstitutes();
    // --unattended: a refused start is only written to standard error, no box waits for a click.
    bool unattended = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--unattended") == 0)
            unattended = true;

    InstallCaptureMessageBoxes();
    ProgramSettings = new CProgramSettings();
    int rc = 0;
    CProcessIdentity identity;
    CGuiScreen screen;
    if (const int refusal = CheckStartConditions(identity, screen); refusal != 0) {
        const QString text = LoadText(refusal);
        std::fprintf(stderr, "ziracapture: %s\n", text.toLocal8Bit().constData());
        if (!unattended)
            DeliverMessage(MessageKind::Message, text);
        rc = 1;
    } else {
        QGuiApplication::setApplicationDisplayName(QString());
        try {
            // The main window frees itself when it closes, and that ends the program.
            auto *window = new capture::TfmMain();
            QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
            window->ShowFullScreen();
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
