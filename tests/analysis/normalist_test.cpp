// The norm base: the conditions key of a measurement (from its file and from its record), the list of
// norm files that share the conditions under the six filters, and the norm's statistics over the files.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/normalist.h"
#include "norm_fixture.h"
#include "platform/electrodemask.h"
#include "tests/common/scriptedmessages.h"

namespace {

// Writes the specification to k.tdb and builds the key from that path. The file name is fixed, so
// calls with the same directory reuse one file; a caller wanting two files at once needs two
// directories or WriteNorm.
COMPARE_NORMA_DATA FileKey(const QDir &dir, const NormSpec &s)
{
    return COMPARE_NORMA_DATA(WriteNorm(dir, QStringLiteral("k.tdb"), s));
}

} // namespace

// Runs each case through both constructors, from the record in memory and from the file written
// out of it, so the two ways of reading the conditions can't drift apart. The dates sit on the
// edges of the seasons: 1 December to the end of February is 0, then 1 from 1 March, 2 for the
// summer and 3 from 1 September to 30 November.
TEST(NormKey, SeasonAndAgeFromTheFileAndTheRecordAlike)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    ScriptedMessages boxes;
    struct Case {
        QDate Measured, Birth;
        uint32_t Season;
        int Age;
        std::optional<int> Decade;
    };
    // The decade is the age divided by ten without the remainder: 49 gives 4, 50 gives 5. Someone
    // born on 29 February 2000 is still 20 on 28 February 2021 and turns 21 on 1 March. The last
    // case needs its own rule, because -1 / 10 is 0 in C++ and would otherwise land among the
    // under-tens.
    const Case cases[] = {
        {{2019, 12, 1}, {1970, 1, 1}, 0, 49, 4},  {{2020, 2, 28}, {1970, 1, 1}, 0, 50, 5},
        {{2020, 3, 1}, {1970, 1, 1}, 1, 50, 5},   {{2020, 5, 31}, {1970, 1, 1}, 1, 50, 5},
        {{2020, 8, 31}, {1970, 1, 1}, 2, 50, 5},  {{2020, 9, 1}, {1970, 1, 1}, 3, 50, 5},
        {{2020, 11, 30}, {1970, 1, 1}, 3, 50, 5}, {{2021, 1, 31}, {1970, 1, 1}, 0, 51, 5},
        // Completed calendar years: one more on the birthday itself, and with it the next decade.
        {{2020, 6, 2}, {1950, 6, 20}, 2, 69, 6},  {{2020, 6, 19}, {1950, 6, 20}, 2, 69, 6},
        {{2020, 6, 20}, {1950, 6, 20}, 2, 70, 7}, {{2020, 5, 9}, {1980, 5, 10}, 1, 39, 3},
        {{2020, 5, 10}, {1980, 5, 10}, 1, 40, 4}, {{2021, 2, 28}, {2000, 2, 29}, 0, 20, 2},
        {{2021, 3, 1}, {2000, 2, 29}, 1, 21, 2},
        // Under ten: decade 0; born in the year of the measurement: age 0, decade 0.
        {{2020, 6, 2}, {2011, 6, 3}, 2, 8, 0},    {{2020, 6, 2}, {2011, 6, 2}, 2, 9, 0},
        {{2020, 6, 2}, {2010, 6, 2}, 2, 10, 1},   {{2020, 6, 2}, {2020, 1, 1}, 2, 0, 0},
        // Born after the measurement: no decade.
        {{2020, 6, 2}, {2020, 12, 1}, 2, -1, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.Measured.toString(Qt::ISODate) + " " + c.Birth.toString(Qt::ISODate)).toStdString());
        NormSpec s;
        s.Measured = c.Measured;
        s.Birth = c.Birth;
        const COMPARE_NORMA_DATA fromRecord(NormRecord(s));
        const COMPARE_NORMA_DATA fromFile = FileKey(dir, s);
        // AgeKnown is expected even for the age of -1: the birth date itself is valid, so only
        // AgeDecade turns that case away.
        for (const COMPARE_NORMA_DATA *k : {&fromRecord, &fromFile}) {
            EXPECT_TRUE(k->Valid);
            EXPECT_TRUE(k->AgeKnown);
            EXPECT_EQ(k->Season, c.Season);
            EXPECT_EQ(k->Age, c.Age);
            EXPECT_EQ(AgeDecade(*k), c.Decade);
        }
    }
    // Checked once after the loop, so a message from either constructor in one of the cases would
    // fail here, the birth after the measurement included.
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// The period flags and Births come out as 0 or 1, so keys can be compared field by field: Phase2 =
// 7 and Lactation = -1 both give 1. Position and Side keep their stored number, even 0 or 5.
TEST(NormKey, FlagsAreNormalisedPositionAndSideCopied)
{
    QTemporaryDir tmp;
    NormSpec s;
    s.Births = 0x0100; // only the low byte counts
    s.Phase2 = 7;
    s.Lactation = -1;
    s.Position = 0;
    s.Side = 5;
    for (const COMPARE_NORMA_DATA &k : {COMPARE_NORMA_DATA(NormRecord(s)), FileKey(QDir(tmp.path()), s)}) {
        EXPECT_EQ(k.Childbirths, 0);
        EXPECT_EQ(k.Phase1, 0);
        EXPECT_EQ(k.Phase2, 1);
        EXPECT_EQ(k.Postmenopause, 0);
        EXPECT_EQ(k.Lactation, 1);
        EXPECT_EQ(k.Pregnancy, 0);
        EXPECT_EQ(k.Position, 0);
        EXPECT_EQ(k.Side, 5);
    }
    // The counterpart of 0x0100 above: with the low byte at 1 the flag is set, and a Pregnancy of
    // 3 is reduced to 1.
    s.Births = 1;
    s.Pregnancy = 3;
    const COMPARE_NORMA_DATA k = FileKey(QDir(tmp.path()), s);
    EXPECT_EQ(k.Childbirths, 1);
    EXPECT_EQ(k.Pregnancy, 1);
}

// Damages a fresh file in one way per case, builds the key from it and expects exactly one
// message, or none where Text is 0. The second half does the same with paths that are not regular
// files.
TEST(NormKey, EveryFailureShowsOneTextWithThePath)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    struct Case {
        const char *Name;
        std::function<void(const QString &path)> Damage;
        int Text; // 0: the key is whole
    };
    // Gives back a damage function that cuts the file to the size. ASSERT_TRUE leaves only the
    // inner lambda when it fails, so the case then still runs on against the undamaged file.
    auto resize = [](qint64 size) { return [size](const QString &p) { ASSERT_TRUE(QFile::resize(p, size)); }; };
    // Gives back a damage function that overwrites bytes in place. The inner lambda copies offset
    // and bytes, since both parameters are gone by the time it runs. ReadWrite keeps the rest of
    // the file, which WriteOnly would truncate, and the QFile closes at the end of the lambda, so
    // the bytes are written out before the key reads them.
    auto header = [](int offset, QByteArray bytes) {
        return [=](const QString &p) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.seek(offset);
            f.write(bytes);
        };
    };
    // The birth date lies at offset 110: one byte for the month, two for the day, four for the
    // year, low byte first. So 04 1f 00 is 31 April, and 02 1d 00 d1 07 00 00 is 29 February 2001
    // (0x07d1). The explicit lengths are needed because the bytes contain zeros. The sizes mark
    // the order of the checks: below 12 bytes the magic fails, from 12 to 388 the header is too
    // short, and 389 are enough for a key without any layers.
    const Case cases[] = {
        {"whole", {}, 0},
        {"month 13", header(110, QByteArray(1, 13)), 2607},
        {"month 0", header(110, QByteArray(1, 0)), 2607},
        {"31 April", [&](const QString &p) { header(110, QByteArray("\x04\x1f\x00", 3))(p); }, 2607},
        {"29 February 2001", [&](const QString &p) {
             header(110, QByteArray("\x02\x1d\x00\xd1\x07\x00\x00", 7))(p);
         }, 2607},
        {"year 0", header(113, QByteArray(4, 0)), 2607},
        {"foreign magic", header(0, QByteArray("ZIRUDO v1.0")), 2634},
        {"empty", resize(0), 2634},
        {"11 bytes", resize(11), 2634},
        {"12 bytes", resize(12), 2601},
        {"388 bytes", resize(388), 2601},
        {"389 bytes", resize(389), 0},
    };
    // The file is written whole again for each case, so damage from one case doesn't carry over
    // into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = WriteNorm(dir, QStringLiteral("f.tdb"), NormSpec{});
        if (c.Damage)
            c.Damage(path);
        // Created inside the loop, so Texts() holds the messages of this case alone.
        ScriptedMessages boxes;
        const COMPARE_NORMA_DATA k(path);
        EXPECT_EQ(k.Valid, c.Text == 0);
        EXPECT_EQ(boxes.Texts(), c.Text ? QStringList{NumberedText(c.Text, {path})} : QStringList{});
        if (c.Text == 2607) {
            // The season is set before the birth date is checked; the age stays unknown.
            EXPECT_EQ(k.Season, 2u);
            EXPECT_FALSE(k.AgeKnown);
            EXPECT_FALSE(AgeDecade(k));
        }
        ASSERT_TRUE(QFile::remove(path));
    }

    // Not a regular file, or none: 158 and nothing read. A link to a measurement file is read through.
    const QString good = WriteNorm(dir, QStringLiteral("good.tdb"), NormSpec{});
    const QString fifo = dir.filePath(QStringLiteral("fifo.tdb"));
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it. The key has to find out what kind of file it has before it waits for
    // data.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.tdb"));
    ASSERT_TRUE(QFile::link(good, link));
    const QString broken = dir.filePath(QStringLiteral("broken.tdb"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.tdb")), broken));
    ASSERT_TRUE(dir.mkdir(QStringLiteral("folder.tdb")));
    // The message is expected to name the path that was passed in; for the broken link that is the
    // link itself and not its absent target.
    for (const QString &p : {dir.filePath(QStringLiteral("missing.tdb")), fifo, broken,
                             dir.filePath(QStringLiteral("folder.tdb"))}) {
        SCOPED_TRACE(p.toStdString());
        ScriptedMessages boxes;
        const COMPARE_NORMA_DATA k(p);
        EXPECT_FALSE(k.Valid);
        EXPECT_EQ(boxes.Texts(), QStringList{NumberedText(158, {p})});
    }
    ScriptedMessages boxes;
    EXPECT_TRUE(COMPARE_NORMA_DATA(link).Valid);
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// A record has no path to show, so message 2640 carries the patient code instead. Unlike a file
// with a bad birth date, which gives an invalid key, the record's key stays valid and only its age
// is unknown.
TEST(NormKey, RecordWithABadDateShowsItsCodeAndKeepsTheOtherConditions)
{
    NormSpec s;
    s.Code = "P.17";
    s.Births = 1;
    s.Lactation = 1;
    s.Position = 2;
    s.Side = 2;
    s.Measured = {2020, 3, 5};
    // The std::function type is spelled out for each entry because lambdas have distinct types,
    // and a braced list in a range-for needs one common type.
    for (auto damage : {std::function<void(IZMER_DATA &)>([](IZMER_DATA &d) { d.Header.BirthMonth = 13; }),
                        std::function<void(IZMER_DATA &)>([](IZMER_DATA &d) {
                            d.Header.BirthMonth = 4;
                            d.Header.BirthDay = 31;
                        }),
                        std::function<void(IZMER_DATA &)>([](IZMER_DATA &d) { d.Header.BirthYear = 0; })}) {
        IZMER_DATA d = NormRecord(s);
        damage(d);
        ScriptedMessages boxes;
        const COMPARE_NORMA_DATA k(d);
        EXPECT_EQ(boxes.Texts(), QStringList{NumberedText(2640, {QStringLiteral("P.17")})});
        EXPECT_TRUE(k.Valid);
        EXPECT_FALSE(k.AgeKnown);
        EXPECT_EQ(k.Season, 1u);
        EXPECT_EQ(k.Childbirths, 1);
        EXPECT_EQ(k.Lactation, 1);
        EXPECT_EQ(k.Position, 2);
        EXPECT_EQ(k.Side, 2);
        // An unknown age matches no one under the age filter, and everyone without it.
        COMPARE_NORMA_DATA other(NormRecord(NormSpec{}));
        // Brings the other key into line with k, so that age is the only condition left to differ.
        // The default specification is measured in June (season 2) with no births and no
        // lactation, while k comes from March (season 1).
        other.Season = k.Season;
        other.Childbirths = 1;
        other.Lactation = 1;
        other.Position = other.Side = 2;
        // The second entry of NormFilter is the age filter. It is the only one on here and the
        // only one off in the next line, so the two results together show that the unknown age
        // alone decides.
        EXPECT_FALSE(NormKeyMatches(k, other, NormFilter{false, true, false, false, false, false}));
        EXPECT_TRUE(NormKeyMatches(k, other, NormFilter{true, false, true, true, true, true}));
    }
}

// Copies the reference key, changes it as the case says and compares under the case's filters.
// Most changes touch one field, so a failing case names the condition at fault.
TEST(NormList, FilterTestFieldByField)
{
    COMPARE_NORMA_DATA ref;
    ref.Season = 2;
    ref.Age = 49;
    ref.AgeKnown = true;
    ref.Childbirths = 1;
    ref.Position = 1;
    ref.Side = 2;
    struct Case {
        const char *Name;
        std::function<void(COMPARE_NORMA_DATA &)> Change;
        NormFilter Filters;
        bool Matches;
    };
    const NormFilter all{true, true, true, true, true, true};
    // Changes only the number; AgeKnown stays true from the copied reference. With the reference
    // at 49, ages 40 to 49 share its decade, while 39 and 50 fall outside although 50 is just one
    // year away.
    auto age = [](int a) { return [a](COMPARE_NORMA_DATA &k) { k.Age = a; }; };
    // The period filter covers several flags at once: lactation, phase 1 and pregnancy each break
    // the match while it is on. Position 0 is a value like the others and doesn't stand for an
    // unknown position that would match 1.
    const Case cases[] = {
        {"same", {}, all, true},
        {"age 40", age(40), all, true},
        {"age 49", age(49), all, true},
        {"age 39", age(39), all, false},
        {"age 50", age(50), all, false},
        {"age 50, age filter off", age(50), {true, false, true, true, true, true}, true},
        {"age -5 (no decade)", age(-5), all, false},
        {"season", [](COMPARE_NORMA_DATA &k) { k.Season = 3; }, all, false},
        {"season, filter off", [](COMPARE_NORMA_DATA &k) { k.Season = 3; }, {false, true, true, true, true, true}, true},
        {"childbirths", [](COMPARE_NORMA_DATA &k) { k.Childbirths = 0; }, all, false},
        {"only lactation, period on", [](COMPARE_NORMA_DATA &k) { k.Lactation = 1; }, all, false},
        {"only lactation, period off", [](COMPARE_NORMA_DATA &k) { k.Lactation = 1; }, {true, true, true, false, true, true}, true},
        {"phase 1", [](COMPARE_NORMA_DATA &k) { k.Phase1 = 1; }, all, false},
        {"pregnancy", [](COMPARE_NORMA_DATA &k) { k.Pregnancy = 1; }, all, false},
        {"position 0 against 1", [](COMPARE_NORMA_DATA &k) { k.Position = 0; }, all, false},
        {"side", [](COMPARE_NORMA_DATA &k) { k.Side = 1; }, all, false},
        {"everything differs, all off", [](COMPARE_NORMA_DATA &k) {
             k = COMPARE_NORMA_DATA{};
             k.Season = 1;
             k.Pregnancy = 1;
         }, NormFilter{}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        COMPARE_NORMA_DATA k = ref;
        // The "same" case has an empty function, and calling an empty std::function throws.
        if (c.Change)
            c.Change(k);
        EXPECT_EQ(NormKeyMatches(ref, k, c.Filters), c.Matches);
    }
}

// Scans one folder several times under changing filters. The list, the keys and the total are
// replaced by a successful scan and kept by a failed one, so the steps build on each other and
// their order matters.
TEST(NormList, ScanListsTheMatchingFilesInNameOrderAndCountsAll)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    NormSpec ref;
    ref.Birth = {1975, 3, 4}; // 45 at 2020-06-02
    IZMER_DATA record = NormRecord(ref);

    NormSpec older = ref, lying = ref, lactating = ref;
    older.Birth = {1960, 1, 1};
    lying.Position = 2;
    lactating.Lactation = 1;
    const QString a = WriteNorm(dir, QStringLiteral("a.tdb"), ref);
    const QString B = WriteNorm(dir, QStringLiteral("B.TDB"), older); // age differs, age filter off
    WriteNorm(dir, QStringLiteral("c.tdb"), lying);
    WriteNorm(dir, QStringLiteral("d.tdb"), lactating);
    const QString bad = WriteNorm(dir, QStringLiteral("e.tdb"), ref);
    // 100 bytes keep the magic but fall short of the 389 the key needs, so the file is counted,
    // reported with 2601 and left out of the list.
    ASSERT_TRUE(QFile::resize(bad, 100));
    // A folder whose name fits the pattern; like f.dat below it must not enter the total.
    ASSERT_TRUE(dir.mkdir(QStringLiteral("x.tdb")));
    WriteNorm(dir, QStringLiteral("f.dat"), ref);

    ScriptedMessages boxes;
    TNormaList list(record, false);
    EXPECT_EQ(list.Folder, QString());
    EXPECT_EQ(list.TotalFiles, 0);
    // With only period and position on, d.tdb drops out for its lactation and c.tdb for its
    // position 2, while B.TDB stays despite its age.
    list.Filters[nfPeriod] = list.Filters[nfPosition] = true;
    list.ScanFolder(tmp.path(), 0);
    EXPECT_EQ(list.Folder, tmp.path());
    // The order is by character code, so the capital B (0x42) comes before a (0x61). The extension
    // matches in either case.
    EXPECT_EQ(list.Files(), (QStringList{B, a}));
    EXPECT_EQ(list.Count(), 2);
    // a, B, c, d and the cut-off e: the total takes in files that don't match and files that can't
    // be read.
    EXPECT_EQ(list.TotalFiles, 5);
    // Key(i) belongs to Files()[i], so index 1 is a.tdb, born in March 1975 and 45 in June 2020,
    // and index 0 is B.TDB.
    EXPECT_EQ(list.Key(1).Age, 45);
    EXPECT_EQ(list.Key(0).Age, 60);
    EXPECT_EQ(boxes.Texts(), QStringList{NumberedText(2601, {bad})});

    // Every filter off: each readable file; the bad one told again in this new command (once).
    boxes.Clear();
    BeginNormCommand();
    list.Filters = NormFilter{};
    list.ScanFolder(tmp.path(), 0);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.TotalFiles, 5);
    EXPECT_EQ(boxes.Texts().size(), 1);

    // The age filter: 60 is no forties.
    list.Filters[nfAge] = true;
    list.ScanFolder(tmp.path(), 0);
    // a, c and d are 45 and remain; B.TDB with 60 drops out.
    EXPECT_EQ(list.Count(), 3);

    // A missing folder leaves the last scan's list; 133 unless start-up reported it already.
    boxes.Clear();
    const QString moved = tmp.path() + QStringLiteral("-moved");
    ASSERT_TRUE(QDir().rename(tmp.path(), moved));
    list.ScanFolder(tmp.path(), 0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.TotalFiles, 5);
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(133)});
    // The start-up flag suppresses the message for the same missing folder: the count stays at the
    // one text from the scan before.
    list.ScanFolder(tmp.path(), kStartFlagNormBaseMissing);
    EXPECT_EQ(boxes.Texts().size(), 1);
    EXPECT_EQ(list.Count(), 3);
    // Moved back so that QTemporaryDir finds the folder under its own path and can remove it at
    // the end.
    ASSERT_TRUE(QDir().rename(moved, tmp.path()));

    // An empty folder: nothing listed, nothing counted.
    QTemporaryDir empty;
    // An existing folder without files is a successful scan, so it replaces the three entries that
    // the missing folder had left in place.
    list.ScanFolder(empty.path(), 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.TotalFiles, 0);
    list.ClearEntries();
    EXPECT_EQ(list.TotalFiles, 0);
}

// Mixes a good file with a pipe, a link to the good file and a broken link. The total counts the
// four names, the list takes the two that can be read, and the messages follow the name order.
TEST(NormList, HostileEntriesGiveOneMessageEachAndNeverBlock)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const QString good = WriteNorm(dir, QStringLiteral("1.tdb"), NormSpec{});
    const QString fifo = dir.filePath(QStringLiteral("2.tdb"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("3.tdb"));
    ASSERT_TRUE(QFile::link(good, link));
    const QString broken = dir.filePath(QStringLiteral("4.tdb"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("none")), broken));
    ScriptedMessages boxes;
    TNormaList list(NormRecord(NormSpec{}), false);
    list.ScanFolder(tmp.path(), 0);
    // The link is listed under its own path, so the same measurement stands in the list twice.
    EXPECT_EQ(list.Files(), (QStringList{good, link}));
    EXPECT_EQ(list.TotalFiles, 4);
    EXPECT_EQ(boxes.Texts(), (QStringList{NumberedText(158, {fifo}), NumberedText(158, {broken})}));
}

namespace {

// Two disc cells in the middle of the grid: display row 17, columns 17 and 18 (grid row 18).
const CellRect kTwoCells{17, 17, 18, 17};

// Display rows run against grid rows: display row 17 is grid row 35 - 17 = 18. The 5.0 elsewhere
// lies far above the values in use, so a single cell read from outside the rectangle would shift
// the mean and the maximum.
NormSpec TwoCellSpec(float first, float second)
{
    NormSpec s;
    // Captures by copy, because the function is called later, when first and second no longer
    // exist.
    s.Value = [=](int L, int g, int c) {
        if (g == 18 && c == 17)
            return first + 0.01f * float(L);
        if (g == 18 && c == 18)
            return second + 0.01f * float(L);
        return 5.0f; // outside the rectangle: must never count
    };
    return s;
}

} // namespace

// The histogram counts are added up over the files and then divided by the number of files in
// whole numbers, so a bin filled less than once per file on average disappears.
TEST(NormComparison, AveragedHistogramDividesByTheFilesRead)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // Layer 0: bin 7 (0.1) three times in four files averages to 0, bin 14 (0.2) four times to 1.
    const QStringList four{WriteNorm(dir, "1.tdb", TwoCellSpec(0.1f, 0.1f)), WriteNorm(dir, "2.tdb", TwoCellSpec(0.1f, 0.2f)),
                           WriteNorm(dir, "3.tdb", TwoCellSpec(0.2f, 0.2f)), WriteNorm(dir, "4.tdb", TwoCellSpec(0.2f, 0.3f))};
    ScriptedMessages boxes;
    NormComparison n = CompareCellsWithNorm(four, kTwoCells);
    EXPECT_EQ(n.FilesRead, 4);
    // Four files with two cells each; the mean and the deviation are taken over these eight values
    // together, not over one mean per file.
    EXPECT_EQ(n.Cells, 8);
    EXPECT_EQ(HistogramBin(0.1f), 7);
    EXPECT_EQ(n.Histogram[0][7], 0);
    EXPECT_EQ(n.Histogram[0][14], 1);
    EXPECT_EQ(n.Histogram[0][21], 0);
    EXPECT_EQ(n.Extremum[0], 14);
    // Layer L holds 0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.2, 0.3 (+ 0.01 L): float32 sums in the files' order,
    // deviations about the float32 mean, divisor N - 1 (0.0707 = sqrt(0.035 / 7); with N it would be 0.0661).
    // The values are the float32 results, bit for bit (layer 1's deviation differs in its last bits).
    const struct {
        float Mean, RMSD;
    } expected[7] = {{0.175000012f, 0.0707106814f}, {0.185000002f, 0.0707106739f}, {0.195000023f, 0.0707106814f},
                     {0.205000013f, 0.0707106814f}, {0.215000018f, 0.0707106814f}, {0.225000009f, 0.0707106814f},
                     {0.234999999f, 0.0707106814f}};
    for (int L = 0; L < 7; ++L) {
        SCOPED_TRACE(L);
        const float e = 0.01f * float(L);
        EXPECT_EQ(n.Mean[L], expected[L].Mean);
        EXPECT_EQ(n.RMSD[L], expected[L].RMSD);
        // The same float expression as in TwoCellSpec, which is why exact equality can be asked
        // for.
        EXPECT_EQ(n.Min[L], 0.1f + e);
        EXPECT_EQ(n.Max[L], 0.3f + e);
    }
    EXPECT_TRUE(boxes.Texts().isEmpty());

    // One unreadable file of three: one message, the rest averaged over the two files read.
    const QString missing = dir.filePath("gone.tdb");
    const QStringList three{WriteNorm(dir, "5.tdb", TwoCellSpec(0.1f, 0.1f)), missing,
                            WriteNorm(dir, "6.tdb", TwoCellSpec(0.2f, 0.2f))};
    n = CompareCellsWithNorm(three, kTwoCells);
    // boxes has not been cleared, but it was just shown to be empty, so this is the only message
    // so far.
    EXPECT_EQ(boxes.Texts(), QStringList{NumberedText(158, {missing})});
    EXPECT_EQ(n.FilesRead, 2);
    EXPECT_EQ(n.Cells, 4);
    // The divisor is the two files read: 2 / 2 = 1. Dividing by the three paths passed in would
    // give 0.
    EXPECT_EQ(n.Histogram[0][7], 1);
    EXPECT_EQ(n.Histogram[0][14], 1);
    // Bins 7 and 14 tie at 1, and a tie for the highest count gives -1 instead of a bin.
    EXPECT_EQ(n.Extremum[0], -1);
}

TEST(NormComparison, ValuesAtAndBeyondTheEndsAndFilesThatFail)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // Layer 0: 1.0 and 0.0 (bins 71 and 0); layer 1: 1.5 and 2 (statistics only); layer 2: -1 and 3.
    NormSpec s;
    s.Value = [](int L, int g, int c) {
        const bool first = c == 17;
        if (g != 18 || (c != 17 && c != 18))
            return 0.5f;
        switch (L) {
        case 0: return first ? 1.0f : 0.0f;
        case 1: return first ? 1.5f : 2.0f;
        case 2: return first ? -1.0f : 3.0f;
        default: return 0.4f;
        }
    };
    const QString path = WriteNorm(dir, "1.tdb", s);
    ScriptedMessages boxes;
    const NormComparison n = CompareCellsWithNorm({path}, kTwoCells);
    // 1.0 belongs to the last bin, 71, and doesn't fall past the end.
    EXPECT_EQ(n.Histogram[0][71], 1);
    EXPECT_EQ(n.Histogram[0][0], 1);
    EXPECT_EQ(n.Extremum[0], -1);
    // Sums over the bins to show that values outside 0 to 1 are left out altogether and not pushed
    // into the first or last bin. They still count in mean, minimum and maximum: (1.5 + 2) / 2 =
    // 1.75.
    int total1 = 0, total2 = 0;
    for (int k = 0; k < kHistogramBins; ++k) {
        total1 += n.Histogram[1][k];
        total2 += n.Histogram[2][k];
    }
    EXPECT_EQ(total1, 0);
    EXPECT_EQ(total2, 0);
    EXPECT_EQ(n.Min[1], 1.0f); // the start value: nothing below it
    EXPECT_EQ(n.Max[1], 2.0f);
    EXPECT_EQ(n.Mean[1], 1.75f);
    EXPECT_EQ(n.Min[2], -1.0f);
    EXPECT_EQ(n.Max[2], 3.0f);
    EXPECT_EQ(n.Min[3], 0.4f);
    EXPECT_EQ(n.Max[3], 0.4f);
    EXPECT_EQ(n.RMSD[3], 0.0f);

    // One counted cell: no deviation. Nothing readable: mean 0, minimum 1, maximum 0, empty histograms.
    const NormComparison one = CompareCellsWithNorm({path}, CellRect{17, 17, 17, 17});
    EXPECT_EQ(one.Cells, 1);
    // With one cell the divisor N - 1 is 0, so the deviation has to be set to 0 without dividing.
    EXPECT_EQ(one.RMSD[3], 0.0f);

    const QString foreign = WriteNorm(dir, "2.tdb", s);
    {
        // The inner block closes the file, so the changed magic is on disk before the comparison
        // reads it.
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("XXXX");
    }
    const QString shortFile = WriteNorm(dir, "3.tdb", s);
    // The seven layers take 7 * 36 * 36 * 4 = 36288 bytes, so the file ends one byte early. Its
    // header is whole, which is why the text is 156 and not one of the header's.
    ASSERT_TRUE(QFile::resize(shortFile, kLayerImagesFileOffset + 36287));
    const QString fifo = dir.filePath("4.tdb");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    boxes.Clear();
    const NormComparison none = CompareCellsWithNorm({foreign, shortFile, fifo}, kTwoCells);
    EXPECT_EQ(boxes.Texts(), (QStringList{NumberedText(2634, {foreign}), NumberedText(156, {shortFile}),
                                          NumberedText(158, {fifo})}));
    // FilesRead tells this result apart from real data; the minimum of 1 above the maximum of 0 is
    // just the start values left standing.
    EXPECT_EQ(none.FilesRead, 0);
    EXPECT_EQ(none.Cells, 0);
    for (int L = 0; L < 7; ++L) {
        EXPECT_EQ(none.Mean[L], 0.0f);
        EXPECT_EQ(none.RMSD[L], 0.0f);
        EXPECT_EQ(none.Min[L], 1.0f);
        EXPECT_EQ(none.Max[L], 0.0f);
        EXPECT_EQ(none.Extremum[L], -1);
        EXPECT_EQ(none.Histogram[L], LayerHistogram{});
    }
}

// Here each file first gives one mean per layer, and the statistics run over those means, unlike
// CompareCellsWithNorm, which pools the cells.
TEST(NormLayerStatistics, MeansOfTheDiscOverTheFilesRead)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // Builds a file with one value per layer inside the disc. (35 - g) / 2 turns the grid row
    // round and halves it, and c / 2 halves the column, so each electrode covers two by two grid
    // cells.
    auto constant = [](std::array<float, 7> v) {
        NormSpec s;
        // Outside the disc the values must not count.
        s.Value = [v](int L, int g, int c) { return IsElectrodeCell((35 - g) / 2, c / 2) ? v[size_t(L)] : 9.0f; };
        return s;
    };
    ScriptedMessages boxes;
    // One file: minimum = maximum = mean, no deviation, extremum truncated to hundredths; a mean above 1
    // falls in bin 100 (minimum stays 1), a negative one in bin 0 (maximum stays 0).
    const QString one = WriteNorm(dir, "1.tdb", constant({0.2937f, 0.5f, 1.3f, -0.25f, 0.999f, 0.0f, 0.29f}));
    NormLayerStatistics s = ComputeNormLayerStatistics({one});
    EXPECT_EQ(s.FilesRead, 1);
    // Compared with the widened float, since the double 0.2937 is a different number.
    EXPECT_EQ(s.Mean[0], double(0.2937f));
    EXPECT_EQ(s.Min[0], double(0.2937f));
    EXPECT_EQ(s.Max[0], double(0.2937f));
    EXPECT_EQ(s.RMSD[0], 0.0);
    EXPECT_DOUBLE_EQ(s.Extremum[0], 0.29);
    EXPECT_DOUBLE_EQ(s.Extremum[1], 0.50);
    EXPECT_EQ(s.Min[2], 1.0);
    EXPECT_DOUBLE_EQ(s.Extremum[2], 1.00);
    EXPECT_EQ(s.Max[3], 0.0);
    EXPECT_EQ(s.Extremum[3], 0.0);
    // Truncation again: rounding 0.999 to hundredths would give 1.00.
    EXPECT_DOUBLE_EQ(s.Extremum[4], 0.99);
    EXPECT_DOUBLE_EQ(s.Extremum[6], 0.28); // 0.29f is a little below 0.29

    // Two files in different hundredths: a tie, extremum 0; R.M.S.D. divides by N.
    const QString two = WriteNorm(dir, "2.tdb", constant({0.4937f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    const QString gone = dir.filePath("gone.tdb");
    s = ComputeNormLayerStatistics({one, gone, two});
    EXPECT_EQ(boxes.Texts(), QStringList{NumberedText(158, {gone})});
    EXPECT_EQ(s.FilesRead, 2);
    // Hundredths 29 and 49 hold one file each. A tie gives 0 here, where the cell comparison gives
    // -1.
    EXPECT_EQ(s.Extremum[0], 0.0);
    EXPECT_DOUBLE_EQ(s.Extremum[1], 0.50);
    // The mean in double of the two float32 file means; the deviation in float32 about it, divisor 2.
    EXPECT_EQ(s.Mean[0], 0.3937000036239624);
    // The two means lie 0.1 either side of their average: sqrt(0.02 / 2) is 0.1, while a divisor
    // of N - 1 would give about 0.141.
    EXPECT_EQ(s.RMSD[0], double(0.099999994f));
    EXPECT_EQ(s.Min[0], double(0.2937f));
    EXPECT_EQ(s.Max[0], double(0.4937f));

    // Nothing read: minimum 1, the rest 0.
    s = ComputeNormLayerStatistics({});
    for (int L = 0; L < 7; ++L) {
        EXPECT_EQ(s.Min[L], 1.0);
        EXPECT_EQ(s.Max[L], 0.0);
        EXPECT_EQ(s.Mean[L], 0.0);
        EXPECT_EQ(s.RMSD[L], 0.0);
        EXPECT_EQ(s.Extremum[L], 0.0);
    }
}
