#pragma once
// Which names are a change of patient data's own. The change writes, beside the files it changes, its
// journal ".edit-journal-" and done mark ".edit-done-" with the six letters or digits of its id, and
// ".<name>.<id>.edit-old", ".edit-new" and ".edit-case" beside a file it rewrites or renames; only these
// exact names are its own, and any other name that begins with ".edit-" (or ends like one) is a person's
// file, never touched. The predicates here are that rule for any code that judges a folder's names (the
// copying of a patients base, the scan of leftovers); the namespace below holds what the change itself
// builds on it: the names of a plan's files, the forms of name a journal may list, and whether a plan
// names only what its change writes.
#include <QByteArray>

// The name of a journal (finished or not) of such a change: ".edit-journal-" or ".edit-done-" and the
// six letters or digits of its id, nothing else.
bool IsPatientChangeJournalName(const char *name);
// A name the change writes in a folder: a journal or its done mark (IsPatientChangeJournalName), or
// ".<name>.<id>.edit-old", ".edit-new" or ".edit-case" beside a file of a name the change rewrites or
// renames (a person's ".notes.txt.abcdef.edit-old" is none).
bool IsPatientChangeFileName(const char *name);

// The names the change writes beside a file: its set-aside version, its new version, and the name a file
// takes between two spellings of its name.
enum class PatientChangeEdit { None, Old, New, Case };
// What a name the change writes beside a file says: which kind, the file's name and the change's id.
struct PatientChangeEditName {
    PatientChangeEdit Kind = PatientChangeEdit::None; // None: no such name (a person's ".notes.txt.abcdef.edit-old")
    QByteArray Target; // the name of the file it stands beside
    QByteArray Id;     // the six characters of the change's id
};
// The one reader of ".<name>.<id>.edit-old", ".edit-new" and ".edit-case" (the maker is EditName below).
PatientChangeEditName ReadPatientChangeEditName(const QByteArray &name);

namespace patientchange {

struct ChangePlan;
struct RenamePlan;

// The start of a journal's name and of its done mark's; the six characters of the id follow.
extern const QByteArray kJournalPrefix;
extern const QByteArray kDonePrefix;

bool IsJournalName(const QByteArray &name);
bool IsDoneName(const QByteArray &name);
// The id of a journal or its done mark: the six characters the names of its change's files carry.
QByteArray IdOf(const QByteArray &journalName);
// The one maker of ".<name>.<id>.edit-old", ".edit-new" or ".edit-case" beside target (a path): the
// names ReadPatientChangeEditName reads.
QByteArray EditName(const QByteArray &target, const QByteArray &id, PatientChangeEdit kind);
// The one maker of a journal's path: ".edit-journal-" and the id, in folder. kNewJournalId in place of an id
// gives the pattern a new journal is made from (CreateLockedFile puts the id in).
QByteArray JournalName(const QByteArray &folder, const QByteArray &id);
extern const QByteArray kNewJournalId;
// The done mark of a journal.
QByteArray DoneName(const QByteArray &journal);

// What a file line's file is (what is put in place is told by its digest).
enum class Content {
    None,        // nothing is put in place: the name only moves
    Measurement, // a measurement of the patient
    XmlDocument, // the patient's examination protocol
};

// Every name a journal may list besides the journals and the ".edit-old" / ".edit-new" names beside a
// file: the line that lists it, the name's extension (any letter case; a card line keeps the same one on
// both sides) and what its file is.
struct NameForm {
    const char *Line;
    const char *Extension;
    Content Check;
};

// The form of name on a line of the given kind (nullptr: no name the change writes). A name never starts
// with '.' (the change's own leftovers do); a code's file stem holds no '.'.
const NameForm *FormOf(const char *line, const QByteArray &name);
// A name without its last extension.
QByteArray StemOf(const QByteArray &name);
// One code's file stem: the change finds a code's files in any letter case ("AB.crd" and "ab.xml" are
// both the files of code "ab").
bool SameCodeStem(const QByteArray &a, const QByteArray &b);
// A name that changes its letter case only ("ab12.crd" to "AB12.crd") moves in two renames, through this
// name of the change, ".<name>.<id>.edit-case" (a file system that ignores letter case may take a direct
// rename for no change at all). A name of its own: the protocol's ".edit-old" and ".edit-new" are the same
// names in any letter case. Empty for any other rename.
QByteArray LetterCaseStep(const ChangePlan &plan, const RenamePlan &c);
// The plan names only what its change writes, each inside a folder of one of its journals; self (the
// journal read) is one of them.
bool IsOwnPlan(const ChangePlan &plan, const QByteArray &self);
// The id in a ".<name>.<id>.edit-old", ".edit-new" or ".edit-case" name of a file a change writes
// (empty: no such name; a person's ".notes.txt.abcdef.edit-old" is none).
QByteArray EditFileId(const QByteArray &name);
// Whether folder holds a ".<name>.<id>.edit-old" or ".edit-new" of a change with that id (empty: of any
// change).
bool HoldsEditFilesOf(const QByteArray &folder, const QByteArray &id);

} // namespace patientchange
