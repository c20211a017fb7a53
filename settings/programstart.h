#pragma once
// What both stations' program entries share: the --unattended option and how a refused start is told.
#include <QString>

// --unattended: a refused start is only written to standard error, no box waits for a click (for scripted
// runs; the checks themselves always run).
bool UnattendedRun(int argc, char **argv);

// Tells why the program does not start: on standard error under the program's name, and in the program's
// own box unless the run is unattended.
void ReportStartRefusal(const char *program, const QString &text, bool unattended);
