#pragma once
// Saving the examination protocol when another program may have saved it since the window read it (two
// workstations on one archive): the save takes an exclusive lock on the file and looks at what is there
// now before it replaces it.
#include <QByteArray>
#include <QString>

// The protocol file as the window last read or wrote it.
struct TProtocolFileState {
    QString Path;      // empty: the window has read no file
    bool Exists = false;
    QByteArray Digest; // of the file's bytes
    QByteArray Bytes;  // the file's bytes (to know the file again after another program moved it)
};
// The state of a file read (or written) with these bytes.
TProtocolFileState ProtocolFileStateOf(const QString &path, const QByteArray &bytes);

// Writes the bytes to path through a temporary file and a rename, under an exclusive lock on the file.
// When the file there is no longer the one `state` describes (another program saved it since, or made it
// where the window read none), nothing is written and false returned, unless overwrite. After a write
// `state` describes the new file. Throws EOSError 157 with the path and the system's reason when the write
// fails or the file may not be written by this user (the old file is then as it was); EFileNotOnDisk when
// only the flush of its folder failed (`state` then describes the new file); and 30292 with the path, writing nothing, when another program holds the file's lock
// longer than a save waits (CFileReplaceLock::AcquireForSave).
bool SaveProtocolFileChecked(const QString &path, const QByteArray &bytes, TProtocolFileState &state, bool overwrite);

// Another program's EDITING moved the patient to another code: it renamed the protocol to path and wrote
// the new code into its CODE (ProtocolWithCode). When the file at path is the one `state` describes with
// only that change (codeField: the code as CODE holds it), `state` describes that file now, so a save
// replaces it without a question, and true is returned. Otherwise (another file, none, one that cannot be
// read) `state` stays as it is.
bool FollowMovedProtocol(TProtocolFileState &state, const QString &path, const QString &codeField);
