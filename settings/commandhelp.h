#pragma once
// The help of a command while it runs. A command names its button for everything it raises: a message box
// that comes up while the command's own window (the main window) or no window is in front (the boxes that
// follow a dialog the command has just closed), and a window or menu that has no help context of its own
// (the system's print dialog), open the command's page. A window with its own context keeps it.
#include <QPointer>

class QWidget;

class TCommandHelpScope {
public:
    // command: the control that carries the command's help context (its button). Scopes nest: the inner
    // command serves while it runs.
    explicit TCommandHelpScope(QWidget *command);
    ~TCommandHelpScope();
    TCommandHelpScope(const TCommandHelpScope &) = delete;
    TCommandHelpScope &operator=(const TCommandHelpScope &) = delete;

    // The control of the command that runs now, else null.
    static QWidget *Running();

private:
    QPointer<QWidget> FPrevious;
};
