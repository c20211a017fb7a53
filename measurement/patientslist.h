#pragma once
// The patients of an archive folder: its measurement files grouped by patient code. One entry per code
// (letter case ignored in lookups), in the order the scan met the codes; each entry holds the full paths of
// the patient's files in scan order and the patient identity read from the first of them.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "measurement/izmerdata.h"

struct stat;

// Bit of the main window's start-up flags: the missing patients base was already reported at start.
inline constexpr unsigned kStartFlagPatientsBaseMissing = 0x01;

// The main window installs the reader of its start-up flags; without one the flags count as 0.
void SetStartFlagsReader(std::function<unsigned()> reader);
unsigned CurrentStartFlags();

// While an object of this class lives (on the GUI thread), every scan of a patients base tells it how many of
// the folder's measurement files it has read (done of total): a window that waits for a long scan shows the
// count. Scans made meanwhile on other threads tell nothing.
class TScanProgress {
public:
    using Step = std::function<void(qsizetype done, qsizetype total)>;
    explicit TScanProgress(Step step);
    ~TScanProgress();
    TScanProgress(const TScanProgress &) = delete;
    TScanProgress &operator=(const TScanProgress &) = delete;
    // The step of the innermost object alive, on the thread that made it; null elsewhere or without one.
    static const Step *Current();

private:
    Step FStep;
    TScanProgress *FOuter;
};

class TPatientsList {
public:
    // Rebuilds the list from the "*.tdb" files of the folder (any letter case), taken in name order,
    // after completing or undoing the abandoned changes of patient data in it (RecoverPatientChanges).
    // A missing folder shows text 134 (unless startFlags holds kStartFlagPatientsBaseMissing) and keeps the
    // old entries; Folder is set in every case. A file that cannot be opened shows text 158 and is counted
    // but not listed; a file whose name or birth date differs from its code's first file shows text 2638
    // and is listed under that code, whose key stays the first file's.
    void ScanFolder(const QString &folder, unsigned startFlags);
    void ScanFolder(const QString &folder) { ScanFolder(folder, CurrentStartFlags()); }
    // Empties the list; SelectedIndex -1.
    void ClearAll();
    // True when folder is the folder of the last scan and its measurement files are still those the scan
    // read: no file added, removed, renamed, replaced or rewritten since (MeasurementFolderSignature, one
    // listing and one stat per file, no file read). A folder that cannot be opened is judged by the
    // number of its measurement files alone.
    bool UpToDate(const QString &folder) const;

    int Count() const { return int(Codes.size()); }
    // The patient codes, one per entry.
    const QStringList &Strings() const { return Codes; }
    const QString &Strings(int i) const { return Codes.at(i); }
    // The full paths of the measurement files of entry i.
    const QStringList &Files(int i) const { return Paths.at(size_t(i)); }
    // The key of entry i (read from its first file).
    const PATIENT_KEY &PatientKeys(int i) const { return Keys.at(size_t(i)); }
    // The measurement stamps of entry i, one per listed file in the order of Files(i), as each file's own
    // header holds it.
    const std::vector<uint32_t> &MeasurementStamps(int i) const { return Stamps.at(size_t(i)); }
    // Index of a code, letter case ignored; -1 when not listed.
    int IndexOf(const QString &code) const;

    QString Folder;         // the folder of the last scan
    int FileCount = 0;      // "*.tdb" files met by the last scan, unreadable ones included
    int SelectedIndex = -1; // the entry chosen last in a patient dialog
    // MeasurementFolderSignature of the files the last scan read; valid only after a scan of an open folder.
    unsigned long long Signature = 0;
    bool SignatureValid = false;

private:
    QStringList Codes;
    std::vector<QStringList> Paths;
    std::vector<PATIENT_KEY> Keys;
    std::vector<std::vector<uint32_t>> Stamps;
    std::unordered_map<std::string, int> Lookup; // case-folded code in UTF-8 -> entry
};

// Reads the patient identity of a measurement file (header bytes 12 to 256 and 385 to 388). A short file is no
// failure: what it does not supply stays zero. The magic is not checked. When the file cannot be opened, shows
// text 158 with the path and returns false.
bool ReadPatientKey(const QString &path, PATIENT_KEY &key);

// The same for the file name inside the folder handle dirFd (AT_FDCWD: name is a path), telling no one
// when the file cannot be opened (false). seen (when given) takes the stat of the file that was read.
bool ReadPatientKeyQuietly(int dirFd, const char *name, PATIENT_KEY &key, struct stat *seen = nullptr);

// A signature of the measurement files of a folder as they are now: the names with the identity, size
// and change times of the files they name (links followed), in any order. A file another program adds,
// removes, renames or replaces changes it, within the same second too. Empty when the folder cannot be
// opened; `journals` tells whether it holds the journal of a change of patient data.
std::optional<unsigned long long> MeasurementFolderSignature(const QString &folder, bool *journals = nullptr);

// The text of a key's code (code page 936).
QString PatientKeyCode(const PATIENT_KEY &key);

// Sort order of patient codes: every character other than a digit or '.' counts as '0' and the code is read as
// a number with '.' as the decimal point, whatever the locale; a code that is no number (two dots, empty)
// makes both count as 0. Returns -1, 0 or 1.
int ComparePatientCodes(const QString &a, const QString &b);
int ComparePatientCodes(const QStringList &list, int i, int j);

// A norm base without measurement files: the folder holds no regular file whose name ends in ".tdb" (any
// case). Folders so named are no files; a missing folder is empty.
bool NormBaseIsEmpty(const QString &folder);
