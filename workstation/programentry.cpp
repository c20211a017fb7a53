#include "workstation/programentry.h"

#include "settings/Ucommon.h"
#include "settings/windowstacking.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmsplash.h"

#include <QGuiApplication>

int StartWorkstation(const IUserIdentity &identity, const IScreenInfo &screen,
                     const std::function<void(const QString &)> &showRefusal)
{
    const int refusal = CheckStartConditions(identity, screen);
    if (refusal != 0) {
        showRefusal(LoadText(refusal));
        return 1;
    }
    QGuiApplication::setApplicationDisplayName(QString());
    // F1 answers from the start window on, before the main window's help is up.
    InstallStartHelp();
    // The start window is the program's main form: closing it ends the program.
    auto *splash = new TfmSplash();
    fmSplash = splash;
    // Until the main window is made, the start window is the one the program's boxes are owned by and the
    // only one in the taskbar (the first start's box of default settings comes over it).
    SetMainWindow(splash);
    splash->show();
    return 0;
}
