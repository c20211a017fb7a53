#pragma once
// The patient's medical card: one INI file per patient, "<patients base>/<code up to its first '.'>.crd",
// with 13 sections and 108 entries. Section and key names are language texts (a card written under one
// language is found empty under another). One table drives the reader, the writer and the card window.
// No window here, so a program that only reads cards can link this unit alone. The XLS base export reads
// the entries it writes by their text numbers through a column table of its own (export/Base.cpp).
#include <QString>

#include <array>
#include <optional>

class CIniFile;

// What an entry holds and how it is stored.
enum class TCardKind {
    Flag,   // "1" or "0"; read: a nonzero integer is set, anything else (also missing) is not
    Digits, // the text of a digit field as typed
    Line,   // a single-line text (code page 936 in the file)
    Lines,  // a multi-line text, each line break stored as ";;"
    Degree, // 0, 1 or 2 for the radio buttons I, II, III
};

struct TCardEntry {
    int Section;         // text number of the section name
    int Key;             // text number of the key name
    TCardKind Kind;
    const char *Control; // the card window's field; for the degree the radio buttons' name without its 1, 2, 3
};

constexpr int CardEntryCount = 108;
constexpr int CardSectionCount = 13;
// The entries in the order in which they are written.
extern const std::array<TCardEntry, CardEntryCount> CardEntries;

// The index of the entry of a control, or -1.
int CardEntryIndex(const char *control);

// One entry's value as the card window shows it.
struct TCardValue {
    QString Text;         // Digits, Line, Lines (line breaks as '\n')
    bool Checked = false; // Flag
    int Degree = 0;       // Degree: 0, 1, 2, or -1 for none of the three
    bool operator==(const TCardValue &) const = default;
};
using TPatientCard = std::array<TCardValue, CardEntryCount>;

// The value of a kind from the stored text; a missing key (none) gives the default (empty, unchecked,
// degree 0).
TCardValue CardValueFromIni(TCardKind kind, const std::optional<QString> &stored);
// The stored text of a value: no degree chosen is stored as 0.
QString CardValueToIni(TCardKind kind, const TCardValue &value);

// The names of an entry under the language in use; empty when the language has no text for one of them.
QString CardSectionName(const TCardEntry &e);
QString CardKeyName(const TCardEntry &e);

// Every entry at its default (a card that does not exist).
TPatientCard DefaultPatientCard();
// Reads every entry (defaults where the card has none).
TPatientCard ReadPatientCard(const CIniFile &ini);
// One entry, for readers that need a few of them.
TCardValue ReadCardEntry(const CIniFile &ini, int index);
// Writes every entry into the profile in table order: a missing entry is added, an entry whose stored
// value already reads as the card's value keeps its line as it is; unknown lines stay.
void WritePatientCard(CIniFile &ini, const TPatientCard &card);

// The card of a patient code in the patients base: the exact name, else the same name in another letter
// case; empty when the code names no card (an empty code).
QString PatientCardPath(const QString &patientsBase, const QString &code);

// The card file as the card window finds it.
struct TCardLoad {
    QString Path;
    bool Exists = false;     // there is a file (or something else) under the path
    bool Unreadable = false; // it exists but cannot be read: it is shown as text 158 and never replaced
    TPatientCard Card{};
};
TCardLoad LoadPatientCard(const QString &path);
// Writes the card to path in one go (temporary file and rename); the file's unknown lines stay. Throws
// EOSError "Unable to write to <path>" and leaves the file as it was.
void SavePatientCard(const QString &path, const TPatientCard &card);

// ---- saving a card that another program may have changed (two workstations on one archive)

// Every entry in which mine differs from read (what this window changed since it read the card) goes
// onto disk; disk keeps its other entries (what another program saved meanwhile). Entries compare as
// they are stored. An entry both changed, to different values, collides: unless overwrite, disk is then
// left as it was and false returned.
bool MergePatientCard(const TPatientCard &read, const TPatientCard &mine, TPatientCard &disk, bool overwrite);
// What the window keeps when the user does not save over the other program's card: the card on disk with
// every entry this window changed since it read `read`, but where both changed an entry to different
// values, the other program's value.
TPatientCard KeepOtherProgramsEntries(const TPatientCard &read, const TPatientCard &mine, const TPatientCard &disk);
// Whether two cards store alike (every entry compared as it is stored).
bool CardsStoreAlike(const TPatientCard &a, const TPatientCard &b);

struct TCardSave {
    bool Written = false;  // the file now holds the window's changes
    bool Collided = false; // not written: another program changed the card in a way that meets them
    bool Exists = false;   // there is a card file afterwards
    TPatientCard OnDisk{}; // the card in the file afterwards (the defaults when there is none)
    // Written, but the flush of the card's folder failed after the card got its name: the card is on disk
    // under its name, the disk did not confirm that it is stored. The one message for the user (text
    // 30632 with the path, the system's reason on the next line); empty when the save was confirmed.
    QString NotOnDisk;
};
// Saves the window's card under an exclusive lock on the card file: the card as it is on disk now takes
// what the window changed since it read `read` (readExisted: a card was there then; a card that has
// appeared since is merged alike). A card that was there and is gone collides; a card that is not there
// is written whole. Throws EOSError "Unable to write to <path>" (with the system's reason on its next line
// where one is known: a card this user may not write is never replaced) and leaves the file as it was (a
// card renamed into place whose folder's flush failed is Written, and says so in NotOnDisk); when another
// program holds the card's lock longer than a save waits (CFileReplaceLock::AcquireForSave), EOSError 30292
// with the path, and nothing is written.
TCardSave SavePatientCardChanges(const QString &path, bool readExisted, const TPatientCard &read,
                                 const TPatientCard &mine, bool overwrite);
