// The archive list: pairing of left and right images, the counts of an archive and the filter rules.
#include "tests/reports/report_fixture.h"

#include "reports/archivelist.h"

namespace {
// The counts add up to 1024 whichever form is used, 1024 in one bin or 512 in each of two, so
// histograms of different shapes can be compared as shares of an equal total. A negative second
// means there is only one bin.
LayerHistogram Histogram(int bin, int second = -1)
{
    LayerHistogram h{};
    h[size_t(bin)] += second < 0 ? 1024 : 512;
    if (second >= 0)
        h[size_t(second)] += 512;
    return h;
}

// Bins 10 and 40 half and half, every count in 30, every count in 50.
constexpr int kSpread = 1000, kThirty = 30, kFifty = 50;
// kSpread is a marker and is never used as a bin index; any other value goes to Histogram as the
// bin itself, so kThirty puts 1024 in bin 30.
LayerHistogram Shape(int shape)
{
    return shape == kSpread ? Histogram(10, 40) : Histogram(shape);
}

// Takes over the record and names its file after the position it will have: the size is read
// before the push, so entry 4 becomes "4.tdb".
void Add(std::vector<ArchiveEntry> &entries, std::unique_ptr<OTCHET_DATA> r, int shape)
{
    r->Layer2Histogram = Shape(shape);
    entries.push_back({QString::number(entries.size()) + ".tdb", std::move(r)});
}
} // namespace

// A left and a right image of one examination pair only when code, name and day agree. Each group
// of entries below breaks one condition or repeats a side, and the groups use separate codes so
// they cannot pair with each other.
TEST(ArchivePairing, OppositeSidesOfOneExamination)
{
    std::vector<ArchiveEntry> e;
    Add(e, Record("P1", "Anna", 2014, 12, 3, 1), kSpread); // 0 left
    Add(e, Record("P1", "Anna", 2014, 12, 3, 2), kThirty); // 1 right
    Add(e, Record("P2", "Bo", 2014, 12, 3, 1), kSpread);   // 2 left
    Add(e, Record("P2", "Bo", 2014, 12, 3, 1), kFifty);    // 3 left again, later in the list
    Add(e, Record("P2", "Bo", 2014, 12, 3, 2), kThirty);   // 4 right
    Add(e, Record("P3", "Cy", 2014, 12, 3, 1), kSpread);   // 5 another name under one code:
    Add(e, Record("P3", "Cyd", 2014, 12, 3, 2), kThirty);  // 6 never paired
    Add(e, Record("P4", "Di", 2014, 12, 3, 1), kSpread);   // 7 another day
    Add(e, Record("P4", "Di", 2014, 12, 4, 2), kThirty);   // 8
    Add(e, Record("P5", "Ed", 2014, 12, 3, 0, 1), kSpread); // 9 segment images have no side
    Add(e, Record("P5", "Ed", 2014, 12, 3, 0, 1), kThirty); // 10
    Add(e, Record("P6", "Fa", 2014, 12, 3, 1), kSpread);   // 11 a left image alone
    PairArchiveEntries(e);
    // Narrowed to float to match the stored Divergence exactly. The largest gap between the
    // cumulated shares is 0.5 here: from bin 10 to 29 it is 0.5 against 0, from 30 to 39 it is 0.5
    // against 1. Bins 50 and 30 are wholly apart, which gives 1. The two assertions fix these
    // numbers, so the table below does not merely compare the function with itself.
    const float d1030 = float(HistDiscrepancy(Shape(kSpread), Shape(kThirty)));
    const float d5030 = float(HistDiscrepancy(Shape(kFifty), Shape(kThirty)));
    ASSERT_EQ(d1030, 0.5f);
    ASSERT_EQ(d5030, 1.0f);
    // Left entries 2 and 3 each keep their own discrepancy from right entry 4 (0.5 and 1.0), while
    // the right one ends with that of the later left, 1.0.
    const float expected[] = {d1030, d1030, d1030, d5030, d5030, kNoDivergence, kNoDivergence, kNoDivergence,
                              kNoDivergence, kNoDivergence, kNoDivergence, kNoDivergence};
    // The index serves both lists, so every entry added above needs its value in expected at the
    // same place; with fewer values the loop would read past the array.
    for (size_t i = 0; i < e.size(); ++i)
        EXPECT_EQ(e[i].Record->Divergence, expected[i]) << "entry " << i;
}

TEST(ArchiveCounts, PatientsAndMeasurements)
{
    // "A.1" and "a.2" count as one patient: neither the letter case nor the part after the dot
    // tells patients apart.
    EXPECT_EQ(DistinctPatientCount({"A.1", "a.2", "B"}), 2);
    EXPECT_EQ(DistinctPatientCount({}), 0);
    ScriptedMessages boxes;
    QTemporaryDir dir;
    TOtchetPatientsList list;
    // A folder that does not exist gives an empty list that can still be filtered, and no message,
    // as the last check of the test confirms.
    list.ScanArchive(dir.filePath("missing"));
    EXPECT_EQ(list.Entries.size(), 0u);
    EXPECT_EQ(list.PatientCount, 0);
    EXPECT_TRUE(list.FilterArchiveList().Lines.empty());
    // Three files, two patients; the list in byte order of the names whatever the folder's order.
    ReportFile f;
    // One ReportFile is edited and written three times, so a field not set again carries over: the
    // second file keeps the first one's name. The days run 5, 3, 4, so the order of writing is not
    // the order of measuring.
    f.Code = "A.1";
    f.Measured = QDate(2014, 12, 5);
    WriteReportFile(dir.path(), f);
    f.Code = "a.2";
    f.Measured = QDate(2014, 12, 3);
    WriteReportFile(dir.path(), f);
    f.Code = "B";
    f.Name = "Bo";
    f.Measured = QDate(2014, 12, 4);
    f.Side = 2;
    WriteReportFile(dir.path(), f);
    list.ScanArchive(dir.path());
    ASSERT_EQ(list.Entries.size(), 3u);
    EXPECT_EQ(list.PatientCount, 2);
    // Strictly less also proves that the three names differ.
    EXPECT_LT(list.Entries[0].FileName, list.Entries[1].FileName);
    EXPECT_LT(list.Entries[1].FileName, list.Entries[2].FileName);
    const FilterResult r = list.FilterArchiveList();
    EXPECT_EQ(r.MeasurementCount, 3);
    EXPECT_EQ(r.PatientCount, 2);
    ASSERT_EQ(r.Lines.size(), 3u);
    // Sorted lines carrying their file and record.
    EXPECT_EQ(r.Lines[0].Text, "A.1 Anna (" + r.Lines[0].FileName + ")");
    // Only the start is compared, because the file name follows. "a.2" stands before "B", which
    // plain byte order would reverse, since capitals come before small letters there.
    EXPECT_EQ(r.Lines[1].Text.left(9), "a.2 Anna ");
    EXPECT_EQ(r.Lines[2].Text.left(5), "B Bo ");
    for (const ArchiveListLine &l : r.Lines)
        EXPECT_EQ(l.Record, list.Find(l.FileName));
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// Each case edits a fresh record and fresh criteria, then states whether the record passes. The
// helpers below build these edits; they capture by value because the edit runs long after the
// helper has returned.
TEST(ArchiveFilter, RulesTable)
{
    using Edit = std::function<void(OTCHET_DATA &, ReportCriteria &)>;
    struct Case {
        const char *What;
        Edit Set;
        bool Kept;
    };
    // The floating threshold is tested through Layer2ZoneMax, the fixed one further down through
    // ZoneRange: a case must fill the field its rule reads. With mean 0.30 the threshold is 0.80,
    // so 0.80 is dropped and 0.81 kept.
    auto index = [](float mean, float zoneMax) {
        return [=](OTCHET_DATA &r, ReportCriteria &k) {
            k.UseIndex = true;
            k.FloatingThreshold = true;
            r.Layer2Mean = mean;
            r.Layer2ZoneMax[0] = zoneMax;
        };
    };
    // Both ends belong to the range. With use false the limits are still filled in, which shows
    // that they are then ignored, even for age -2.
    auto age = [](int from, int to, int a, bool use = true) {
        return [=](OTCHET_DATA &r, ReportCriteria &k) {
            k.UseAgeRange = use;
            k.AgeFrom = from;
            k.AgeTo = to;
            r.Age = a;
        };
    };
    // Year, month, day. The record keeps its own date, 2014-12-03. The case across a year needs
    // whole dates compared: taken part by part, month 12 would lie beyond the upper limit's month
    // 1.
    auto dates = [](std::array<int, 3> from, std::array<int, 3> to) {
        return [=](OTCHET_DATA &r, ReportCriteria &k) {
            k.UseDate = true;
            std::copy(from.begin(), from.end(), k.DateFrom);
            std::copy(to.begin(), to.end(), k.DateTo);
        };
    };
    // With UseAgeScale on but neither box ticked, nothing is asked of the flags and a record with
    // both at 0 passes.
    auto scale = [](bool above, bool below, uint8_t isAbove, uint8_t isBelow) {
        return [=](OTCHET_DATA &r, ReportCriteria &k) {
            k.UseAgeScale = true;
            k.WantAboveP95 = above;
            k.WantBelowP5 = below;
            r.AboveP95 = isAbove;
            r.BelowP5 = isBelow;
        };
    };
    // kNoDivergence is larger than any threshold used here, so a plain "at least" comparison would
    // let it through; the case with threshold 0 guards against that.
    auto divergence = [](float threshold, float d) {
        return [=](OTCHET_DATA &r, ReportCriteria &k) {
            k.UseDivergence = true;
            k.DivergenceThreshold = threshold;
            r.Divergence = d;
        };
    };
    // Type 0 takes all images, 1 only those with segment 0, 2 only those with another segment.
    auto images = [](int type, uint8_t segment) {
        return [=](OTCHET_DATA &r, ReportCriteria &k) {
            k.ImageType = type;
            r.Segment = segment;
        };
    };
    // The record measured on 2014-12-03, aged 40.
    const Case cases[] = {
        {"nothing on", [](OTCHET_DATA &, ReportCriteria &) {}, true},
        // Floating threshold: m + 0.5 below 0.46, 0.95 up to 0.60, then 1.00; equal is dropped.
        {"m 0.45, v 0.95", index(0.45f, 0.95f), false},
        {"m 0.45, v 0.9501", index(0.45f, 0.9501f), true},
        {"m 0.30, v 0.80", index(0.30f, 0.80f), false},
        {"m 0.30, v 0.81", index(0.30f, 0.81f), true},
        {"m 0.46, v 0.95", index(0.46f, 0.95f), false},
        {"m 0.46, v 0.951", index(0.46f, 0.951f), true},
        {"m 0.5999, v 0.951", index(0.5999f, 0.951f), true},
        {"m 0.60, v 0.99", index(0.60f, 0.99f), false},
        {"m 0.60, v 1.00", index(0.60f, 1.00f), false},
        {"m 0.60, v 1.001", index(0.60f, 1.001f), true},
        // Fixed threshold: a zone maximum equal to it is kept.
        {"fixed equal",
         [](OTCHET_DATA &r, ReportCriteria &k) {
             k.UseIndex = true;
             k.IndexUpperValue = 0.75f;
             r.ZoneRange[0].Max = 0.75f;
         },
         true},
        {"fixed below",
         [](OTCHET_DATA &r, ReportCriteria &k) {
             k.UseIndex = true;
             k.IndexUpperValue = 0.75f;
             r.ZoneRange[0].Max = 0.7499f;
         },
         false},
        {"localisation 2 reads zone 2",
         [](OTCHET_DATA &r, ReportCriteria &k) {
             // Zone 2's 0.85 reaches the 0.8 asked for, zone 1's 0.5 would not. The next case
             // keeps the same maxima and reads zone 1, so it is dropped.
             k.UseIndex = true;
             k.Localisation = 2;
             k.IndexUpperValue = 0.8f;
             r.ZoneRange[0].Max = 0.9f;
             r.ZoneRange[1].Max = 0.5f;
             r.ZoneRange[2].Max = 0.85f;
         },
         true},
        {"localisation 1 without the corners",
         [](OTCHET_DATA &r, ReportCriteria &k) {
             k.UseIndex = true;
             k.Localisation = 1;
             k.IndexUpperValue = 0.8f;
             r.ZoneRange[0].Max = 0.9f;
             r.ZoneRange[1].Max = 0.5f;
             r.ZoneRange[2].Max = 0.85f;
         },
         false},
        // Age ranges.
        {"0-20 keeps 20", age(0, 20, 20), true},
        {"0-20 drops 21", age(0, 20, 21), false},
        {"21-30 keeps 21", age(21, 30, 21), true},
        {"21-30 keeps 30", age(21, 30, 30), true},
        {"21-30 drops 20", age(21, 30, 20), false},
        {"unchecked keeps negatives", age(0, 20, -2, false), true},
        {"checked drops negatives", age(0, 20, -2), false},
        // Dates.
        {"from after to", dates({2014, 12, 4}, {2014, 12, 2}), false},
        {"one day", dates({2014, 12, 3}, {2014, 12, 3}), true},
        {"before from", dates({2014, 12, 4}, {2015, 1, 1}), false},
        {"after to", dates({2014, 1, 1}, {2014, 12, 2}), false},
        {"across a year", dates({2013, 12, 31}, {2015, 1, 1}), true},
        // Image types.
        {"any: frontal", images(0, 0), true},
        {"any: segment", images(0, 3), true},
        {"frontal only drops a segment", images(1, 4), false},
        {"frontal only keeps frontal", images(1, 0), true},
        {"segments only drops frontal", images(2, 0), false},
        {"segments only keeps a segment", images(2, 1), true},
        // Divergence: 999 never passes, the threshold itself does.
        {"divergence 0 drops 999", divergence(0.0f, kNoDivergence), false},
        {"divergence 0 keeps 0", divergence(0.0f, 0.0f), true},
        {"divergence equal", divergence(0.4f, 0.4f), true},
        {"divergence below", divergence(0.4f, 0.39f), false},
        // Age scale: each box a condition on its flag; both boxes: either flag.
        {"both, above", scale(true, true, 1, 0), true},
        {"both, below", scale(true, true, 0, 1), true},
        {"both, neither", scale(true, true, 0, 0), false},
        {"above only, below", scale(true, false, 0, 1), false},
        {"above only, above", scale(true, false, 1, 0), true},
        {"below only, below", scale(false, true, 0, 1), true},
        {"below only, above", scale(false, true, 1, 0), false},
        {"no box", scale(false, false, 0, 0), true},
    };
    for (const Case &c : cases) {
        // Made anew for each case so that no edit leaks into the next. The age is set before the
        // edit runs, which lets the age cases replace it.
        auto r = Record("P1", "Anna", 2014, 12, 3, 1);
        r->Age = 40;
        ReportCriteria k;
        c.Set(*r, k);
        EXPECT_EQ(PassesCriteria(*r, k), c.Kept) << c.What;
    }
    // Below 0.46 the threshold is a float sum widened to double, so the expected value is built
    // the same way; the literal 0.95 is a different double and would not compare equal. The other
    // steps are double constants.
    EXPECT_EQ(FloatingIndexThreshold(0.45f), double(0.45f + 0.5f));
    EXPECT_EQ(FloatingIndexThreshold(0.46f), 0.95);
    EXPECT_EQ(FloatingIndexThreshold(0.5999f), 0.95);
    EXPECT_EQ(FloatingIndexThreshold(0.60f), 1.0);
}

TEST(ArchiveText, FloatsHintAndLine)
{
    // Leading blanks are skipped and reading stops at the first character that does not fit. At
    // least one digit is needed, before or after the point; without one the result is empty, not
    // 0.
    struct {
        const char *Text;
        std::optional<float> Value;
    } floats[] = {{"1.00", 1.0f}, {"1.35", 1.35f}, {" 0.5x", 0.5f}, {".5", 0.5f}, {"1.", 1.0f},
                  {"", std::nullopt}, {"x", std::nullopt}, {".", std::nullopt}, {"-0.25", -0.25f}};
    for (const auto &f : floats)
        EXPECT_EQ(ScanFloatText(QString::fromLatin1(f.Text)), f.Value) << f.Text;
    // A locale with a decimal comma changes nothing.
    const QLocale saved = QLocale();
    // The default locale belongs to the whole process, so it is put back right after the check. In
    // German the point groups digits, so reading "1.30" through the locale would not give 1.3.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(ScanFloatText("1.30"), 1.3f);
    QLocale::setDefault(saved);

    auto r = Record("AB.1", "Anna", 2014, 12, 3, 2, 0);
    r->Age = 34;
    r->ZoneRange[0].Max = 0.876f;
    r->Layer2Mean = 0.5f;
    // Both flags are set, yet the text names only the upper one: above takes precedence. The
    // second half clears it, and the lower one appears.
    r->AboveP95 = 1;
    r->BelowP5 = 1;
    r->Divergence = 0.1234f;
    // Fixes the day/month/year form expected below, whatever the machine's settings. The setting
    // outlasts the test unless replaced, hence the assignment near the end.
    ArchiveDateLocale() = QLocale(QLocale::English, QLocale::UnitedKingdom);
    EXPECT_EQ(ArchiveHintText(*r), "Code: AB.1\nPatient: Anna\nAge: 34\nMeasurement: 03/12/2014\nSide: right\n"
                                   "Segment: \nConductivity index: Max. = 0.88\nAge scale: 0.50 Above 95 percentile\n"
                                   "Distrib. discrep. between left and right: 12.3 %");
    r->Side = 0;
    r->Segment = 2;
    r->AboveP95 = 0;
    r->Divergence = kNoDivergence;
    // A label stays even when its value is empty, so the line numbers hold for every record: 4 is
    // the side, 8 the discrepancy, which is left blank for kNoDivergence.
    const QStringList lines = ArchiveHintText(*r).split('\n');
    EXPECT_EQ(lines[4], "Side: ");
    EXPECT_EQ(lines[5], "Segment: external");
    EXPECT_EQ(lines[7], "Age scale: 0.50 Below 5 percentile");
    EXPECT_EQ(lines[8], "Distrib. discrep. between left and right: ");
    ArchiveDateLocale() = QLocale::system();
    EXPECT_EQ(ArchiveLine(*r, "1417608000.tdb"), "AB.1 Anna (1417608000.tdb)");
}
