/*
 * Keeps the running command in one static pointer, which each scope saves and restores, so scopes
 * must end in reverse order.
 */
#include "settings/commandhelp.h"

#include <QWidget>

namespace {
QPointer<QWidget> &RunningCommand()
{
    static QPointer<QWidget> command;
    return command;
}
} // namespace

TCommandHelpScope::TCommandHelpScope(QWidget *command) : FPrevious(RunningCommand()) { RunningCommand() = command; }

TCommandHelpScope::~TCommandHelpScope() { RunningCommand() = FPrevious; }

QWidget *TCommandHelpScope::Running() { return RunningCommand(); }
