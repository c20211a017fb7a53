#pragma once
// Copying measurements, patients' cards and whole archives out of the program: the file operations of the
// copy command, without windows.
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

#include "measurement/codefilename.h"
#include "platform/filecopy.h"
#include "settings/copyoutcome.h"

// Copies measurements one by one into one destination folder with the cards (and attachment lists) of their
// patients, each patient's files once per copier; the patients base is listed once for all of them.
class TMeasurementCopier {
public:
    // destinationMade: the destination folder was made for this copy just before (the copy dialog's
    // question): it is removed again when no file reaches it. In a destination that is empty when the copy
    // begins (made for it, or the user's) no name is looked up.
    TMeasurementCopier(const QString &destination, const QString &patientsBase, bool withAttachmentList,
                       bool destinationMade = false);
    // Finishes the copy (Finish without a burn) unless that was done.
    ~TMeasurementCopier();
    TMeasurementCopier(const TMeasurementCopier &) = delete;
    TMeasurementCopier &operator=(const TMeasurementCopier &) = delete;
    // Copies the measurement file; when it exists in the destination the user is asked (154) and any answer
    // but yes copies nothing of it. Then the patient's card and, with withAttachmentList, the attachment
    // list, replaced without asking. A folder that cannot be made or a read-only target that stays is shown
    // in the message box at once; a file that could not be written is told with the rest in Finish. True
    // when the measurement was
    // written (it gets its name with the copies around it, at the latest in Finish). Once the destination
    // is full nothing more is written: the measurements asked for then are only counted as not copied.
    bool Copy(const QString &measurementPath, const QString &patientCode);
    // Gives every copy its name and puts all on the medium; then, as ReportCopyFailures does, tells in one
    // message of a full destination (the counts and the space needed), of the files that failed (each the
    // destination's, unless the source was at fault) and of those named whose disk did not confirm them.
    // The destination folder, when the copy made it and no file reached it, is removed. True when a burn
    // may go ahead.
    bool Finish(bool burnFollows);

private:
    void CopyPatientFile(const QString &patientCode, const QString &extension);
    // A file (or a link) is at target: in a new destination only what this copy wrote there, looked up by
    // name nowhere.
    bool Holds(const QString &target) const;
    void NotCopied(const QString &source);
    bool Written(int err, const QString &source, const QString &target);
    // Copies source to target through the batch: the error number, 0 when written.
    int Add(const QString &source, const QString &target);
    CCopyBatch FBatch;
    QList<TCopyFailure> FFailed; // the files whose writing failed, told with the rest at the end
    bool FMadeDestination = false; // the copy made the destination folder
    bool FTold = false;            // a failure was told in its own box
    TCopyNoSpace FNoSpace;
    long long FNotCopiedBytes = 0;
    bool FFinished = false;
    QString FDestination, FPatientsBase;
    bool FWithList;
    QSet<QString> FCopied; // patient files already copied
    TPatientFileLookup FPatientFiles; // the patients base listed once for the copy
    bool FLeftoversRemoved = false; // an earlier copy's abandoned temporaries in the destination are gone
    bool FNewDestination = false;   // the destination held nothing when the copy began: no name is looked up
    QSet<QString> FWritten;         // the names this copy wrote into a new destination
};

struct TTreeCopyResult {
    bool Result = false;         // the result of the last entry handled (false when the source holds none)
    QList<TCopyFailure> Failed;  // files and folders that could not be copied, in the order met
    QList<TCopyFailure> Unconfirmed; // files named whose disk did not confirm that they are stored
    TCopyNoSpace NoSpace;        // the destination was full: the copy stopped at the first file it refused
    qsizetype Copied = 0;        // the files that got their names
    bool Tried = false;          // the source held entries to copy
    QStringList FoldersMade;     // (while copying) folders made to hold files, removed at the end when empty
    // What the copy into destination tells (ReportCopyFailures).
    TCopyOutcome Outcome(const QString &destination) const
    {
        return {Failed, Unconfirmed, NoSpace, destination, Copied};
    }
};
// Copies the folder tree source into destination (created with its parents), hidden files included; with
// overwrite off an existing file is left alone. Links to folders are not followed and count as failures, as
// do FIFOs and devices; the destination met inside the source is skipped. With stopOnError the first
// failure ends the copy; a full destination ends it always (NoSpace), the file it refused left out whole.
// The files are written and named in groups (CCopyBatch): the copy returns once all is on the medium.
// leaveOut (when given) names the entries that are not copied: it gets the folder relative to source
// ("" for source itself, "a/b" below it) and the entry's name, and a true leaves the entry out unseen (it
// counts neither as copied nor as failed).
// Every folder the copy writes into first loses the abandoned temporaries (SaveTempTarget, of a name this
// copy writes there) that an earlier copy left when it was killed. A folder the copy made (destination
// too) for entries none of which reached it is removed at the end: no empty folder stays behind a failed
// copy, and a folder that was there before, or that holds anything, stays. A failure names the file where
// it is: the destination's (its folder, its write, its flush, its rename, a read-only file there), the
// source's only when the source is at fault (no plain file, not to be opened or read).
// progress (when given) is told, after each entry that is no folder, how many of them were handled of all
// the copy will handle (counted before the first is copied).
// destinationMade: the destination was made for this copy just before it (the copy dialog's question): it
// counts as a folder the copy made. In a folder the copy made, or one it found empty, nothing is looked up
// per file.
using TTreeCopyLeaveOut = std::function<bool(const QString &folder, const QString &name)>;
using TCopyProgress = std::function<void(qsizetype done, qsizetype total)>;
TTreeCopyResult CopyFolderTree(const QString &source, const QString &destination, bool overwrite, bool stopOnError,
                               const TTreeCopyLeaveOut &leaveOut = {}, const TCopyProgress &progress = {},
                               bool destinationMade = false);

// The screening copy of a whole patients base: abandoned changes of patient data in the base are first
// completed or undone, then the tree is copied as CopyFolderTree does (overwrite on, going on after
// failures) without the program's own temporary files, which would reach the copy half-written or
// undecided: every name with the program's temporary mark (SaveTempTarget), in any folder of the tree
// (saves, copies, 3D-view pictures and films), and in the base itself the journals, new files and set-aside
// protocols of a change of patient data (one that is still running, or that could not be
// settled), by the names recovery takes for the change's own (IsPatientChangeFileName). A measurement such
// a change set aside is copied under its own name: it may be the only copy of that measurement. Every
// other entry is copied, a person's hidden files (".report.xml.backup", ".9001.crd.Xy12Zq.edit-old")
// included. Each folder the copy writes into loses first the abandoned temporaries an earlier, killed copy
// left there. destinationMade as for CopyFolderTree.
TTreeCopyResult CopyPatientsBase(const QString &base, const QString &destination, const TCopyProgress &progress = {},
                                 bool destinationMade = false);


// After a copy (for the CD too): unless all went well, tells in one message what is on the destination
// (CopyOutcomeText: a full destination, the files that could not be copied and why, the files not confirmed
// stored); when a burn follows, asks whether to write the files that reached the staging folder, saying how
// many they are (30104). When a burn follows and no file reached it, there is nothing to write: the message
// says so and why (30105 after the failures, or after the box that told them; 30106 when there was nothing
// to copy), and no question is asked. True when the burn may go ahead (always when all went well and files
// were staged).
bool ReportCopyFailures(const TCopyOutcome &outcome, bool burnFollows);
