#pragma once
// The rules of the patient dialogs (list, search and archive, patient data) that need no window: the
// type-ahead of the patient list, when the patients list is scanned again, the checks of the patient data
// and of the search dates, the search itself, the key filters of the code fields and the limits that keep
// every entry inside its field of the measurement record.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "measurement/izmerdata.h"
#include "measurement/patientslist.h"

// ---- patient list dialog

// The characters typed into the patient list since the last failed search; one for the whole program,
// it survives the closing of the dialog.
QString &TypeAheadPrefix();
// Appends c to prefix and returns the first item (in list order) whose upper-case text begins with the
// upper-case prefix; when none does, the prefix is emptied and -1 returned.
int TypeAheadStep(QString &prefix, QChar c, const QStringList &items);

// The number of measurement files ("*.tdb", any letter case, as the patients list scans them) in a folder;
// 0 when the folder does not exist.
int CountMeasurementFiles(const QString &folder);
// Scans the list again from folder unless the list is up to date with it (TPatientsList::UpToDate): a
// file another program added, removed, renamed or replaced since the last scan, or another folder, makes
// it scan. Returns true when it scanned.
bool RescanWhenFilesChanged(TPatientsList &list, const QString &folder);

// The item of the sorted list to select when the dialog opens: the position of the code at the list's
// SelectedIndex, 0 when nothing was selected yet (or the code is not among the items).
int InitialPatientItem(const QStringList &sortedItems, const TPatientsList &list);

// ---- patient data dialog

// The integer of an edit's text; a text that is no number counts as 0.
int EditNumber(const QString &text);

// The fields a failed check moves the focus to.
enum class PatientField { Code, Day, Month, Year };
struct FieldProblem {
    PatientField Field;
    int TextId;
    bool operator==(const FieldProblem &) const = default;
};

// The birth date checks on closing with SAVE, in order: day 1..31 (505), month 1..12 (506), year from
// 1900 to currentYear (507). Every failing check is listed.
QList<FieldProblem> CheckBirthDate(const QString &day, const QString &month, const QString &year, int currentYear);
// The birth date as the patient data dialogs take it: the checks above, and when they all pass, a date
// the calendar does not have (31.02, 29.02 of a common year) is refused with 1124 at the day.
QList<FieldProblem> CheckEnteredBirthDate(const QString &day, const QString &month, const QString &year,
                                          int currentYear);

// What the patient data dialog knows of the entries when it closes with SAVE.
struct PatientEntries {
    QString Code;
    QString Name; // Unicode, as typed
    int Day = 0, Month = 0, Year = 0;
};

// A new patient's code: accepted when no patient of the list has it, or when the patient who has it has
// the same name (code page 936 bytes, exact) and birth date. Otherwise the code belongs to somebody else.
bool NewPatientCodeAccepted(const TPatientsList &list, const PatientEntries &e);
// An edited patient: the question "code exists, change code?" comes only when the code was changed to
// one that the list already holds for another patient (not another letter case of the loaded code).
bool EditedCodeNeedsQuestion(const TPatientsList &list, const QString &code, const QString &loadedCode);
// The identity an edited patient takes on joining another: when the entered code is another patient's (the
// question above answered to keep it), the entries with that patient's code as the list spells it and the
// name and birth date its measurements carry (the list of folder, scanned again first when its files
// changed): one identity per code, and no measurement of that patient changes. None when it is no join.
std::optional<PatientEntries> JoinedPatientEntries(TPatientsList &list, const QString &folder,
                                                   const QString &loadedCode, const PatientEntries &entered);

// The "Recent code": the highest code of the list in the numeric order of the codes, cut at its first '.';
// empty with no patients.
QString RecentCode(const TPatientsList &list);

// ---- field limits

// The record's text fields with their terminating zero.
constexpr int kCodeFieldSize = 12;
constexpr int kNameFieldSize = 98;
constexpr int kCommentFieldSize = 128;
// What the edits take in characters.
constexpr int kCodeMaxChars = kCodeFieldSize - 1;
constexpr int kNameMaxChars = 49;
constexpr int kCommentMaxChars = 64;
constexpr int kSearchCodeMaxChars = 12;

// The longest beginning of text that has at most maxChars characters and whose code page 936 form fits in
// maxBytes bytes (a double-byte character is never split).
QString FitToField(const QString &text, int maxChars, int maxBytes);
// A typing limit over an edit's text: what the user typed or pasted (text, the edit held before) is cut at
// a character boundary to the limit; a change that does not lengthen the text is always taken, and a
// text already at or over the limit (one the program loaded whole) takes nothing more. A change that brings
// in a character code page 936 cannot hold, or a control character other than tab and line break (a line
// break too in a oneLine field), is refused whole (the text before it is kept).
QString TypedText(const QString &before, const QString &text, int maxChars, int maxBytes, bool oneLine = false);
// The code page 936 bytes of text that fit into a record field of fieldSize bytes with its zero.
QByteArray FieldBytes(const QString &text, int fieldSize);

// The patient's identity as a record header stores it: the code in Unicode, name and comment as the code
// page 936 bytes of their fields.
struct StoredPatientIdentity {
    QString Code;
    QByteArray Name, Comment;
    int Day = 0, Month = 0, Year = 0;
};
StoredPatientIdentity ReadPatientIdentity(const IZMER_HEADER &h);

// The confirmation of a new measurement under the code it was made for (measured: the identity the
// measurement carries): the code went to somebody else meanwhile (another workstation saved another
// patient under it) when the list holds it for a patient who is neither the one typed nor the one
// measured (another name or birth date).
bool NewMeasurementCodeTaken(const TPatientsList &list, const PatientEntries &e, const StoredPatientIdentity &measured);

// Writes the patient's identity into a record header; every text is cut to its field.
void WritePatientIdentity(IZMER_HEADER &h, const PatientEntries &e);
// The same, with the comment of a new measurement.
void WritePatientIdentity(IZMER_HEADER &h, const PatientEntries &e, const QString &comment);

// ---- key filters

// The code of the patient data dialog: 'N' only into an empty field; else digits, Backspace and a '.',
// which is refused as the first character and as a second one.
bool PatientCodeKeyAllowed(const QString &current, QChar c);
// The code that typing the characters of typed one after the other at pos of text gives: each goes through
// PatientCodeKeyAllowed as a key would (a refused one does nothing; only printable characters are keys).
// caret receives the position after the last character taken.
QString TypedPatientCode(const QString &text, int pos, const QString &typed, int *caret = nullptr);
// A code field's key rule: whether the character may be typed into a field that holds current.
using CodeKeyRule = bool (*)(const QString &current, QChar c);
// The same for any code field's rule and length: the text put in is judged whole, character after
// character as keys would be, and what it keeps is then cut where the field is full (maxChars).
QString TypedCode(const QString &text, int pos, const QString &typed, CodeKeyRule rule, int maxChars,
                  int *caret = nullptr);
// The code of the search panel: digits, Backspace and '.' under the same rule for the '.'.
bool SearchCodeKeyAllowed(const QString &current, QChar c);

// ---- patient search

struct SearchCriteria {
    QString Name{}; // Unicode, as typed
    QString Code{};
    QString Day{}, Month{}, Year{}; // examination date parts as typed; empty = any
    bool Empty() const { return Name.isEmpty() && Code.isEmpty() && Day.isEmpty() && Month.isEmpty() && Year.isEmpty(); }
};

// The first date part that is given and wrong: day 1..31 (416), month 1..12 (417), a year later than
// currentYear (418); TextId 0 when the date parts are fine.
FieldProblem CheckSearchDate(const SearchCriteria &c, int currentYear);

// One line of the result: "name (code)", with the patient's code and index in the searched list.
struct SearchItem {
    QString Text;
    QString Code;
    int Index = -1;
};
// The text of a result line.
QString PatientItemText(const PATIENT_KEY &key);

// Whether a patient matches every given criterion: the code occurs in the patient's code, the name in
// the patient's name (decoded text against decoded text, letter case counts), and the given date parts
// equal those of the local date of one of the stamps (one measurement's date holds them all).
bool PatientMatches(const PATIENT_KEY &key, const std::vector<uint32_t> &stamps, const SearchCriteria &c);
// The result lines of a search in list order: every patient when no criterion is given, else the matching
// ones without repeating an identical line. The date is looked for among all of a patient's measurements.
QList<SearchItem> SearchPatients(const TPatientsList &list, const SearchCriteria &c);

// ---- archive

// The folder name the new-month offer proposes: "mm_yyyy" of the date.
QString NewMonthFolderName(const QDate &today);

// ---- archive caption

// Whether the archive button keeps its norm caption after the archive dialog: only while the left Ctrl
// key is down and the right one is not.
inline bool ArchiveCaptionStaysNorm(bool leftCtrlDown, bool rightCtrlDown) { return leftCtrlDown && !rightCtrlDown; }
