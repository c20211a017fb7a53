#include "settings/commondialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

FolderDialogHook &FolderDialog1()
{
    static FolderDialogHook hook = [](QWidget *parent, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::ShowDirsOnly);
    };
    return hook;
}

PrintDialogHook &PrintDialog1()
{
    static PrintDialogHook hook = [](QWidget *parent, QPrinter &printer) {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    return hook;
}
