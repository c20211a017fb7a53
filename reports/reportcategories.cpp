/*
 * Sorts measurements into four category lists, keeping one line per patient and one key per
 * measurement file in each. CategoryLineOf takes an archive line apart and builds the patient
 * line; AddToReportLists then moves line and key between the lists by precedence, through the
 * private add and remove methods. Lines and keys both stay in LineBefore order, and the lookups by
 * halving depend on it, so an entry must be inserted at its place and not appended. The Focal mark
 * set on an archive record outlives ClearReportLists.
 */
#include "reports/reportcategories.h"

#include "reports/archivelist.h"
#include "settings/texthelpers.h"

#include <algorithm>

namespace {
// The order of a sorted list: letter case ignored first, then kept as a tie-break.
bool LineBefore(const QString &a, const QString &b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

bool CaseBefore(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

// The lists are kept sorted by LineBefore, so the texts that are equal without regard to case stand
// together: the first of them is found by halving.
int LineIndex(const std::vector<TCategoryLine> &lines, const QString &text)
{
    // CaseBefore can search a list ordered by LineBefore because it compares by the first of the
    // same two criteria.
    const auto at = std::lower_bound(lines.begin(), lines.end(), text,
                                     [](const TCategoryLine &l, const QString &t) { return CaseBefore(l.Text, t); });
    return at != lines.end() && QString::compare(at->Text, text, Qt::CaseInsensitive) == 0 ? int(at - lines.begin())
                                                                                           : -1;
}

int KeyIndex(const QStringList &keys, const QString &key)
{
    const auto at = std::lower_bound(keys.begin(), keys.end(), key, CaseBefore);
    return at != keys.end() && QString::compare(*at, key, Qt::CaseInsensitive) == 0 ? int(at - keys.begin()) : -1;
}
} // namespace

// "A12.3 Li Ming (x.dat)" gives the code "A12.3", the name "Li Ming" and the file name "x.dat".
// The last " (" counts, so a name may hold parentheses of its own. Code and name are taken from
// the text only when both are empty; one of them alone keeps the other from being filled in.
TReportLine ParseArchiveLine(const TReportLine &line)
{
    TReportLine r = line;
    const QString &t = line.Text;
    const int blank = t.indexOf(QLatin1Char(' '));
    const int open = t.lastIndexOf(QLatin1String(" ("));
    if (r.FileName.isEmpty() && open >= 0 && t.endsWith(QLatin1Char(')')))
        r.FileName = t.mid(open + 2, t.size() - open - 3);
    if (r.Code.isEmpty() && r.Name.isEmpty()) {
        // A text without a blank is all code, and the name stays empty.
        if (blank < 0) {
            r.Code = t;
        } else {
            r.Code = t.left(blank);
            const int nameEnd = open >= blank ? open : int(t.size());
            // In "A12 (x.dat)" the first blank is also the one before the parenthesis, which makes
            // the length -1. mid() would read that as "up to the end", so it is raised to 0 and
            // the name stays empty.
            r.Name = t.mid(blank + 1, std::max(0, nameEnd - blank - 1));
        }
    }
    return r;
}

// The codes "A12.1" and "A12.2" with the same name give the same text, so several measurements of
// a patient share one line.
TCategoryLine CategoryLineOf(const TReportLine &line)
{
    const TReportLine parsed = ParseArchiveLine(line);
    TCategoryLine c;
    c.Code = CutAtDot(parsed.Code);
    c.Name = parsed.Name;
    c.Text = c.Code + QLatin1Char(' ') + c.Name;
    return c;
}

int CategoryTitleId(int category)
{
    static constexpr int ids[kReportCategoryCount] = {171, 1822, 25141, 25142};
    // A number out of range takes the nearest title: -1 gives 171, 7 gives 25142.
    return ids[std::clamp(category, 0, kReportCategoryCount - 1)];
}

bool TReportCategories::AddLine(int category, const TCategoryLine &line)
{
    auto &lines = FLines[size_t(category)];
    // A text that differs only in letter case counts as present, so the spelling added first
    // stays.
    if (LineIndex(lines, line.Text) >= 0)
        return false;
    const auto at = std::lower_bound(lines.begin(), lines.end(), line.Text,
                                     [](const TCategoryLine &l, const QString &t) { return LineBefore(l.Text, t); });
    lines.insert(at, line);
    return true;
}

void TReportCategories::RemoveLine(int category, const QString &text)
{
    auto &lines = FLines[size_t(category)];
    const int i = LineIndex(lines, text);
    if (i >= 0)
        lines.erase(lines.begin() + i);
}

void TReportCategories::AddKey(int category, const QString &key)
{
    QStringList &keys = FKeys[size_t(category)];
    if (KeyIndex(keys, key) >= 0)
        return;
    keys.insert(int(std::lower_bound(keys.begin(), keys.end(), key, LineBefore) - keys.begin()), key);
}

void TReportCategories::RemoveKey(int category, const QString &key)
{
    QStringList &keys = FKeys[size_t(category)];
    const int i = KeyIndex(keys, key);
    if (i >= 0)
        keys.removeAt(i);
}

bool TReportCategories::HoldsLine(int category, const QString &text) const
{
    return LineIndex(FLines.at(size_t(category)), text) >= 0;
}

// The outcome does not depend on the order of calls: a patient sorted in as risk, then violation,
// then Norm ends in the violation list. Only the key of the given measurement moves; keys of the
// patient's other measurements stay where they are.
void TReportCategories::AddToReportLists(const TReportLine &reportLine, int category)
{
    const TCategoryLine line = CategoryLineOf(reportLine);
    const QString key = ParseArchiveLine(reportLine).FileName;
    switch (category) {
    case kCategoryNorm:
        // A patient in another list keeps that list's page only.
        if (HoldsLine(kCategoryFocal, line.Text) || HoldsLine(kCategoryRisk, line.Text) ||
            HoldsLine(kCategoryViolation, line.Text))
            break;
        AddLine(kCategoryNorm, line);
        AddKey(kCategoryNorm, key);
        break;
    case kCategoryFocal:
        RemoveLine(kCategoryNorm, line.Text);
        RemoveKey(kCategoryNorm, key);
        AddLine(kCategoryFocal, line);
        AddKey(kCategoryFocal, key);
        RemoveLine(kCategoryRisk, line.Text);
        RemoveKey(kCategoryRisk, key);
        RemoveLine(kCategoryViolation, line.Text);
        RemoveKey(kCategoryViolation, key);
        // The page later reads this mark from the record to name the changed side. Without an
        // archive, or without a record for the key, only the lists change.
        if (FArchive)
            if (OTCHET_DATA *rec = FArchive->Find(key))
                rec->Focal = 1;
        break;
    case kCategoryViolation:
        RemoveLine(kCategoryNorm, line.Text);
        RemoveKey(kCategoryNorm, key);
        // For a focal patient the measurement's key leaves Norm and enters no other list.
        if (!HoldsLine(kCategoryFocal, line.Text)) {
            AddLine(kCategoryViolation, line);
            AddKey(kCategoryViolation, key);
            RemoveLine(kCategoryRisk, line.Text);
            RemoveKey(kCategoryRisk, key);
        }
        break;
    case kCategoryRisk:
        RemoveLine(kCategoryNorm, line.Text);
        RemoveKey(kCategoryNorm, key);
        if (!HoldsLine(kCategoryFocal, line.Text) && !HoldsLine(kCategoryViolation, line.Text)) {
            AddLine(kCategoryRisk, line);
            AddKey(kCategoryRisk, key);
        }
        break;
    default:
        break;
    }
}

void TReportCategories::ClearReportLists()
{
    for (auto &lines : FLines)
        lines.clear();
    for (QStringList &keys : FKeys)
        keys.clear();
}

bool TReportCategories::HasLines() const
{
    return std::any_of(FLines.begin(), FLines.end(), [](const auto &l) { return !l.empty(); });
}

QStringList TReportCategories::LineTexts(int category) const
{
    QStringList texts;
    for (const TCategoryLine &l : Lines(category))
        texts << l.Text;
    return texts;
}
