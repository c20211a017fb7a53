#pragma once
// The error of a file a system call failed on: the numbered text that names the file and, on its next line,
// the system's reason ("No space left on device").
#include "platform/oserror.h"

// Text is the whole message; the file and the system's reason are kept apart too, for a message that
// names the file in its own words.
class EFileError : public EOSError {
public:
    EFileError(const QString &text, const QString &path, const QString &reason)
        : EOSError(text), Path(path), Reason(reason)
    {
    }
    const QString Path;
    const QString Reason;
};

// Formats a numbered text with the path in the place of its first %s, adds the system's description of the
// error number on the next line and throws it as EFileError.
[[noreturn]] void RaiseFileErrorText(int textId, const QString &path, int code);
