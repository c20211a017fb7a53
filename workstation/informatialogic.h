#pragma once
// The rules of the measurement information window that need no window: the age and date texts, the
// measuring conditions as texts, the expert findings as control values and back into the record, the
// comment and the key filters of the finding edits.
#include <QList>
#include <QString>
#include <array>
#include <optional>

#include "measurement/izmerdata.h"

// ---- age

// The age shown for a record and the messages its dates call for (1123 for a measurement stamp that is
// no date, 1124 for a birth date that is none). Age text: completed years on the measurement date, or
// text 1125 "Error" when a date is missing or the birth lies after the measurement.
struct AgeDisplay {
    QString Text;
    QList<int> Messages;
};
AgeDisplay RecordAgeDisplay(const IZMER_HEADER &h);

// ---- measuring conditions

struct ConditionTexts {
    QString Phase1, Phase2, Postmenopause, Pregnancy, LactationMonths, LactationDays, Births, Position, Side,
        Segment;
    // Never filled from the record: the window always shows "-".
    QString LastMenses = QStringLiteral("-");
};
ConditionTexts RecordConditionTexts(const IZMER_HEADER &h);

// ---- expert findings

// The ten float findings in the order of their edits' Tags 1..10.
constexpr int kFindingFloatCount = 10;
inline constexpr std::array<le_f32 IZMER_HEADER::*, kFindingFloatCount> kFindingFloats = {
    &IZMER_HEADER::FocusMax,    &IZMER_HEADER::FocusMin,        &IZMER_HEADER::FocusMean,
    &IZMER_HEADER::FindingMean, &IZMER_HEADER::FindingMax,      &IZMER_HEADER::FindingMin,
    &IZMER_HEADER::FindingRMSD, &IZMER_HEADER::FindingExtremum, &IZMER_HEADER::FindingDifference,
    &IZMER_HEADER::FindingDx};

// What the findings controls show: a check box with its choice (0 none; Shift and Asymmetry 1 left,
// 2 right; Modality 1 uni, 2 bi, 3 multi), the focus check box and the texts of the eleven edits.
struct FindingControls {
    bool Shift = false, Asymmetry = false, Modality = false, Focus = false;
    int ShiftSide = 0, AsymmetrySide = 0, ModalityKind = 0;
    std::array<QString, kFindingFloatCount> Values;
    QString Layer;
    bool operator==(const FindingControls &) const = default;
};

// The controls' values of a record. Shift, Asymmetry and Modality outside their ranges and a
// FocusPresent other than 0.0 and 1.0 are set to 0 in the record.
FindingControls LoadFindings(IZMER_HEADER &h);
// Writes back each finding whose controls differ from what the load put there; the others keep their
// bytes. A float or layer text that does not start with a number leaves its field as it was.
void SaveFindings(IZMER_HEADER &h, const FindingControls &loaded, const FindingControls &now);

// The number at the start of text (blanks before it allowed), as "%f" and "%d" read it.
std::optional<float> LeadingFloat(const QString &text);
std::optional<int> LeadingInt(const QString &text);

// ---- comment

// The comment as the memo shows it (a CR LF of the record becomes one line break).
QString CommentFromRecord(const IZMER_HEADER &h);
// The record's form of the memo's text: line breaks as CR LF.
QString CommentStoredForm(const QString &memoText);
// Whether a memo text stays within what typing may reach: 64 characters and 127 bytes of code page 936
// in its stored form.
bool CommentWithinTypingLimit(const QString &memoText);
// The memo's text after an edit changed before into after: an edit that makes it longer keeps only as
// much of what it inserted as stays within the typing limit (nothing when before already exceeds it);
// removals always pass. cursor receives the position after what was kept.
QString CommentAfterEdit(const QString &before, const QString &after, int *cursor = nullptr);
// Writes the memo's text into the record's Comment: at most 127 bytes of code page 936 cut at a
// character boundary, then zeros to the end of the field.
void StoreComment(IZMER_HEADER &h, const QString &memoText);

// ---- key filters

// A key typed into a finding edit with text and the caret at caret (0-based): the character to enter
// (a ',' enters as '.'), or nothing when refused. Typed values take the forms d, d., d.d and d.dd;
// Backspace (QChar(8)) always passes; at most maxLength characters are typed.
std::optional<QChar> FindingKey(const QString &text, int caret, QChar key, int selectedLength = 0, int maxLength = 4);
// The finding layer edit: "1" to "7" and Backspace.
bool FindingLayerKeyAllowed(QChar key);
