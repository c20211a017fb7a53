// The screening report's record of one measurement file: zones, second-layer statistics, percentile flags,
// dates and age, and the files that cannot be read.
#include "tests/reports/report_fixture.h"

#include "reports/screeningrecord.h"
#include "settings/Ucommon.h"

#include <sys/stat.h>

namespace {
// Runs only the zone step on a fresh record, so whatever ComputeZoneStatistics does not set keeps
// its default and no file, age or side is involved. The correction goes to every cell value; the
// default 0.0 leaves the values as they are.
OTCHET_DATA Zones(const LayerSet &l, double correction = 0.0)
{
    OTCHET_DATA rec;
    ComputeZoneStatistics(rec, l.data(), correction);
    return rec;
}

// Adds up all bins. A full disc must give 1024, so a cell that is dropped or counted twice shows
// here even when the bin under test looks right.
int Sum(const LayerHistogram &h)
{
    int s = 0;
    for (int32_t v : h)
        s += v;
    return s;
}
} // namespace

TEST(ScreeningRecord, ZoneMasksPartitionTheDisc)
{
    int disc = 0, sinus = 0, corners = 0, outside = 0;
    // Filled in loop order, row by row and then by column. The expected list below has to stand in
    // that order, because the vectors are compared element by element.
    std::vector<std::pair<int, int>> cornerCells;
    for (int r = 0; r < kLayerGrid; ++r)
        for (int c = 0; c < kLayerGrid; ++c) {
            // Every mask is symmetric top to bottom.
            EXPECT_EQ(SinusZoneMask()[r][c], SinusZoneMask()[35 - r][c]);
            EXPECT_EQ(CornerMask()[r][c], CornerMask()[35 - r][c]);
            // Of the grid's 36 x 36 = 1296 cells, 272 lie off the disc. The sinus mask must be
            // clear there, while the corner mask may be set: it covers (0,0), for example.
            if (!IsDiscCell(r, c)) {
                EXPECT_FALSE(SinusZoneMask()[r][c]) << r << "," << c;
                continue;
            }
            ++disc;
            // CellZone gives each disc cell a single zone, so the three counts must add up to the
            // disc: 100 + 16 + 908 = 1024.
            switch (CellZone(r, c)) {
            case kZoneSinus: ++sinus; break;
            case kZoneOutsideWithCorners: ++corners; cornerCells.emplace_back(r, c); break;
            default: ++outside;
            }
        }
    EXPECT_EQ(disc, 1024);
    EXPECT_EQ(sinus, 100);
    EXPECT_EQ(corners, 16);
    EXPECT_EQ(outside, 908);
    const std::vector<std::pair<int, int>> expected = {
        {2, 8},   {2, 27},  {3, 8},   {3, 27},  {8, 2},   {8, 3},   {8, 32},  {8, 33},
        {27, 2},  {27, 3},  {27, 32}, {27, 33}, {32, 8},  {32, 27}, {33, 8},  {33, 27}};
    EXPECT_EQ(cornerCells, expected);
    // The corner rows' widths: a = 10, 8, 5, 3, 1 and none from row 11.
    const int widths[12] = {10, 10, 8, 8, 5, 5, 3, 3, 3, 1, 1, -1};
    // Only the upper left part is compared here; the lower rows follow from the symmetry checked
    // above. In row 2 the width is 8, so columns 0 to 8 are set, and column 8 is the one that
    // touches the disc. The width -1 of row 11 admits no column.
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < kLayerGrid / 2; ++c)
            EXPECT_EQ(CornerMask()[r][c] != 0, c <= widths[r]) << r << "," << c;
}

TEST(ScreeningRecord, SecondLayerHistogramAndExtremes)
{
    // Min and Max follow from where the extremes start, Min at 1 and Max at 0. A uniform 1.5
    // therefore leaves Min at 1.0, and a uniform -0.5 leaves Max at 0.0.
    struct Case {
        const char *What;
        float Value;
        int Bin;
        float Min, Max;
    } cases[] = {
        {"above 1", 1.5f, 71, 1.0f, 1.5f},
        {"below 0", -0.5f, 0, -0.5f, 0.0f},
        {"2.0 keeps Min at its start", 2.0f, 71, 1.0f, 2.0f},
        {"0.5", 0.5f, 35, 0.5f, 0.5f},
    };
    for (const Case &c : cases) {
        const OTCHET_DATA rec = Zones(Layers(c.Value));
        // Values outside 0 to 1 land in the end bins instead of being dropped, so the whole disc
        // sits in one bin.
        EXPECT_EQ(rec.Layer2Histogram[size_t(c.Bin)], 1024) << c.What;
        EXPECT_EQ(Sum(rec.Layer2Histogram), 1024) << c.What;
        for (int z = 0; z < kZoneCount; ++z) {
            EXPECT_EQ(rec.ZoneRange[z].Min, c.Min) << c.What << " zone " << z;
            EXPECT_EQ(rec.ZoneRange[z].Max, c.Max) << c.What << " zone " << z;
            // The second layer's maximum also starts at 0: for -0.5 it stays 0.
            EXPECT_EQ(rec.Layer2ZoneMax[z], std::max(c.Value, 0.0f)) << c.What << " zone " << z;
        }
        // The mean uses the values themselves, not their bins: 1.5 and 2.0 share bin 71 but keep
        // different means.
        EXPECT_FLOAT_EQ(rec.Layer2Mean, c.Value) << c.What;
    }
    // Not a number counts in bin 0 and changes no extreme.
    LayerSet l = Layers(0.5f);
    // Ten cells, columns 10 to 19 of display row 17; layer index 1 is the second layer.
    for (int c = 10; c < 20; ++c)
        SetCell(l, 1, 17, c, std::nanf(""));
    const OTCHET_DATA rec = Zones(l);
    EXPECT_EQ(Sum(rec.Layer2Histogram), 1024);
    EXPECT_EQ(rec.Layer2Histogram[0], 10);
    EXPECT_EQ(rec.ZoneRange[0].Max, 0.5f);
}

TEST(ScreeningRecord, ZoneMaximaOfCornersAndSinus)
{
    // 0.9 on the corner cells, 0.3 elsewhere.
    LayerSet l = Layers(0.3f);
    FillLayer(l, 1, [](int r, int c) { return CornerMask()[r][c] ? 0.9f : 0.3f; });
    OTCHET_DATA rec = Zones(l);
    // The zones overlap. A corner cell counts for the disc (0) and for the outside with corners
    // (2), but not for the plain outside (1) or the sinus zone (3).
    EXPECT_EQ(rec.Layer2ZoneMax, (std::array<float, 4>{0.9f, 0.3f, 0.9f, 0.3f}));
    EXPECT_EQ(rec.ZoneRange[kZoneOutsideWithCorners].Max, 0.9f);
    EXPECT_EQ(rec.ZoneRange[kZoneOutsideWithCorners].Min, 0.3f);
    EXPECT_EQ(rec.ZoneRange[kZoneOutsideSinus].Max, 0.3f);
    // A value in the sinus zone of the second layer only reaches zones 0 and 3.
    l = Layers(0.3f);
    SetCell(l, 1, 17, 17, 0.8f);
    rec = Zones(l);
    EXPECT_EQ(rec.Layer2ZoneMax, (std::array<float, 4>{0.8f, 0.3f, 0.3f, 0.8f}));
    // The extremes span all seven layers: a low value in layer 7's outer zone.
    SetCell(l, 6, 5, 8, 0.05f);
    rec = Zones(l);
    EXPECT_EQ(rec.ZoneRange[kZoneDisc].Min, 0.05f);
    EXPECT_EQ(rec.ZoneRange[kZoneOutsideSinus].Min, 0.05f);
    EXPECT_EQ(rec.ZoneRange[kZoneOutsideWithCorners].Min, 0.05f);
    EXPECT_EQ(rec.ZoneRange[kZoneSinus].Min, 0.3f);
    // Layer 7 widens ZoneRange only; Layer2ZoneMax looks at the second layer alone.
    EXPECT_EQ(rec.Layer2ZoneMax[kZoneOutsideSinus], 0.3f);
}

TEST(ScreeningRecord, CorrectionIsAddedInDouble)
{
    // 0.5f + 0.09 is 0.58999997f in double and 0.59000003f in float32 arithmetic.
    const float viaDouble = float(double(0.5f) + 0.09);
    const float viaFloat = 0.5f + float(0.09);
    // Guards the test itself: if both ways rounded to the same float, the checks below could not
    // tell them apart.
    ASSERT_NE(viaDouble, viaFloat);
    const OTCHET_DATA rec = Zones(Layers(0.5f), 0.09);
    // Compared exactly on purpose. The two candidates are neighbouring floats, and
    // EXPECT_FLOAT_EQ, which allows 4 units in the last place, would accept either.
    EXPECT_EQ(rec.ZoneRange[0].Max, viaDouble);
    EXPECT_EQ(rec.Layer2ZoneMax[0], viaDouble);
    // Every window's statistics share the rule.
    LayerSet l = Layers(0.5f);
    const LayerStatistics s = ComputeLayerStatistics(l.data(), CellRect{}, 0.09);
    EXPECT_EQ(s.Max, viaDouble);
    EXPECT_EQ(s.Min, viaDouble);
}

TEST(ScreeningRecord, PercentileFlagsByAgeRow)
{
    struct Case {
        int Age;
        float Mean;
        uint8_t Side;
        uint8_t Above, Below;
    } cases[] = {
        {19, 0.17f, 1, 0, 1},    // below 20: the first row
        {19, 0.45f, 1, 1, 0},
        {-3, 0.17f, 2, 0, 1},    // a birth after the measurement
        {25, 0.44f, 1, 0, 0},    // equal to the 95th percentile: no flag
        {25, 0.4401f, 1, 1, 0},
        {25, 0.18f, 1, 0, 0},
        {25, 0.1799f, 2, 0, 1},
        {35, 0.17f, 1, 0, 0},    // the thirties' 5th percentile is below the twenties'
        {69, 0.42f, 1, 0, 1},    // row 60 to 69
        {69, 0.77f, 1, 0, 0},
        {70, 0.70f, 1, 1, 0},    // the last row: 0.50 / 0.64
        {70, 0.49f, 2, 0, 1},
        {95, 0.65f, 1, 1, 0},
        {95, 0.65f, 0, 0, 0},    // no side: no flags
        {25, 0.10f, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Age, mean and side are all the flags need, so the record is filled by hand. Both
        // comparisons are strict: at age 25 a mean of 0.44 sets nothing and 0.4401 sets AboveP95.
        OTCHET_DATA rec;
        rec.Age = c.Age;
        rec.Layer2Mean = c.Mean;
        rec.Side = c.Side;
        SetPercentileFlags(rec);
        EXPECT_EQ(rec.AboveP95, c.Above) << c.Age << " " << c.Mean;
        EXPECT_EQ(rec.BelowP5, c.Below) << c.Age << " " << c.Mean;
    }
    // The table as it stands.
    const AgeNormRow rows[6] = {{20, 0.18f, 0.44f}, {30, 0.16f, 0.53f}, {40, 0.22f, 0.63f},
                                {50, 0.32f, 0.72f}, {60, 0.43f, 0.78f}, {70, 0.50f, 0.64f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(AgeConductivityNorms[size_t(i)].FromAge, rows[i].FromAge);
        EXPECT_EQ(AgeConductivityNorms[size_t(i)].P5, rows[i].P5);
        EXPECT_EQ(AgeConductivityNorms[size_t(i)].P95, rows[i].P95);
        // Addresses are compared, so the function must return a reference into the table, not a
        // copy. FromAge + 9 is a decade's last year: 29 still belongs to row 20, and 79 stays in
        // the open last row.
        EXPECT_EQ(&AgeNormRowOf(rows[i].FromAge + 9), &AgeConductivityNorms[size_t(i)]);
    }
}

class ScreeningRecordFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScriptedMessages boxes;
};

TEST_F(ScreeningRecordFile, FieldsDatesAndAge)
{
    // Age is in completed years: 15 June 1980 to 14 June 2025 gives 45 - 1 = 44, and a day later
    // 45. A nonzero Segment turns the stored side 2 into 0.
    struct Case {
        QDate Birth, Measured;
        uint8_t Side, Segment;
        int Age;
        uint8_t ExpectedSide;
    } cases[] = {
        {QDate(1995, 3, 1), QDate(2014, 12, 3), 1, 0, 19, 1},
        {QDate(1980, 6, 15), QDate(2025, 6, 14), 2, 0, 44, 2}, // a birthday's eve
        {QDate(1980, 6, 15), QDate(2025, 6, 15), 2, 0, 45, 2},
        {QDate(1945, 1, 1), QDate(2014, 12, 31), 1, 0, 69, 1},
        {QDate(1944, 12, 3), QDate(2014, 12, 3), 1, 0, 70, 1},
        {QDate(1919, 1, 1), QDate(2014, 12, 3), 2, 0, 95, 2},
        {QDate(2015, 1, 1), QDate(2014, 12, 3), 1, 0, -1, 1},  // born after the measurement
        {QDate(1980, 5, 10), QDate(2014, 12, 3), 2, 3, 34, 0}, // a segment image has no side
    };
    for (const Case &c : cases) {
        ReportFile f;
        f.Code = QStringLiteral("AB.12");
        f.Name = QStringLiteral("Zhang");
        f.Birth = c.Birth;
        f.Measured = c.Measured;
        f.Side = c.Side;
        f.Segment = c.Segment;
        f.Values = Layers(0.9f); // above every 95th percentile
        const QString path = WriteReportFile(dir.path(), f);
        OTCHET_DATA rec;
        ASSERT_TRUE(ReadOtchetData(rec, path));
        EXPECT_EQ(rec.Age, c.Age) << c.Birth.toString().toStdString();
        EXPECT_EQ(rec.Side, c.ExpectedSide);
        EXPECT_EQ(rec.Segment, c.Segment);
        // The mean of 0.9 exceeds the table's highest limit, 0.78, so only a missing side can keep
        // the flag at 0.
        EXPECT_EQ(rec.AboveP95, c.ExpectedSide ? 1 : 0);
        EXPECT_EQ(rec.Code(), QStringLiteral("AB.12")); // not cut at its '.'
        EXPECT_EQ(rec.Name(), QStringLiteral("Zhang"));
        EXPECT_EQ(rec.BirthYear, c.Birth.year());
        EXPECT_EQ(rec.BirthMonth, c.Birth.month());
        EXPECT_EQ(rec.BirthDay, c.Birth.day());
        EXPECT_EQ(QDate(rec.MeasurementYear, rec.MeasurementMonth, rec.MeasurementDay), c.Measured);
        EXPECT_EQ(rec.Divergence, kNoDivergence);
        EXPECT_EQ(Sum(rec.Layer2Histogram), 1024);
        // The file name comes from the measurement time, and five cases share 3 December 2014,
        // 12:00. Removing the file lets each case start without its predecessor's.
        QFile::remove(path);
    }
    // A birth after the measurement is no reading error either: it gives age -1 and no message.
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(ScreeningRecordFile, UnreadableFilesAreShownOnceAndLeftOut)
{
    ReportFile good;
    const QString goodPath = WriteReportFile(dir.path(), good);
    QFile src(goodPath);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QByteArray bytes = src.readAll();
    // The file is closed when the lambda returns, so its bytes are on disk before the scan. A
    // failed ASSERT_TRUE leaves the lambda only, not the test.
    auto write = [&](const QString &name, const QByteArray &b) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    };
    write(QStringLiteral("1000000001.tdb"), bytes.left(300));           // no stamp: 156
    write(QStringLiteral("1000000002.tdb"), bytes.left(420000));        // no layers: 156
    QByteArray badBirth = bytes;
    // Offset 110 is tied to the header's layout and must move with it. The rest of the file stays
    // intact, so the month alone causes the message.
    badBirth[110] = char(13);                                           // month 13: 2607
    // The upper-case extension checks that the scan matches names without regard to case: this
    // file must be reported too.
    write(QStringLiteral("1000000003.TDB"), badBirth);
    // Opening a FIFO for reading normally blocks until a writer comes, so the scan has to
    // recognise it and report 158 rather than wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("1000000004.tdb"))).constData(), 0600), 0);
    write(QStringLiteral("notes.txt"), "x");

    TOtchetPatientsList list;
    list.ScanArchive(dir.path());
    // Must stop the test on failure, since the next line reads Entries[0].
    ASSERT_EQ(list.Entries.size(), 1u);
    EXPECT_EQ(list.Entries[0].FileName, QFileInfo(goodPath).fileName());
    // One message per bad file, in file name order. The exact comparison also proves that
    // notes.txt and the good file raise none.
    const QStringList expected = {
        LoadText(156).replace("%s", dir.filePath("1000000001.tdb")),
        LoadText(156).replace("%s", dir.filePath("1000000002.tdb")),
        LoadText(2607).replace("%s", dir.filePath("1000000003.TDB")),
        LoadText(158).replace("%s", dir.filePath("1000000004.tdb")),
    };
    EXPECT_EQ(boxes.Texts(), expected);
    EXPECT_EQ(list.PatientCount, 1);
}
