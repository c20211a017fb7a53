#pragma once
// The error of a file a system call failed on: the numbered text that names the file and, on its next line,
// the system's reason ("No space left on device"); and the one rule of a save whose file got its name but
// whose folder's flush failed (written, not confirmed: text 30632), for profiles and for any caller that goes
// on as after a save.
#include "platform/oserror.h"

#include <QString>

#include <functional>

class CIniFile;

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

// A save whose new version has its name, but whose folder's flush failed: the file is there, the disk did not
// confirm that it is stored (text 30632).
class EFileNotOnDisk : public EFileError {
public:
    using EFileError::EFileError;
};

// Formats a numbered text with the path in the place of its first %s, adds the system's description of the
// error number on the next line and throws it as EFileError.
[[noreturn]] void RaiseFileErrorText(int textId, const QString &path, int code);

// The failure of a save through a temporary file and a rename (ReplaceFileBytes): named (the new version got
// its name, only its folder's flush failed) throws EFileNotOnDisk, text 30632, what is on disk; else the
// numbered text of the save (157: "File %s recording error.": the old file is as it was). The system's
// reason of code on the next line either way.
[[noreturn]] void RaiseSaveFailure(int textId, const QString &path, bool named, int code);
// The text RaiseSaveFailure throws, for a message shown in place (code 0: no reason to tell, one line).
QString SaveFailureText(int textId, const QString &path, bool named, int code);

// Writes the profile (CIniFile::UpdateFile). A profile that got its name but whose folder's flush failed
// throws EFileNotOnDisk (text 30632 with the path, the system's reason on the next line): the file holds the
// profile. Any other failure throws EOSError "Unable to write to <path>" with the system's reason where one
// is known, and the file is as it was.
void UpdateProfileFile(const CIniFile &ini);

// Runs a save whose caller goes on as after any save once the file has its name: an EFileNotOnDisk it throws
// (written, the disk did not confirm it) is shown in the program's message box and false returned; true when
// the save was confirmed. Every other error goes on to the caller.
bool SaveTellingUnconfirmed(const std::function<void()> &save);
