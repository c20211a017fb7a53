#include "settings/settingsdialogparts.h"

#include "settings/Ucommon.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/inisettingslogic.h"

#include <QPalette>
#include <QTabWidget>

QWidget *NewSettingsPage(QTabWidget *pages, const char *name, int textId)
{
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::black);
    page->setPalette(pal);
    pages->addTab(page, LoadText(textId));
    return page;
}

void SaveKeepingDialogOpen(TFormBase &dialog, const std::function<void()> &save)
{
    try {
        save();
    } catch (...) {
        dialog.ModalResult = 0;
        throw;
    }
}

void RereadSettingsOnClose(bool &closed)
{
    if (closed || !ProgramSettings)
        return;
    closed = true;
    RunGuarded([] { RereadSettingsAfterDialog(*ProgramSettings); });
}
