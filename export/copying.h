#pragma once
// Copying measurements, patients' cards and whole archives out of the program: the file operations of the
// copy command, without windows.
#include <QSet>
#include <QString>

// "System Error.  Code: %d." and, on the next line, the system's description of the error number.
QString SystemErrorText(int code);
[[noreturn]] void RaiseSystemError(int code);

// Makes an existing file writable for its owner (the read-only attribute cleared). Throws the system error.
void ClearReadOnly(const QString &path);
// Copies the plain file source over target through a temporary file in the target's folder and a rename:
// a failure leaves an existing target as it was. Throws the system error (a source that is no plain file,
// such as a FIFO, fails without being read).
void CopyFileReplacing(const QString &source, const QString &target);

// The folder name a patient's copy goes into on a drive: separators, NUL and control characters become
// '_'; a name that stays empty, "." or ".." gives the file-name stem of the patient code.
QString SafeFolderName(const QString &name, const QString &code);
// root (with one trailing '/') + folder.
QString DriveDestination(const QString &root, const QString &folder);

// Copies measurements one by one into one destination folder with the cards (and attachment lists) of their
// patients, each patient's files once per copier.
class TMeasurementCopier {
public:
    TMeasurementCopier(const QString &destination, const QString &patientsBase, bool withAttachmentList);
    // Copies the measurement file; when it exists in the destination the user is asked (154) and any answer
    // but yes copies nothing of it. Then the patient's card and, with withAttachmentList, the attachment
    // list, replaced without asking. Failures are shown in the message box; true when the measurement was copied.
    bool Copy(const QString &measurementPath, const QString &patientCode);

private:
    void CopyPatientFile(const QString &patientCode, const QString &extension);
    QString FDestination, FPatientsBase;
    bool FWithList;
    QSet<QString> FCopied; // patient files already copied
};

struct TTreeCopyResult {
    bool Result = false; // the result of the last entry handled (false when the source holds none)
    int Failures = 0;    // files and folders that could not be copied
};
// Copies the folder tree source into destination (created with its parents), hidden files included; with
// overwrite off an existing file is left alone. Links to folders are not followed and count as failures, as
// do FIFOs and devices; the destination met inside the source is skipped. With stopOnError the first
// failure ends the copy.
TTreeCopyResult CopyFolderTree(const QString &source, const QString &destination, bool overwrite, bool stopOnError);

// Removes everything inside folder (sub-folders with their contents; links are removed, never followed).
// Does nothing unless folder is an existing folder that is not a link.
void EmptyFolder(const QString &folder);
