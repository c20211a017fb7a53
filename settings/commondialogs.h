#pragma once
// The main window's system dialogs, shared by every command that needs one: the folder choice
// (FolderDialog1) and the print dialog (PrintDialog1). Tests replace them with scripted answers.
#include <QString>
#include <functional>

class QPrinter;
class QWidget;

// Chooses a folder, starting at start; returns the chosen folder, or an empty text when cancelled.
using FolderDialogHook = std::function<QString(QWidget *parent, const QString &start)>;
FolderDialogHook &FolderDialog1();
// The folder dialog's title: it stays as the last command set it.
QString &FolderDialog1Title();

// Lets the user choose and set up the printer; true when confirmed (then print on printer).
using PrintDialogHook = std::function<bool(QWidget *parent, QPrinter &printer)>;
PrintDialogHook &PrintDialog1();
