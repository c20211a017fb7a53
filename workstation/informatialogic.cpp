/*
 * Converts between a measurement record's header and the texts and control states that show it:
 * age, measuring conditions, expert findings and comment. Findings make a round trip: LoadFindings
 * fills a FindingControls snapshot, and SaveFindings compares the edited state with that snapshot
 * and writes only what differs. Comments are held with plain newlines for editing and with CR LF
 * in the record, and their limits are checked on the stored form. The key filters at the end
 * restrict typing to what the number parsers can read.
 */
#include "workstation/informatialogic.h"

#include "measurement/recorddates.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "measurement/patientlogic.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {
constexpr int kCommentMaxBytes = kCommentFieldSize - 1; // 127 and the terminating zero

QString Dash() { return QStringLiteral("-"); }

// A cleared flag gives a dash whatever the value is; a set flag shows even a zero. No space is
// added between number and unit, so any gap has to come from the unit text.
QString CountText(bool flag, int value, int unitText)
{
    return flag ? QString::number(value) + LoadText(unitText) : Dash();
}

// Choices count from 1: with texts {202, 203} the value 2 loads text 203, while 0 or 3 gives the
// dash.
QString ChoiceText(int value, std::initializer_list<int> texts)
{
    int i = 1;
    for (int t : texts) {
        if (value == i)
            return LoadText(t);
        ++i;
    }
    return Dash();
}

// Two decimals with a point in any locale. The text can be less exact than the stored float, which
// is why SaveFindings compares texts before it writes.
QString FloatText(float v) { return QString::asprintf("%1.2f", double(v)); }

// A check box with a choice among n radio buttons, from a record value.
void LoadChoice(uint8_t &field, int n, bool &checked, int &choice)
{
    if (field >= 1 && field <= n) {
        checked = true;
        choice = field;
    } else {
        // A value outside 1..n is reset in the record itself, not just on screen: a 5 among three
        // choices becomes 0.
        if (field != 0)
            field = 0;
        checked = false;
        choice = 0;
    }
}

// A checked box with no radio button chosen also stores 0 and is therefore loaded as unchecked
// next time.
uint8_t ChoiceValue(bool checked, int choice) { return checked ? uint8_t(choice) : uint8_t(0); }
} // namespace

// ---- age

AgeDisplay RecordAgeDisplay(const IZMER_HEADER &h)
{
    AgeDisplay r;
    const QDate measured = RecordMeasurementDate(h);
    const QDate birth = RecordBirthDate(h);
    if (!measured.isValid())
        r.Messages << 1123;
    if (!birth.isValid())
        r.Messages << 1124;
    // -1 stands for an unknown age. A negative result from CompletedYears is treated alike, so
    // text 1125 can appear without any message number being added.
    const int age = measured.isValid() && birth.isValid() ? CompletedYears(birth, measured) : -1;
    r.Text = age >= 0 ? QString::number(age) : LoadText(1125);
    return r;
}

// ---- measuring conditions

ConditionTexts RecordConditionTexts(const IZMER_HEADER &h)
{
    ConditionTexts c;
    c.Phase1 = CountText(h.Phase1 != 0, h.Phase1Days, 1126);
    c.Phase2 = CountText(h.Phase2 != 0, h.Phase2Days, 1126);
    c.Postmenopause = CountText(h.Postmenopause != 0, h.PostmenopauseYears, 1127);
    c.Pregnancy = CountText(h.Pregnancy != 0, h.PregnancyWeeks, 1128);
    // One lactation flag governs both the months and the days, so they show dashes together.
    c.LactationMonths = CountText(h.Lactation != 0, h.LactationMonths, 1129);
    c.LactationDays = CountText(h.Lactation != 0, h.LactationDays, 1126);
    c.Births = LoadText(h.Births != 0 ? 1804 : 1803);
    c.Position = ChoiceText(h.Position, {202, 203});
    c.Side = ChoiceText(h.Side, {205, 206});
    c.Segment = ChoiceText(h.Segment, {208, 209, 210, 211});
    return c;
}

// ---- expert findings

FindingControls LoadFindings(IZMER_HEADER &h)
{
    // The header is taken by non-const reference because out-of-range findings are corrected in it
    // during loading.
    FindingControls c;
    LoadChoice(h.Shift, 2, c.Shift, c.ShiftSide);
    LoadChoice(h.Asymmetry, 2, c.Asymmetry, c.AsymmetrySide);
    LoadChoice(h.Modality, 3, c.Modality, c.ModalityKind);
    const float focus = h.FocusPresent;
    // The float serves as a flag, so only exact 0 and 1 are accepted. NaN differs from both and is
    // reset too.
    if (focus != 1.0f && focus != 0.0f)
        h.FocusPresent = 0.0f;
    c.Focus = focus == 1.0f;
    for (int i = 0; i < kFindingFloatCount; ++i)
        c.Values[size_t(i)] = FloatText((h.*kFindingFloats[size_t(i)]).Get());
    c.Layer = QString::number(h.FindingLayer);
    return c;
}

// Both snapshots must come from the same record. A stored 1.234 is shown as "1.23"; if that text
// is untouched the record keeps 1.234 and is not rounded.
void SaveFindings(IZMER_HEADER &h, const FindingControls &loaded, const FindingControls &now)
{
    if (now.Shift != loaded.Shift || now.ShiftSide != loaded.ShiftSide)
        h.Shift = ChoiceValue(now.Shift, now.ShiftSide);
    if (now.Asymmetry != loaded.Asymmetry || now.AsymmetrySide != loaded.AsymmetrySide)
        h.Asymmetry = ChoiceValue(now.Asymmetry, now.AsymmetrySide);
    if (now.Modality != loaded.Modality || now.ModalityKind != loaded.ModalityKind)
        h.Modality = ChoiceValue(now.Modality, now.ModalityKind);
    if (now.Focus != loaded.Focus)
        h.FocusPresent = now.Focus ? 1.0f : 0.0f;
    for (int i = 0; i < kFindingFloatCount; ++i) {
        if (now.Values[size_t(i)] == loaded.Values[size_t(i)])
            continue;
        // Text without a leading number, such as an emptied box, leaves the stored value as it
        // was.
        if (const std::optional<float> v = LeadingFloat(now.Values[size_t(i)]))
            (h.*kFindingFloats[size_t(i)]).Set(*v);
    }
    if (now.Layer != loaded.Layer)
        if (const std::optional<int> v = LeadingInt(now.Layer))
            h.FindingLayer = uint8_t(*v); // its one byte; LastMensesDate behind it is never touched
}

std::optional<float> LeadingFloat(const QString &text)
{
    // strtod reads as "%f" does; the text holds only what the key filter lets through, but loaded or
    // pasted texts are read with the C locale's '.' all the same.
    const std::string s = text.toStdString();
    const char *begin = s.c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    if (!(*begin == '+' || *begin == '-' || *begin == '.' || (*begin >= '0' && *begin <= '9')))
        return std::nullopt; // "nan", "inf" and words are no typed number
    // Only digits, one point and a sign are taken, so the locale's decimal separator plays no part.
    std::string number;
    const char *p = begin;
    if (*p == '+' || *p == '-')
        number += *p++;
    // At least one digit is required, so "-" or "." alone gives no value. Reading stops at the
    // first character that does not fit: "-2.5mm" gives -2.5 and "1.2.3" gives 1.2.
    bool digits = false, point = false;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            number += *p;
            digits = true;
        } else if (*p == '.' && !point) {
            number += *p;
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return std::nullopt;
    double v = 0;
    bool ok = false;
    v = QString::fromStdString(number).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return float(v);
}

std::optional<int> LeadingInt(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    QString number;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        number += t[i++];
    while (i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'))
        number += t[i++];
    // The conversion fails for an empty number, a lone sign and a value too large for int, so all
    // three give no value. "12abc" gives 12.
    bool ok = false;
    const int v = number.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// ---- comment

QString CommentFromRecord(const IZMER_HEADER &h)
{
    QString text = cp936::ToUnicode(FieldText(h.Comment));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QString CommentStoredForm(const QString &memoText)
{
    QString stored = memoText;
    // Existing CR LF pairs are reduced first; otherwise the next replacement would turn them into
    // CR CR LF.
    stored.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    stored.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return stored;
}

bool CommentWithinTypingLimit(const QString &memoText)
{
    // The limit applies to the stored form, so each line break uses two characters. A text is
    // within it when FitToField returns it unchanged.
    const QString stored = CommentStoredForm(memoText);
    return FitToField(stored, kCommentMaxChars, kCommentMaxBytes) == stored;
}

QString CommentAfterEdit(const QString &before, const QString &after, int *cursor)
{
    // The edit is found by comparing both texts from each end. From "abc" to "abXYc" the prefix is
    // 2, the suffix 1 and the insertion "XY".
    int prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    int suffix = 0;
    // The suffix may not reach into the prefix. Without this bound, going from "aa" to "aaa" would
    // count the same characters twice.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QString head = after.left(prefix);
    const QString tail = after.right(suffix);
    const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    // An edit that does not lengthen the text is accepted even above the limit, so an overlong
    // loaded comment can still be shortened.
    if (after.size() <= before.size() || CommentWithinTypingLimit(after)) {
        if (cursor)
            *cursor = prefix + int(inserted.size());
        return after;
    }
    // Keep the longest beginning of what was inserted (whole characters) that stays within the limit.
    QString kept;
    for (int i = 0; i < inserted.size();) {
        // A surrogate pair is taken as one step so that a character is never cut in half.
        const int len = inserted.at(i).isHighSurrogate() && i + 1 < inserted.size() ? 2 : 1;
        const QString next = kept + inserted.mid(i, len);
        // The tail is part of the test because text after the insertion uses the same space. If
        // only "X" of "XY" fits in the example above, the result is "abXc" with the cursor at 3.
        if (!CommentWithinTypingLimit(head + next + tail))
            break;
        kept = next;
        i += len;
    }
    if (cursor)
        *cursor = prefix + int(kept.size());
    return head + kept + tail;
}

void StoreComment(IZMER_HEADER &h, const QString &memoText)
{
    SetFieldText(h.Comment, FieldBytes(CommentStoredForm(memoText), kCommentFieldSize));
}

// ---- key filters

std::optional<QChar> FindingKey(const QString &text, int caret, QChar key, int selectedLength, int maxLength)
{
    // Backspace passes before the other checks, so it still works when the text is full.
    if (key == QChar(8))
        return key;
    const int point = int(text.indexOf(QLatin1Char('.'))); // -1 when none
    if (key == QLatin1Char(',') || key == QLatin1Char('.')) {
        // A point needs a character before it and may occur once.
        if (point >= 0 || caret == 0 || text.isEmpty())
            return std::nullopt;
    } else if (key.isDigit() && key.unicode() < 128) {
        if (point < 0 && !text.isEmpty())
            return std::nullopt; // one digit before the point
        if (point >= 1 && caret <= point)
            return std::nullopt; // the point stands after the first character and the caret before it
        // With "1.25" and the caret after the point, a further digit is refused.
        if (point >= 0 && text.size() - point - 1 >= 2 && caret > point)
            return std::nullopt; // two decimals at most
    } else {
        return std::nullopt;
    }
    // Typing replaces the selection, so its length is taken off first. The checks above look at
    // the whole text, selection included.
    if (int(text.size()) - selectedLength >= maxLength)
        return std::nullopt;
    // A comma is entered as a point, the only separator LeadingFloat accepts.
    return key == QLatin1Char(',') ? QChar(QLatin1Char('.')) : key;
}

bool FindingLayerKeyAllowed(QChar key)
{
    // Backspace or a digit from 1 to 7; 0, 8 and 9 are refused.
    return key == QChar(8) || (key >= QLatin1Char('1') && key <= QLatin1Char('7'));
}
