#pragma once
// A change of a patient's identity (name, code, birth date) in several measurement files and the
// renaming of the medical card, as one unit: afterwards either every file and the card carry the new
// values or every one the old, also when the program is killed half-way, the disk is full or the folder
// is on a FAT stick. The patient's own files of the patients base, named by the code (the medical card,
// the examination protocol and the attachment list), take the new code's name in the same unit, and the
// protocol names the new code inside. Which of them move is one rule (PatientFilesThatMove), the one
// EDITING's question tells before the change.
//
// The change first writes a journal beside the measurements (".edit-journal-XXXXXX", one in every folder
// it touches, each locked by the writer for the whole change and listing the whole change with the size
// and SHA-256 of every version it moves), then every
// new file in full under a temporary name (".<name>.<id>.edit-new"). Only then does anything on disk
// change, by renames alone: each file moves aside (".<name>.<id>.edit-old") and its new version into
// its place, the card (and the protocol and the attachment list) take their new names (a change of the
// code's letter case alone through ".<name>.<id>.edit-case": a file system that ignores letter case may
// take a direct rename for no change at all), and the first
// journal is renamed ".edit-done-XXXXXX": from
// that rename on the change stands. The set-aside old files and the journals are removed last.
// Nothing after the first rename needs new space or a hard link.
//
// A change that was cut off (the program killed, the machine switched off) is completed or undone the
// next time one of its folders is opened (RecoverPatientChanges, which the patients list runs before it
// scans): completed when the done mark exists, else undone. A journal another workstation is still
// working through (locked, or changed recently) is left alone.
//
// A journal is a file from outside like any other (an archive copied from a stick, a shared folder): it
// is acted on only when it is of the version this program writes and everything it names is what its
// change writes, checked before anything moves. Every path lies directly in a folder of one of its
// journals (no link on the way); every name is a measurement, the patient's card, protocol or attachment
// list, the ".edit-*" names of the change, or its journals; the other journals that exist list the same
// plan; a set-aside or new file put in place, and a name moved back, is the version the journal recorded
// by its size and SHA-256. A journal of the first version (written by earlier builds, without them) or
// of any form this program does not write, and a journal that fails, is kept, and the user told. New
// versions still waiting are removed by an undo whatever they hold. Only the exact names the change
// writes are its own: the journal ".edit-journal-" and the done mark ".edit-done-" with the six
// characters of the id, ".<name>.<id>.edit-old" and ".edit-new"; any other name that begins with
// ".edit-" is a person's file, never touched.
// Recovery acts in another folder of the change only while that folder holds a whole journal of the same
// plan; a folder without one is left as it is (its own opening settles it, or it waits), and a folder
// removes its own ".edit-*" files before its journal. The done mark stays until every folder of the
// change is settled: a folder that cannot be reached (a stick pulled) keeps its journal, and a folder
// that cannot see the decision waits; neither is undone nor counted as done. The user hears of the
// changes kept in a folder once per run, in one message in plain words: which patients, which folders,
// what the program set right or that it changed nothing, what to do, and the files that service needs.
//
// The code keeps one concern to a file: the journal's format (changejournal), which names are the
// change's own (changenames, whose predicates any code that judges a folder's names uses, and the one
// maker and reader of the names beside a file), recovery (changerecovery), what the user is told of a
// change recovery leaves (changereport), the running change (here), and below them all the file calls they
// share (changefiles) and the test seam of the steps (changeseam).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "measurement/changenames.h" // the rule of the names the change writes (IsPatientChangeJournalName)
#include "measurement/changeseam.h"  // the test seam of its steps (SetPatientChangeSeam)
#include "measurement/patientlogic.h"

struct PatientChangeRequest {
    // The measurement files to rewrite, as the panels hold them (a link is followed to its target, a
    // path named twice is changed once).
    QStringList Files;
    // The new identity: name, code and birth date.
    PatientEntries Entries;
    // The patient's files named by the code in this folder (empty: none), the medical card ".crd", the
    // examination protocol ".xml" and the attachment list ".prt", move from the old code's stem to the
    // new one's: each only when the new code has none of its kind, none when the old code has a '.'
    // (the codes of one stem share them).
    QString CardFolder;
    QString OldCode, NewCode;
    // The protocol's bytes naming the code given (the code up to its first '.') in place of the old one,
    // every other byte of meaning as it was; no value when the bytes are no protocol it can rewrite (the
    // file then moves as it is). Empty: the protocol stays under the old code.
    std::function<std::optional<QByteArray>(const QByteArray &protocol, const QString &code)> ProtocolCode;
    // Told as the change goes on: done of total parts (each file read, each new version written, the
    // renames, the commit); empty: nobody follows.
    std::function<void(qsizetype done, qsizetype total)> Progress;
};

struct PatientChangeResult {
    // Every file and the card now carry the new values (also when nothing needed a change).
    bool Done = false;
    // Not done: the one message for the user, naming what failed; every file and the card are as before.
    QString Message;
    // The card's path after the change (empty when the patient has none or the card did not move).
    QString MovedCard;
    // Done, but files of the patient stayed under the old code because the new code has its own: the one
    // message for the user, naming them (empty: nothing stayed).
    QString Notice;
    // Done, but the flush of a folder the change wrote in failed (a failing disk): the disk did not confirm
    // that the change is stored. The one message for the user (text 30631 with the folder, the system's
    // reason on the next line); empty when every flush was confirmed.
    QString NotOnDisk;
    // Not done because another program held a file's lock longer than a save waits: Message is the saves'
    // own text, and the change may be tried again as it is.
    bool Busy = false;
    // Not done, every file and the card as before, and the patient as this program read it (no other
    // program changed it meanwhile): the user's entries are worth another try (the dialog keeps them).
    // Always so when Busy.
    bool Retry = false;
};

// Runs the change; every file it writes or moves (the measurements, and the card, the protocol and the
// attachment list that move) is locked against other saves meanwhile, each file once however many names
// lead to it. A save of one of them under way is waited for, and what it saved is what the change moves.
// Other programs' locks are waited for no longer than one save waits (CFileReplaceLock::SaveLockWait), for
// all the files together. A failure names the patient's file, or the patient's folder where the change's own
// hidden files failed (its journal), and, where the system gave one, its reason.
PatientChangeResult ChangePatientFiles(const PatientChangeRequest &request);

// The names under which the change writes the measurement files given: each file once, however many names
// lead to it (links followed, files compared by device and inode, folders by their real paths). A file
// named by its own name and through links is written under its own name, so the links lead to the new
// version; a file named through links alone under the first of them (the link is replaced, its target
// never written). Another name of the file (a hard link) keeps the old version.
std::vector<QByteArray> PatientChangeTargets(const QStringList &files);
// Whether the entry at path (named as the request names its files) shows the change's new version once the
// change stands: it is one of the targets, or a link (or a chain of links) that leads to one. Asked before
// the change: afterwards a second name is another file.
bool LeadsToPatientChangeTarget(const QString &path, const std::vector<QByteArray> &targets);

// One of the patient's files named by the old code, and what the change does with it.
struct PatientFileMove {
    enum class Fate {
        Moves,           // takes the new code's name
        SharedByStem,    // the old code has a '.': the codes of its stem share the file, which keep it
        NoNewName,       // the new code gives no file stem, or the old code's
        ProtocolStays,   // the protocol, and the request names no way to write the new code inside it
        NewCodeHasOwn,   // the new code has a file of this kind (any letter case, or anything under the new name)
                         // other than this one (a change of letter case only finds this very file)
    };
    QString Found;           // the file as the card window finds it (any letter case of the extension)
    QString Extension;       // ".crd", ".xml" or ".prt"
    QByteArray From, To;     // its path with the folder's links resolved, and its new path (moving only)
    Fate What = Fate::Moves;
    bool Moving() const { return What == Fate::Moves; }
};

// The patient's files named by the old code in the request's card folder, medical card, protocol and
// attachment list in this order, each that exists with its fate: the one rule the change follows and
// EDITING's question tells beforehand. Empty when the request has no card folder or the old code gives no
// file stem. Reads the folder only.
std::vector<PatientFileMove> PatientFilesThatMove(const PatientChangeRequest &request);

// How old an unlocked journal must be before another program takes it for abandoned (seconds), where a
// lock cannot be told (a network file system: LocksSeenByEveryWriter); elsewhere a journal no program
// holds locked is abandoned whatever its age.
long long PatientChangeJournalAge();

// Completes or undoes every abandoned change whose journal lies in folder. ageSeconds: the journal's
// least age (a negative value takes every unlocked journal, for tests); without it, as the folder's file
// system tells (a change another machine may still be making, shown in part meanwhile, is told once). Returns how many changes were
// resolved; a change that cannot be resolved now keeps its journal and is reported once.
int RecoverPatientChanges(const QString &folder, long long ageSeconds);
int RecoverPatientChanges(const QString &folder);

// Test seam: whether a lock on a file of the folder open as dirFd is seen by every writer (empty: as the
// file system tells, LocksSeenByEveryWriter).
void SetPatientChangeLocksSeen(std::function<bool(int dirFd)> seen);

