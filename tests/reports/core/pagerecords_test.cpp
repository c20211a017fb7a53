// The measurement a report page shows for a patient line and the other breast's image beside it: hand-made
// archives whose choices are written out, and generated archives on which the lookup tables must choose
// exactly what the plain walk over the keys and the archive (kept below as the reference) chooses.
#include "reports/pagerecords.h"

#include "reports/archivelist.h"
#include "reports/reportcategories.h"
#include "settings/texthelpers.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cstring>
#include <random>

namespace {

// ---- the reference: the walk the report pages made before the tables, kept as it was

const OTCHET_DATA *WalkFind(const TOtchetPatientsList &archive, const QString &fileName)
{
    for (const ArchiveEntry &e : archive.Entries)
        if (e.FileName == fileName)
            return e.Record.get();
    return nullptr;
}

bool WalkSameExamination(const OTCHET_DATA &a, const OTCHET_DATA &b)
{
    return std::strncmp(a.PatientCode, b.PatientCode, sizeof a.PatientCode) == 0 &&
           std::strncmp(a.PatientName, b.PatientName, sizeof a.PatientName) == 0 &&
           a.MeasurementYear == b.MeasurementYear && a.MeasurementMonth == b.MeasurementMonth &&
           a.MeasurementDay == b.MeasurementDay;
}

TPageRecords WalkChoose(const TCategoryLine &line, int category, const TReportCategories &categories,
                        const TOtchetPatientsList *archive)
{
    TPageRecords found;
    if (!archive || category < 0 || category >= kReportCategoryCount)
        return found;
    const QStringList &keys = categories.CategoryKeys(category);
    const OTCHET_DATA *rec = nullptr;
    int at = int(keys.size()) - 1;
    for (; at >= 0; --at) {
        const OTCHET_DATA *r = WalkFind(*archive, keys[at]);
        if (r && r->Name() == line.Name && CutAtDot(r->Code()) == line.Code) {
            rec = r;
            break;
        }
    }
    if (!rec)
        return found;
    found.Record = rec;
    if ((rec->Side == 1 || rec->Side == 2) && rec->Segment == 0) {
        const uint8_t other = rec->Side == 1 ? 2 : 1;
        auto partner = [&](const OTCHET_DATA *r) {
            return r && r->Side == other && r->Segment == 0 && WalkSameExamination(*r, *rec);
        };
        for (int i = at - 1; i >= 0 && !found.Partner; --i)
            if (const OTCHET_DATA *r = WalkFind(*archive, keys[i]); partner(r))
                found.Partner = r;
        for (auto e = archive->Entries.rbegin(); e != archive->Entries.rend() && !found.Partner; ++e)
            if (partner(e->Record.get()))
                found.Partner = e->Record.get();
    }
    return found;
}

// ---- archives in memory

struct Rec {
    const char *File;
    const char *Code;
    const char *Name;
    int Day; // of December 2014
    uint8_t Side;
    uint8_t Segment = 0;
};

OTCHET_DATA *AddRecord(TOtchetPatientsList &archive, const QString &file, const QByteArray &code,
                       const QByteArray &name, int y, int m, int d, uint8_t side, uint8_t segment)
{
    auto r = std::make_unique<OTCHET_DATA>();
    std::strncpy(r->PatientCode, code.constData(), sizeof r->PatientCode - 1);
    std::strncpy(r->PatientName, name.constData(), sizeof r->PatientName - 1);
    r->MeasurementYear = y;
    r->MeasurementMonth = m;
    r->MeasurementDay = d;
    r->Side = side;
    r->Segment = segment;
    OTCHET_DATA *raw = r.get();
    archive.Entries.push_back({file, std::move(r)});
    return raw;
}

// The archive form's line of a measurement as it goes into the categories.
TReportLine LineOf(const QString &code, const QString &name, const QString &file)
{
    return {code + u' ' + name + QStringLiteral(" (") + file + u')', code, name, file};
}

std::string FileOf(const TOtchetPatientsList &archive, const OTCHET_DATA *rec)
{
    if (!rec)
        return "none";
    for (const ArchiveEntry &e : archive.Entries)
        if (e.Record.get() == rec)
            return e.FileName.toStdString();
    return "not in the archive";
}

} // namespace

// One archive; each row puts some of its measurements into Norm and names the page's record and partner.
TEST(PageRecords, HandMadeChoices)
{
    const Rec recs[] = {
        {"09.tdb", "A1.1", "Anna", 3, 1},
        {"10.tdb", "A1.1", "Anna", 3, 1},
        {"11.tdb", "A1.1", "Anna", 3, 2},
        {"12.tdb", "A1.1", "Anna", 3, 2},    // a second right image of the day
        {"13.tdb", "A1.2", "Anna", 3, 2},    // the same cut code, another code: another examination
        {"14.tdb", "A1.1", "Anna", 4, 1},    // the next day
        {"15.tdb", "S1", "Seg", 3, 0, 3},    // a segment image
        {"16.tdb", "B2", "Bo", 3, 1, 2},     // a side with a segment: no frontal image
        {"17.tdb", "B2", "Bo", 3, 2},
        {"18.tdb", "C3", "Cy", 3, 2},
        {"19.tdb", "C3", "CY", 3, 1},        // the other breast under another spelling of the name
    };
    TOtchetPatientsList archive;
    for (const Rec &r : recs)
        AddRecord(archive, r.File, r.Code, r.Name, 2014, 12, r.Day, r.Side, r.Segment);

    struct Row {
        QStringList Keys; // files put into Norm, each with its own code and name
        const char *Code, *Name; // the page's line
        const char *Record, *Partner;
    };
    const Row rows[] = {
        // Found in the archive: the last right image of the day.
        {{"10.tdb"}, "A1", "Anna", "10.tdb", "12.tdb"},
        // The newest key; the other side among the keys before it.
        {{"09.tdb", "11.tdb"}, "A1", "Anna", "11.tdb", "09.tdb"},
        // The nearest such key before the record's.
        {{"09.tdb", "10.tdb", "12.tdb"}, "A1", "Anna", "12.tdb", "10.tdb"},
        // Two right images in the list: the archive's last left one.
        {{"11.tdb", "12.tdb"}, "A1", "Anna", "12.tdb", "10.tdb"},
        // The newest has another full code: no image of its examination on the left.
        {{"10.tdb", "13.tdb"}, "A1", "Anna", "13.tdb", "none"},
        {{"10.tdb", "14.tdb"}, "A1", "Anna", "14.tdb", "none"},
        // Keys of other patients and keys without a file do not count.
        {{"10.tdb", "17.tdb", "99.tdb"}, "A1", "Anna", "10.tdb", "12.tdb"},
        {{"15.tdb"}, "S1", "Seg", "15.tdb", "none"},
        {{"16.tdb"}, "B2", "Bo", "16.tdb", "none"},
        {{"17.tdb"}, "B2", "Bo", "17.tdb", "none"},
        // The name is compared as it is written.
        {{"10.tdb"}, "A1", "ANNA", "none", "none"},
        {{"18.tdb"}, "C3", "Cy", "18.tdb", "none"},
        {{"99.tdb"}, "A1", "Anna", "none", "none"},
    };
    for (const Row &row : rows) {
        TReportCategories categories(&archive);
        for (const QString &key : row.Keys) {
            const OTCHET_DATA *r = WalkFind(archive, key);
            categories.AddToReportLists(r ? LineOf(r->Code(), r->Name(), key) : LineOf("Z9", "Gone", key),
                                        kCategoryNorm);
        }
        const TCategoryLine line{QString(row.Code) + u' ' + row.Name, row.Code, row.Name};
        const TPageRecords chosen = TPageRecordIndex(categories, &archive).Choose(line, kCategoryNorm);
        const QString name = row.Keys.join(u',') + " " + line.Text;
        EXPECT_EQ(FileOf(archive, chosen.Record), row.Record) << name.toStdString();
        EXPECT_EQ(FileOf(archive, chosen.Partner), row.Partner) << name.toStdString();
        // The same line asked in a list that does not hold its keys, or in none.
        EXPECT_EQ(TPageRecordIndex(categories, &archive).Choose(line, kCategoryFocal).Record, nullptr);
        EXPECT_EQ(TPageRecordIndex(categories, &archive).Choose(line, 7).Record, nullptr);
        EXPECT_EQ(TPageRecordIndex(categories, nullptr).Choose(line, kCategoryNorm).Record, nullptr);
    }
}

// Generated archives: several examinations per patient, both sides, segment images, codes with '.',
// names in other letter cases, file names listed twice, keys without a file, the four categories filled
// in a random order. Every line of every category, asked in every category, chooses as the walk does.
TEST(PageRecords, ChooseAsTheWalkOverGeneratedArchives)
{
    const char *codes[] = {"100", "100.1", "100.2", "101", "101.5", "P7", "p7.1", "Q.3", ".9", "200"};
    const QByteArray names[] = {"Anna", "ANNA", "Bo", "Li", "\xd5\xc5\xc8\xfd", "", "Anna Maria"};
    int compared = 0, partners = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rnd(seed);
        auto pick = [&rnd](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rnd)); };
        TOtchetPatientsList archive;
        const int count = 20 + pick(120);
        QStringList files;
        for (int i = 0; i < count; ++i) {
            const int patient = pick(int(std::size(codes)));
            const uint8_t side = uint8_t(pick(5) == 0 ? 0 : 1 + pick(2));
            const uint8_t segment = uint8_t(side == 0 || pick(6) == 0 ? 1 + pick(4) : 0);
            // Mostly a patient keeps a name; sometimes another spelling or another patient's.
            const QByteArray &name = names[pick(4) == 0 ? pick(int(std::size(names))) : patient % 3];
            QString file = QString::number(1417600000 + pick(count * 3) * 600) + QStringLiteral(".tdb");
            if (pick(3) == 0)
                file = file.toUpper();
            files << file;
            AddRecord(archive, file, codes[patient], name, 2014, 12, 1 + pick(3), side, segment);
        }
        std::stable_sort(archive.Entries.begin(), archive.Entries.end(),
                         [](const ArchiveEntry &a, const ArchiveEntry &b) { return a.FileName < b.FileName; });
        // Everything into Norm first, as the archive form does, then some into the other lists.
        TReportCategories categories(&archive);
        QList<TReportLine> lines;
        for (const ArchiveEntry &e : archive.Entries)
            lines << LineOf(e.Record->Code(), e.Record->Name(), e.FileName);
        for (int k = 0; k < 3; ++k)
            lines << LineOf(codes[pick(int(std::size(codes)))], "Gone", QStringLiteral("9%1.tdb").arg(k));
        for (const TReportLine &l : lines)
            categories.AddToReportLists(l, kCategoryNorm);
        for (int k = 0; k < count / 2; ++k)
            categories.AddToReportLists(lines[pick(int(lines.size()))], 1 + pick(3));
        const TPageRecordIndex index(categories, &archive);
        for (int asked = -1; asked <= kReportCategoryCount; ++asked)
            for (int held = 0; held < kReportCategoryCount; ++held)
                for (const TCategoryLine &line : categories.Lines(held)) {
                    const TPageRecords want = WalkChoose(line, asked, categories, &archive);
                    const TPageRecords got = index.Choose(line, asked);
                    const std::string name = "seed " + std::to_string(seed) + " line " + line.Text.toStdString() +
                                             " in " + std::to_string(asked);
                    EXPECT_EQ(FileOf(archive, got.Record), FileOf(archive, want.Record)) << name;
                    EXPECT_EQ(got.Record, want.Record) << name;
                    EXPECT_EQ(got.Partner, want.Partner) << name;
                    ++compared;
                    partners += want.Partner != nullptr;
                }
    }
    // The table reaches every branch: pages found, and partners among them.
    EXPECT_GT(compared, 2000);
    EXPECT_GT(partners, 200);
}
