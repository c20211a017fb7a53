#pragma once
// Patient codes come from measurement files, that is from outside, and name other files of the patient
// (medical card ".crd", attachment list ".prt", protocols). A code becomes a file-name stem here, and only here.
#include <QHash>
#include <QString>
#include <QStringList>

// The stem for the files of a patient code: the code up to its first '.', with every '/', '\\' and NUL
// turned into '_', so the stem stays one name inside its folder (".." cannot survive the cut at the first
// dot). An empty code gives an empty stem: the caller has no file name then.
QString PatientCodeFileStem(const QString &code);

// The file of a patient code in folder: "<folder>/<stem><extension>" (stem by PatientCodeFileStem). When no
// file has exactly that name but a file of the folder has it in another letter case ("12.CRD" for
// "12.crd"), that file's path, so that a file written elsewhere is still found. Empty when the code gives
// no stem. A new file is created under the exact name.
QString PatientCodeFilePath(const QString &folder, const QString &code, const QString &extension);
// Whether a patient's files moved when a measurement's code changed from `opened` to `now` (another
// program's EDITING): the new code gives a file stem, and another one than the old code's. A change within
// one stem ("12" to "12.1") keeps the files where they are.
bool CodeStemChanged(const QString &opened, const QString &now);
// The existing file PatientCodeFilePath finds (".crd", ".prt"); empty when the code gives no stem or no
// such file exists.
QString PatientFilePath(const QString &folder, const QString &code, const QString &extension);

// The patients' files of folders, each folder listed once, for a command that looks up the files of many
// codes (copies of many measurements, an export of many bands): every lookup is answered from the listing
// taken at the first lookup in that folder, so a lookup costs the same in a folder of 16,000 files as in
// one of 100 (a name missing in the listing costs no system call at all). Answers as PatientCodeFilePath
// and PatientFilePath do; a file made in the folder after its listing is not seen. A command makes one,
// uses it for all its lookups and drops it; a lookup of one file alone takes the functions above.
class TPatientFileLookup {
public:
    // As PatientCodeFilePath(folder, code, extension).
    QString CodeFilePath(const QString &folder, const QString &code, const QString &extension);
    // As PatientFilePath(folder, code, extension).
    QString ExistingFile(const QString &folder, const QString &code, const QString &extension);

private:
    struct TEntry {
        QString Name;
        unsigned char Type; // the listing's file type (DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN, ...)
    };
    struct TListing {
        QHash<QString, QList<TEntry>> ByFoldedName; // the folder's entries by case-folded name
    };
    const TListing &ListingOf(const QString &folder);
    // The entry name the lookup finds (an empty name: none); entry tells its listing entry, when one.
    QString Find(const QString &folder, const QString &name, const TEntry **entry);
    QHash<QString, TListing> FFolders;
};

// The folder name a patient's copy goes into on a drive: separators, NUL and control characters become
// '_'; a name that stays empty, "." or ".." gives the file-name stem of the patient code.
QString SafeFolderName(const QString &name, const QString &code);
// root (with one trailing '/') + folder.
QString DriveDestination(const QString &root, const QString &folder);
