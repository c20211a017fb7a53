/*
 * Builds the screening list of an archive folder and the texts shown for it. ScanArchive reads
 * each file into a heap record in Entries, then PairArchiveEntries writes the Divergence that the
 * filter and the hint later read. FilterArchiveList leaves the entries as they are and returns
 * lines with raw pointers to their records, so those lines, like a result of Find, are valid only
 * until the next ScanArchive or ClearRecords. The criteria must be set before filtering; changing
 * them needs no new scan.
 */
#include "reports/archivelist.h"

#include "measurement/recorddates.h"
#include "measurement/statisticsreadout.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <QHash>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <string>

// A mean of 0.30 gives 0.80, 0.50 gives 0.95 and 0.70 gives 1.0.
double FloatingIndexThreshold(float m)
{
    if (m < 0.46)
        return double(m + 0.5f);
    if (m < 0.60)
        return 0.95;
    return double(1.00f);
}

namespace {
// Compares year, then month, then day: 2020-12-31 is before 2021-01-01 although its month is
// larger. Equal dates give false here and in DateAfter, so both end days of a range belong to it.
bool DateBefore(int y, int m, int d, const int other[3])
{
    if (y != other[0])
        return y < other[0];
    if (m != other[1])
        return m < other[1];
    return d < other[2];
}

bool DateAfter(int y, int m, int d, const int other[3])
{
    if (y != other[0])
        return y > other[0];
    if (m != other[1])
        return m > other[1];
    return d > other[2];
}
} // namespace

// The criteria are joined by "and", and the first one that fails decides. ImageType has no switch
// of its own; 0 turns it off. With the divergence criterion on, a record without a divergence
// value fails whatever the threshold is.
bool PassesCriteria(const OTCHET_DATA &rec, const ReportCriteria &k)
{
    // 1. Date, by whole days.
    if (k.UseDate &&
        (DateBefore(rec.MeasurementYear, rec.MeasurementMonth, rec.MeasurementDay, k.DateFrom) ||
         DateAfter(rec.MeasurementYear, rec.MeasurementMonth, rec.MeasurementDay, k.DateTo)))
        return false;
    // 2. Conductivity index in the chosen zone.
    if (k.UseIndex) {
        // The clamp keeps a zone number outside the range from indexing past the arrays.
        const size_t z = size_t(std::clamp(k.Localisation, 0, kZoneCount - 1));
        if (k.FloatingThreshold) {
            const float v = rec.Layer2ZoneMax[z];
            // The floating threshold must be exceeded, while the fixed one below may also be
            // equalled. With a mean of 0.30 the zone maximum has to be above 0.80. The negated
            // form also rejects a NaN.
            if (!(double(v) > FloatingIndexThreshold(rec.Layer2Mean)))
                return false;
        } else if (!(rec.ZoneRange[z].Max >= k.IndexUpperValue)) {
            return false;
        }
    }
    // 3. Age scale: each checked box is a condition on its flag; with both checked either flag will do.
    if (k.UseAgeScale) {
        // With neither box checked, no record is rejected here.
        if (k.WantAboveP95 && k.WantBelowP5) {
            if (!rec.AboveP95 && !rec.BelowP5)
                return false;
        } else if ((k.WantBelowP5 && !rec.BelowP5) || (k.WantAboveP95 && !rec.AboveP95)) {
            return false;
        }
    }
    // 4. Image type.
    const bool segment = rec.Segment >= 1 && rec.Segment <= 4;
    if ((k.ImageType == 1 && segment) || (k.ImageType == 2 && !segment))
        return false;
    // 5. Left/right divergence.
    if (k.UseDivergence && (rec.Divergence < k.DivergenceThreshold || rec.Divergence == kNoDivergence))
        return false;
    // 6. Age range.
    if (k.UseAgeRange && (rec.Age > k.AgeTo || rec.Age < k.AgeFrom))
        return false;
    return true;
}

QString ArchiveLine(const OTCHET_DATA &rec, const QString &fileName)
{
    return rec.Code() + QLatin1Char(' ') + rec.Name() + QLatin1String(" (") + fileName + QLatin1Char(')');
}

// Codes "AB7.1" and "ab7.2" both become "ab7" and count as one patient.
int DistinctPatientCount(const QStringList &codes)
{
    QSet<QString> seen;
    for (const QString &code : codes)
        seen.insert(CutAtDot(code).toCaseFolded());
    return int(seen.size());
}

// Works in two passes: records are grouped by a key, then each is compared with the others of its
// group. A record that finds no partner keeps the Divergence it came with.
void PairArchiveEntries(std::vector<ArchiveEntry> &entries)
{
    // Images of one examination share code, name, day and image type.
    QHash<QByteArray, QList<int>> groups;
    for (int i = 0; i < int(entries.size()); ++i) {
        const OTCHET_DATA &r = *entries[size_t(i)].Record;
        if (r.Side != 1 && r.Side != 2)
            continue;
        // The length is bounded by the field's size because a full field may have no terminator.
        // The zero byte after each text keeps "AB" + "C" apart from "A" + "BC".
        QByteArray key(r.PatientCode, int(strnlen(r.PatientCode, sizeof r.PatientCode)));
        key.append('\0');
        key.append(r.PatientName, int(strnlen(r.PatientName, sizeof r.PatientName)));
        key.append('\0');
        key.append(QByteArray::number(r.MeasurementYear) + '-' + QByteArray::number(r.MeasurementMonth) + '-' +
                   QByteArray::number(r.MeasurementDay) + '/' + QByteArray::number(r.Segment));
        groups[key].append(i);
    }
    for (const QList<int> &group : std::as_const(groups))
        for (int i : group) {
            OTCHET_DATA &a = *entries[size_t(i)].Record;
            for (int j : group) {
                const OTCHET_DATA &b = *entries[size_t(j)].Record;
                // Only sides 1 and 2 are in a group, so a sum of 3 means opposite sides. In a
                // group with sides 1, 1, 2 the first two both take their value from the third, and
                // the third ends with the value against the second.
                if (j != i && a.Side + b.Side == 3)
                    a.Divergence = float(HistDiscrepancy(a.Layer2Histogram, b.Layer2Histogram));
            }
        }
}

namespace {
bool IsTdbName(const char *name)
{
    // The length is tested first so that the pointer to the last four characters never starts
    // before the name.
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".tdb") == 0;
}

// The ".tdb" names of a folder in byte order; none when it cannot be opened.
std::vector<std::string> TdbNames(const QString &folder)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(FileNameBytes(folder).constData());
    if (!dir)
        return names;
    while (const dirent *e = ::readdir(dir))
        if (e->d_type != DT_DIR && IsTdbName(e->d_name))
            names.emplace_back(e->d_name);
    ::closedir(dir);
    // readdir gives no fixed order. Sorting makes the list, and the partner that
    // PairArchiveEntries meets last, the same on every scan.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

void TOtchetPatientsList::ScanArchive(const QString &folder,
                                      const std::function<void(qsizetype done, qsizetype total)> &progress)
{
    ArchiveFolder = folder;
    // Clearing comes before the test for an empty folder name, so that case also leaves an empty
    // list.
    ClearRecords();
    if (folder.isEmpty())
        return;
    QByteArray prefix = FileNameBytes(folder);
    if (!prefix.endsWith('/'))
        prefix.append('/');
    QStringList codes;
    const auto names = TdbNames(folder);
    qsizetype done = 0;
    for (const std::string &name : names) {
        // Called before the file is read, with the number already handled: three files report 0, 1
        // and 2 of 3.
        if (progress)
            progress(done++, qsizetype(names.size()));
        auto record = std::make_unique<OTCHET_DATA>();
        const QString path = FileNameFromBytes(prefix + QByteArray(name.data(), qsizetype(name.size())));
        if (!ReadOtchetData(*record, path))
            continue; // reported once; an unreadable measurement is never listed
        codes << record->Code();
        Entries.push_back({FileNameFromBytes(QByteArray(name.data(), qsizetype(name.size()))), std::move(record)});
    }
    // Pairing waits until all files are read, since a partner may come later in name order.
    PairArchiveEntries(Entries);
    PatientCount = DistinctPatientCount(codes);
}

FilterResult TOtchetPatientsList::FilterArchiveList() const
{
    FilterResult result;
    QStringList codes;
    QSet<QString> texts;
    for (const ArchiveEntry &e : Entries) {
        if (!PassesCriteria(*e.Record, Criteria))
            continue;
        // Counted before the check for a repeated text, so the count can be higher than the number
        // of lines.
        ++result.MeasurementCount;
        codes << e.Record->Code();
        const QString text = ArchiveLine(*e.Record, e.FileName);
        if (texts.contains(text))
            continue;
        texts.insert(text);
        result.Lines.push_back({text, e.FileName, e.Record.get()});
    }
    // Texts that differ only in letter case are ordered by a second, exact comparison, which keeps
    // their order fixed.
    std::stable_sort(result.Lines.begin(), result.Lines.end(), [](const ArchiveListLine &a, const ArchiveListLine &b) {
        const int c = a.Text.compare(b.Text, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Text < b.Text;
    });
    result.PatientCount = DistinctPatientCount(codes);
    return result;
}

OTCHET_DATA *TOtchetPatientsList::Find(const QString &fileName) const
{
    for (const ArchiveEntry &e : Entries)
        if (e.FileName == fileName)
            return e.Record.get();
    return nullptr;
}

void TOtchetPatientsList::ClearRecords()
{
    Entries.clear();
    PatientCount = 0;
}

QLocale &ArchiveDateLocale()
{
    static QLocale locale = QLocale::system();
    return locale;
}

// Scans the number by hand and converts only that part: "-1.5e3 mm" gives -1500.
std::optional<float> ScanFloatText(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // The longest prefix that is a decimal number, '.' as its point whatever the locale.
    const char *q = p;
    bool digits = false;
    while (q < end && std::isdigit(uchar(*q))) {
        ++q;
        digits = true;
    }
    if (q < end && *q == '.') {
        ++q;
        while (q < end && std::isdigit(uchar(*q))) {
            ++q;
            digits = true;
        }
    }
    // ".5" has a digit and goes on, while "." or a lone sign ends here.
    if (!digits)
        return std::nullopt;
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char *e = q + 1;
        if (e < end && (*e == '+' || *e == '-'))
            ++e;
        // The exponent is taken only when digits follow it; "2e+" is read as 2.
        if (e < end && std::isdigit(uchar(*e))) {
            while (e < end && std::isdigit(uchar(*e)))
                ++e;
            q = e;
        }
    }
    bool ok = false;
    const double v = QLocale::c().toDouble(QByteArray(p, qsizetype(q - p)), &ok);
    if (!ok)
        return std::nullopt;
    return float(negative ? -v : v);
}

// The whole text must be an integer: "12.5", "12a" and a number too large for int all give 0.
int IntegerOfText(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

QString ArchiveHintText(const OTCHET_DATA &rec)
{
    auto label = [](int id) { return LoadText(id) + QStringLiteral(": "); };
    QStringList lines;
    lines << label(169) + rec.Code();
    lines << label(401) + rec.Name();
    lines << label(1102) + QString::number(rec.Age);
    const QDate date = RecordCalendarDate(rec.MeasurementYear, rec.MeasurementMonth, rec.MeasurementDay);
    lines << label(161) + ArchiveDateLocale().toString(date, QLocale::ShortFormat);
    QString side;
    if (rec.Side == 1)
        side = LoadText(205);
    else if (rec.Side == 2)
        side = LoadText(206);
    lines << label(204) + side;
    // Segments 1 to 4 use texts 208 to 211; other values leave the entry blank.
    lines << label(207) + (rec.Segment >= 1 && rec.Segment <= 4 ? LoadText(207 + rec.Segment) : QString());
    lines << label(3102) + MaxText(double(rec.ZoneRange[0].Max));
    QString scale = FormatNumberedText(QStringLiteral("%1.2f "), {double(rec.Layer2Mean)});
    if (rec.AboveP95)
        scale += LoadText(3104);
    else if (rec.BelowP5)
        scale += LoadText(3105);
    lines << label(3103) + scale;
    // The divergence is kept as a fraction and shown as a percentage: 0.4 becomes "40.0 %".
    lines << label(1817) + (rec.Divergence != kNoDivergence
                                 ? FormatNumberedText(QStringLiteral("%2.1f %%"), {double(rec.Divergence) * 100.0})
                                 : QString());
    return lines.join(QLatin1Char('\n'));
}
