#pragma once
// What the patient data dialogs of both stations share: the identity fields as controls (filled from a
// record, read back as the entries and the comment), the typing limits of the record's fields, the key
// rule of the code field and the question before a new measurement goes unsaved. The rules themselves are in measurement/patientlogic.h.
#include "measurement/patientlogic.h"

#include <QString>

#include <functional>

class QEvent;
class QLineEdit;
class QPlainTextEdit;

// The controls of a patient's identity in a patient data dialog.
struct TPatientFields {
    QLineEdit *Code, *Name, *Day, *Month, *Year;
    QPlainTextEdit *Comment;
};

// Fills the fields from a record's identity (name and comment from code page 936); loadedComment takes the
// comment as the memo shows it then (the memo keeps line breaks as LF only).
void ShowPatientIdentity(const TPatientFields &f, const StoredPatientIdentity &id, QString &loadedComment);
// What the fields hold (the date parts as numbers, 0 when not a number).
PatientEntries PatientEntriesOf(const TPatientFields &f);
// The comment to store: an unchanged one goes back as it was loaded, line breaks and all.
QString PatientCommentOf(const TPatientFields &f, const StoredPatientIdentity &loaded, const QString &loadedComment);

// The typing limits of a record's text field: what the user types or pastes is cut at a character
// boundary to maxChars characters and maxBytes bytes of code page 936, with the critical-stop sound; a
// change that only adds to an over-long text is refused, and so is one the record would not give back
// (TypedText; the name is one line). The cursor stays where the change was made (PutBackTyped). While typing() is false (the program fills the
// field) a text stays whole, and the user may shorten it, but not make it longer. before holds the text
// as last accepted.
void LimitTyping(QLineEdit *edit, QString &before, int maxChars, int maxBytes, std::function<bool()> typing);
void LimitTyping(QPlainTextEdit *memo, QString &before, int maxChars, int maxBytes, std::function<bool()> typing);

// The code field's key rule for an event the field's filter sees: true when the key must be refused. A key
// typed over a selection replaces it, so the rule judges it on the text without the selection; a
// character key finds no room in a full field (the length LimitCodeToTyping keeps, else maxLength()).
bool RefusedCodeKey(const QLineEdit *code, const QEvent *event, CodeKeyRule rule = PatientCodeKeyAllowed);
// What the user puts into the code field otherwise (a paste, a drop, a middle click) is judged whole as if
// its characters were typed there one after the other (TypedCode with the rule): what the key rule would
// refuse is left out, and what remains is cut where the field is full. The field's length is its
// maxLength() when this is called; the edit itself then takes a paste whole, so that nothing is cut
// before the rule has judged it. Texts the program sets are not judged.
void LimitCodeToTyping(QLineEdit *code, CodeKeyRule rule = PatientCodeKeyAllowed);
// The length a code field keeps (its maxLength() for a field LimitCodeToTyping does not judge).
int CodeFieldLength(const QLineEdit *code);

// The question before a new measurement that has no file yet goes unsaved (its patient dialog closed
// without SAVE, or a command that closes its band): true when the user lets it go.
bool UserLetsNewMeasurementGo();
