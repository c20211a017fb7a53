/*
 * Holds each system dialog as a replaceable function in a static; the returned reference lets
 * callers run or reassign it.
 */
#include "settings/commondialogs.h"

#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>

FolderDialogHook &FolderDialog1()
{
    static FolderDialogHook hook = [](QWidget *parent, const QString &start) {
        // The title is read at each call, so set it before running the hook.
        return QFileDialog::getExistingDirectory(parent, FolderDialog1Title(), start, QFileDialog::ShowDirsOnly);
    };
    return hook;
}

QString &FolderDialog1Title()
{
    static QString title;
    return title;
}

PrintDialogHook &PrintDialog1()
{
    static PrintDialogHook hook = [](QWidget *parent, QPrinter &printer) {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    return hook;
}
