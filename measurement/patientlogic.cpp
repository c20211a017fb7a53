/*
 * Decides, apart from any control, what the patient dialogs accept, store and find. Entered dates
 * arrive as text and pass through EditNumber, while codes are looked up in a TPatientsList whose
 * index leads to a patient's key and measurement stamps. Such an index holds only until the next
 * scan, so a lookup that needs fresh data rescans first. Names are Unicode in the dialogs but code
 * page 936 bytes in headers and keys, and are compared as bytes. The type-ahead prefix is the one
 * state kept here between calls.
 */
#include "measurement/patientlogic.h"

#include "platform/codepage.h"
#include "settings/storabletext.h"
#include "settings/texthelpers.h"
#include "measurement/codefilename.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

// ---- patient list dialog

QString &TypeAheadPrefix()
{
    static QString prefix;
    return prefix;
}

// Every key extends the prefix and the search starts again at the first item. With "12" and "134",
// typing 1 gives 0 and then 3 gives 1; a 9 after that matches nothing, returns -1 and empties the
// prefix. The failed key is dropped too, not kept as a new beginning.
int TypeAheadStep(QString &prefix, QChar c, const QStringList &items)
{
    prefix.append(c);
    const QString wanted = prefix.toUpper();
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).toUpper().startsWith(wanted))
            return i;
    prefix.clear();
    return -1;
}

int CountMeasurementFiles(const QString &folder)
{
    // QDir takes an empty path for the current directory, whose files would be counted instead.
    if (folder.isEmpty())
        return 0;
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    // As the scan counts them: every entry but a folder whose name ends in ".tdb", letter case ignored
    // (hidden files and broken links included).
    dir.setNameFilters({QStringLiteral("*.tdb")});
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    return int(dir.entryList().size());
}

bool RescanWhenFilesChanged(TPatientsList &list, const QString &folder)
{
    if (list.UpToDate(folder))
        return false;
    // The patient chosen last stays chosen when the scan still lists the code.
    const QString selected =
        list.SelectedIndex >= 0 && list.SelectedIndex < list.Count() ? list.Strings(list.SelectedIndex) : QString();
    // The scan may move patients to other indexes, so the choice was saved above as a code; after
    // a true result the caller must look up its own indexes again.
    list.ScanFolder(folder);
    if (!selected.isEmpty())
        list.SelectedIndex = list.IndexOf(selected);
    return true;
}

int InitialPatientItem(const QStringList &sortedItems, const TPatientsList &list)
{
    // The list's index cannot be used in sortedItems, which has its own order, so the code's text
    // links the two. 0 is also the answer for an empty sortedItems and does not prove that an item
    // exists.
    if (list.SelectedIndex < 0 || list.SelectedIndex >= list.Count())
        return 0;
    const int i = sortedItems.indexOf(list.Strings(list.SelectedIndex));
    return i < 0 ? 0 : i;
}

// ---- patient data dialog

int EditNumber(const QString &text)
{
    // Blank text, letters and a number too large for int all give 0, which lies outside each birth
    // date range checked below.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

QList<FieldProblem> CheckBirthDate(const QString &day, const QString &month, const QString &year, int currentYear)
{
    QList<FieldProblem> problems;
    const int d = EditNumber(day), m = EditNumber(month), y = EditNumber(year);
    if (d < 1 || d > 31)
        problems.append({PatientField::Day, 505});
    if (m < 1 || m > 12)
        problems.append({PatientField::Month, 506});
    if (y < 1900 || y > currentYear)
        problems.append({PatientField::Year, 507});
    return problems;
}

// The calendar is asked only when each part is in its range, so a wrong part is not reported
// twice. 29.2.2023 passes the ranges and gets 1124 on the day; 29.2.2024 has no problem.
QList<FieldProblem> CheckEnteredBirthDate(const QString &day, const QString &month, const QString &year,
                                          int currentYear)
{
    QList<FieldProblem> problems = CheckBirthDate(day, month, year, currentYear);
    if (problems.isEmpty() && !QDate(EditNumber(year), EditNumber(month), EditNumber(day)).isValid())
        problems.append({PatientField::Day, 1124});
    return problems;
}

bool NewPatientCodeAccepted(const TPatientsList &list, const PatientEntries &e)
{
    const int i = list.IndexOf(e.Code);
    if (i < 0)
        return true;
    const PATIENT_KEY &key = list.PatientKeys(i);
    // The entered name is cut as it would be for the record; otherwise a name too long for the
    // field would never equal its own stored form.
    return FieldText(key.PatientName) == FieldBytes(e.Name, kNameFieldSize) && key.BirthDay.Get() == e.Day &&
           key.BirthMonth == e.Month && key.BirthYear.Get() == e.Year;
}

bool NewMeasurementCodeTaken(const TPatientsList &list, const PatientEntries &e, const StoredPatientIdentity &measured)
{
    const int i = list.IndexOf(e.Code);
    if (i < 0 || NewPatientCodeAccepted(list, e))
        return false;
    const PATIENT_KEY &key = list.PatientKeys(i);
    // A listed patient who matches the identity the measurement came with is no conflict either,
    // even when the entries differ. measured.Name is already in record bytes and needs no
    // conversion.
    return !(FieldText(key.PatientName) == measured.Name && key.BirthDay.Get() == measured.Day &&
             key.BirthMonth == measured.Month && key.BirthYear.Get() == measured.Year);
}

bool EditedCodeNeedsQuestion(const TPatientsList &list, const QString &code, const QString &loadedCode)
{
    // The list finds a code in any letter case: another spelling of the loaded code is the patient herself.
    const int found = list.IndexOf(code);
    // With "N12" loaded and "n12" entered the texts differ but both lead to the same index: no
    // question. When the loaded code is not listed, any listed code asks.
    return code != loadedCode && found >= 0 && found != list.IndexOf(loadedCode);
}

std::optional<PatientEntries> JoinedPatientEntries(TPatientsList &list, const QString &folder,
                                                   const QString &loadedCode, const PatientEntries &entered)
{
    if (entered.Code == loadedCode || folder.isEmpty())
        return std::nullopt;
    // Another program may have changed the folder, so the joined patient is looked up in a fresh
    // list. Indexes the caller took before this call may be stale.
    RescanWhenFilesChanged(list, folder);
    const int joined = list.IndexOf(entered.Code);
    if (joined < 0 || joined == list.IndexOf(loadedCode))
        return std::nullopt;
    const PATIENT_KEY &key = list.PatientKeys(joined);
    PatientEntries e = entered;
    // The listed patient's spelling of the code, name and birth date replace what was entered; no
    // value returned means the entries stand as they are.
    e.Code = list.Strings().at(joined);
    e.Name = cp936::ToUnicode(FieldText(key.PatientName));
    e.Day = key.BirthDay.Get();
    e.Month = key.BirthMonth;
    e.Year = key.BirthYear.Get();
    return e;
}

QString RecentCode(const TPatientsList &list)
{
    // Without this, max_element would return the end of an empty list, which must not be read
    // below.
    if (list.Count() == 0)
        return {};
    const QStringList &codes = list.Strings();
    const auto highest = std::max_element(codes.begin(), codes.end(), [](const QString &a, const QString &b) {
        return ComparePatientCodes(a, b) < 0;
    });
    return CutAtDot(*highest);
}

// ---- field limits

QString FitToField(const QString &text, int maxChars, int maxBytes)
{
    // Whole characters only: a surrogate pair is never split.
    QString out;
    int chars = 0, bytes = 0;
    for (int i = 0; i < text.size() && chars < maxChars;) {
        const int len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, len);
        const int size = int(cp936::FromUnicode(ch).size());
        // Stops before the character that would not fit. With maxBytes 5, three characters of two
        // bytes each reach 2, 4 and then 6, so two are kept.
        if (bytes + size > maxBytes)
            break;
        out += ch;
        bytes += size;
        ++chars;
        i += len;
    }
    return out;
}

QString TypedText(const QString &before, const QString &text, int maxChars, int maxBytes, bool oneLine)
{
    // A character code page 936 cannot hold would come back from the file as '?', a control character
    // would be lost or end the field: refused.
    if (KeepStorableText(before, text, kRecordTextRules | (oneLine ? kOneLineRule : 0u)) != text)
        return before;
    // A text that did not grow is taken even above the limits, so an over-long one can be
    // shortened step by step.
    if (text.size() <= before.size())
        return text;
    // A full field refuses an addition instead of cutting, because the cut is made at the end:
    // with 3 characters allowed, "abc" changed to "aXbc" would become "aXb" and lose the c.
    if (before.size() >= maxChars || cp936::FromUnicode(before).size() >= maxBytes)
        return FitToField(text, maxChars, maxBytes) == text ? text : before;
    return FitToField(text, maxChars, maxBytes);
}

QByteArray FieldBytes(const QString &text, int fieldSize)
{
    return cp936::Cut(cp936::FromUnicode(text), fieldSize - 1);
}

StoredPatientIdentity ReadPatientIdentity(const IZMER_HEADER &h)
{
    // The code is converted to Unicode, but name and comment stay as stored bytes, so the name can
    // be compared with a key's directly.
    StoredPatientIdentity s;
    s.Code = cp936::ToUnicode(FieldText(h.PatientCode));
    s.Name = FieldText(h.PatientName);
    s.Comment = FieldText(h.Comment);
    s.Day = h.BirthDay.Get();
    s.Month = h.BirthMonth;
    s.Year = h.BirthYear.Get();
    return s;
}

// The casts narrow without a check (a month of 260 would be stored as 4), so the date must have
// been checked before. The header's comment is left as it is.
void WritePatientIdentity(IZMER_HEADER &h, const PatientEntries &e)
{
    SetFieldText(h.PatientName, FieldBytes(e.Name, kNameFieldSize));
    SetFieldText(h.PatientCode, FieldBytes(e.Code, kCodeFieldSize));
    h.BirthDay = uint16_t(e.Day);
    h.BirthMonth = uint8_t(e.Month);
    h.BirthYear = int32_t(e.Year);
}

void WritePatientIdentity(IZMER_HEADER &h, const PatientEntries &e, const QString &comment)
{
    WritePatientIdentity(h, e);
    SetFieldText(h.Comment, FieldBytes(comment, kCommentFieldSize));
}

// ---- key filters

namespace {
bool NumberCodeKeyAllowed(const QString &current, QChar c)
{
    // isDigit also accepts the digits of other scripts; the bound keeps the code to 0 to 9.
    if (c.isDigit() && c.unicode() < 128)
        return true;
    if (c == QChar(8))
        return true;
    if (c == QLatin1Char('.'))
        return !current.isEmpty() && !current.contains(QLatin1Char('.'));
    return false;
}
} // namespace

bool PatientCodeKeyAllowed(const QString &current, QChar c)
{
    // The rule sees the text but not the cursor, so N is taken only into an empty field.
    if (c == QLatin1Char('N'))
        return current.isEmpty();
    return NumberCodeKeyAllowed(current, c);
}

QString TypedPatientCode(const QString &text, int pos, const QString &typed, int *caret)
{
    return TypedCode(text, pos, typed, PatientCodeKeyAllowed, std::numeric_limits<int>::max(), caret);
}

// Each character is judged on the text grown so far. "3.4.5" put at the end of "12" gives
// "123.45", the second dot being refused; with maxChars 5 the last character goes, leaving "123.4"
// and the caret at 5.
QString TypedCode(const QString &text, int pos, const QString &typed, CodeKeyRule rule, int maxChars, int *caret)
{
    QString out = text;
    const int start = std::clamp(pos, 0, int(out.size()));
    int at = start;
    for (const QChar c : typed) {
        // The rules let backspace through as a key; isPrint keeps it from being inserted as a
        // character.
        if (!c.isPrint() || !rule(out, c))
            continue;
        out.insert(at++, c);
    }
    // What the field has no room for goes from the end of what was put in; the text around it stays.
    const int over = int(out.size()) - std::max(maxChars, int(text.size()));
    // A text already longer than maxChars keeps its own characters; only what was put in is
    // removed.
    if (over > 0) {
        const int cut = std::min(over, at - start);
        out.remove(at - cut, cut);
        at -= cut;
    }
    // A caret still at the start tells LimitCodeToTyping that nothing was taken.
    if (caret)
        *caret = at;
    return out;
}

bool SearchCodeKeyAllowed(const QString &current, QChar c)
{
    return NumberCodeKeyAllowed(current, c);
}

// ---- patient search

FieldProblem CheckSearchDate(const SearchCriteria &c, int currentYear)
{
    if (!c.Day.isEmpty()) {
        const int d = EditNumber(c.Day);
        if (d < 1 || d > 31)
            return {PatientField::Day, 416};
    }
    if (!c.Month.isEmpty()) {
        const int m = EditNumber(c.Month);
        if (m < 1 || m > 12)
            return {PatientField::Month, 417};
    }
    if (!c.Year.isEmpty() && EditNumber(c.Year) > currentYear)
        return {PatientField::Year, 418};
    // The 0 means no problem; the field named with it has no meaning then.
    return {PatientField::Code, 0};
}

QString PatientItemText(const PATIENT_KEY &key)
{
    return cp936::ToUnicode(FieldText(key.PatientName)) + QStringLiteral(" (") + PatientKeyCode(key) +
           QLatin1Char(')');
}

namespace {
bool DateMatches(uint32_t stamp, const SearchCriteria &c)
{
    const SYSTEMTIME t = StampToSystemTime(stamp);
    return (c.Day.isEmpty() || EditNumber(c.Day) == t.wDay) && (c.Month.isEmpty() || EditNumber(c.Month) == t.wMonth) &&
           (c.Year.isEmpty() || EditNumber(c.Year) == t.wYear);
}
} // namespace

bool PatientMatches(const PATIENT_KEY &key, const std::vector<uint32_t> &stamps, const SearchCriteria &c)
{
    if (!c.Code.isEmpty() && !PatientKeyCode(key).contains(c.Code, Qt::CaseSensitive))
        return false;
    if (!c.Name.isEmpty() &&
        !cp936::ToUnicode(FieldText(key.PatientName)).contains(c.Name, Qt::CaseSensitive))
        return false;
    // One measurement must match all the given parts: stamps of 5 March and 7 April do not answer
    // day 5, month 4. A patient without stamps fails any date search.
    if (!c.Day.isEmpty() || !c.Month.isEmpty() || !c.Year.isEmpty())
        return std::any_of(stamps.begin(), stamps.end(), [&c](uint32_t stamp) { return DateMatches(stamp, c); });
    return true;
}

QList<SearchItem> SearchPatients(const TPatientsList &list, const SearchCriteria &c)
{
    QList<SearchItem> items;
    const bool all = c.Empty();
    for (int i = 0; i < list.Count(); ++i) {
        const PATIENT_KEY &key = list.PatientKeys(i);
        if (!all && !PatientMatches(key, list.MeasurementStamps(i), c))
            continue;
        SearchItem item{PatientItemText(key), list.Strings(i), i};
        // In a search, patients shown with the same text appear once, as the first in the list;
        // without criteria each entry is shown.
        if (!all && std::any_of(items.begin(), items.end(), [&](const SearchItem &o) { return o.Text == item.Text; }))
            continue;
        items.append(item);
    }
    return items;
}

// ---- archive

QString NewMonthFolderName(const QDate &today)
{
    // March 2024 gives "03_2024", so sorting these names as text does not put them in order of
    // time.
    return today.toString(QStringLiteral("MM_yyyy"));
}
