#pragma once
// Copying files the way every copy command of the program does: through a temporary file and a rename, a
// read-only target made writable first, the system's own error text on failure; and emptying a staging
// folder without ever following a link out of it.
#include <QString>

// "System Error.  Code: %d." and, on the next line, the system's description of the error number.
QString SystemErrorText(int code);
// The system's description of the error number alone (the last line of SystemErrorText).
QString SystemErrorReason(int code);
[[noreturn]] void RaiseSystemError(int code);

// Makes an existing file writable for its owner (the read-only attribute cleared). Throws the system error.
void ClearReadOnly(const QString &path);
// Copies the plain file source over target through a temporary file in the target's folder and a rename:
// a failure leaves an existing target as it was. Throws the system error (a source that is no plain file,
// such as a FIFO, fails without being read).
void CopyFileReplacing(const QString &source, const QString &target);

// A file (or folder) a copy command left out, and why: the system's description of the error or the
// program's own sentence.
struct TCopyFailure {
    QString Path;
    QString Reason;
};
// The reason of a failure from the text of the error it raised (its last line: the system's description
// after the "System Error" line).
QString CopyFailureReason(const QString &errorText);
// The line a message gives a file that failed: "<path>: <reason>".
QString FailedFileLine(const QString &path, const QString &reason);

// Removes everything inside folder (sub-folders with their contents; links are removed, never followed).
// Does nothing unless folder is an existing folder that is not a link.
void EmptyFolder(const QString &folder);
