/*
 * Finds the record a page shows for a patient line and the other breast's image beside it. The
 * constructor passes once over the archive and once over each category's keys, filling hash tables
 * that Choose only reads. They hold key positions and pointers to the archive's records, and
 * position order decides between several candidates.
 */
#include "reports/pagerecords.h"

#include "reports/archivelist.h"
#include "settings/texthelpers.h"

#include <algorithm>
#include <cstring>

QByteArray TPageRecordIndex::ExaminationKey(const OTCHET_DATA &rec, int side)
{
    // Code and name end at their NUL (or their field's end), so the NUL between them parts them.
    QByteArray key(rec.PatientCode, qsizetype(strnlen(rec.PatientCode, sizeof rec.PatientCode)));
    key.append('\0');
    key.append(rec.PatientName, qsizetype(strnlen(rec.PatientName, sizeof rec.PatientName)));
    key.append('\0');
    const int32_t day[3] = {rec.MeasurementYear, rec.MeasurementMonth, rec.MeasurementDay};
    key.append(reinterpret_cast<const char *>(day), sizeof day);
    // The side comes from the argument, not the record, so Choose can build the other breast's key
    // from the same record.
    key.append(char(side));
    return key;
}

namespace {
bool IsFrontal(const OTCHET_DATA &rec) { return (rec.Side == 1 || rec.Side == 2) && rec.Segment == 0; }
} // namespace

TPageRecordIndex::TPageRecordIndex(const TReportCategories &categories, const TOtchetPatientsList *archive)
{
    if (!archive)
        return;
    QHash<QString, const OTCHET_DATA *> byFile;
    byFile.reserve(qsizetype(archive->Entries.size()));
    for (const ArchiveEntry &e : archive->Entries) {
        if (!byFile.contains(e.FileName)) // the first entry of a name
            byFile.insert(e.FileName, e.Record.get());
        if (IsFrontal(*e.Record))
            FLastFrontal.insert(ExaminationKey(*e.Record, e.Record->Side), e.Record.get());
    }
    for (int c = 0; c < kReportCategoryCount; ++c) {
        Category &cat = FCategories[size_t(c)];
        const QStringList &keys = categories.CategoryKeys(c);
        cat.Records.reserve(size_t(keys.size()));
        for (int i = 0; i < keys.size(); ++i) {
            const OTCHET_DATA *rec = byFile.value(keys[i], nullptr);
            // Null is stored too, so that positions in Records stay equal to those in the
            // category's keys.
            cat.Records.push_back(rec);
            if (!rec)
                continue;
            // Keys are visited in ascending position, so the last one wins here and the Frontal
            // lists grow sorted, as lower_bound in Choose needs.
            cat.Newest.insert({rec->Name(), CutAtDot(rec->Code())}, i);
            if (IsFrontal(*rec))
                cat.Frontal[ExaminationKey(*rec, rec->Side)].push_back(i);
        }
    }
}

TPageRecords TPageRecordIndex::Choose(const TCategoryLine &line, int category) const
{
    TPageRecords found;
    if (category < 0 || category >= kReportCategoryCount)
        return found;
    const Category &cat = FCategories[size_t(category)];
    const auto newest = cat.Newest.constFind({line.Name, line.Code});
    if (newest == cat.Newest.cend())
        return found;
    const int at = *newest;
    found.Record = cat.Records[size_t(at)];
    if (!IsFrontal(*found.Record))
        return found;
    const QByteArray other = ExaminationKey(*found.Record, found.Record->Side == 1 ? 2 : 1);
    if (const auto keys = cat.Frontal.constFind(other); keys != cat.Frontal.cend()) {
        // The nearest key before the record's.
        const auto after = std::lower_bound(keys->begin(), keys->end(), at);
        // With keys at 2, 5 and 9 and the record at 7, lower_bound stops at 9 and 5 is taken; with
        // the record at 1 nothing lies before it.
        if (after != keys->begin()) {
            found.Partner = cat.Records[size_t(*std::prev(after))];
            return found;
        }
    }
    // This partner may lie outside the category, and is null when the archive has none.
    found.Partner = FLastFrontal.value(other, nullptr);
    return found;
}
