// The PROTOCOL command over the records of the open panels: the checks and their messages, the gland
// statistics of the second layer and the fields of a new protocol page.
#include "tests/common/scriptedmessages.h"

#include "export/protocolcommand.h"
#include "platform/electrodemask.h"
#include "measurement/layerhistogram.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {
// Stands for the flag combinations of a record header: None sets no flag, P12 sets both phase
// flags at once, and each other value sets the single flag it is compared with in Source.
enum Period { None, P1, P2, P12, Post, Preg, Lact };

// An aggregate with defaults, so the tables below can give just the leading members: {"123", 1,
// P1} leaves Level at 0.5 and Folder at "A".
struct Panel {
    const char *Code = "123";
    int Side = 1;
    Period Kind = P1;
    float Level = 0.5f;
    const char *Folder = "A";
};

// Builds the record of one open panel. The folder is taken from the panel, so records of one
// patient can be spread over A and B under the temporary root.
TProtocolSource Source(const Panel &p, const QString &root)
{
    TProtocolSource s;
    IZMER_HEADER &h = s.Header;
    SetFieldText(h.PatientCode, QByteArray(p.Code));
    SetFieldText(h.PatientName, QByteArray("Anna Example"));
    h.BirthDay = 12;
    h.BirthMonth = 4;
    h.BirthYear = 1960;
    // 1 is the left gland and 2 the right, as the "no left" and "no right" cases below show.
    h.Side = uint8_t(p.Side);
    h.Phase1 = p.Kind == P1 || p.Kind == P12;
    h.Phase2 = p.Kind == P2 || p.Kind == P12;
    h.Postmenopause = p.Kind == Post;
    h.Pregnancy = p.Kind == Preg;
    h.Lactation = p.Kind == Lact;
    // Ages are counted up to this stamp, not up to 14 December, which the tests pass as the
    // protocol date. A birthday on 2 December is therefore still ahead.
    h.MeasurementStamp = StampFromWallClock(QDate(2026, 12, 1), QTime(10, 0));
    // A uniform layer makes the gland's mean equal Level whichever cells are taken, so the
    // expected figures can be worked out by hand.
    s.Layer2.fill(p.Level);
    s.FilePath = root + QLatin1Char('/') + QLatin1String(p.Folder) + QStringLiteral("/1.tdb");
    return s;
}

class ProtocolCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folders must exist before Card or a test creates files in them, because opening a
        // QFile for writing does not create missing directories.
        for (const char *f : {"A", "B"})
            QDir(root.path()).mkpath(QLatin1String(f));
        settings.PatientsBase = root.filePath(QStringLiteral("A"));
        settings.Place = QStringLiteral("Main street 1");
        settings.Phone = QStringLiteral("123");
        settings.Doctor = QStringLiteral("Dr. Li");
        settings.Organization = QStringLiteral("City Hospital");
        settings.Department = QStringLiteral("Mammology");
    }
    // DecimalSeparator is global. Without this reset, the comma set by the period test would carry
    // over into later tests that expect a point.
    void TearDown() override { DecimalSeparator = QLatin1Char('.'); }
    // Creates an empty card file; its presence is enough for these tests. The ASSERT leaves just
    // this helper on failure, so the calling test would still go on.
    void Card(const char *folder, const char *code = "123")
    {
        QFile f(root.filePath(QLatin1String(folder) + QLatin1Char('/') + QLatin1String(code) + QStringLiteral(".crd")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Runs the command over fresh records and logs what the hooks receive. The records live in a
    // member because TProtocolData refers to its panels by pointer and the tests read data after
    // Run has returned. data itself is not reset here, so it carries over from one Run to the next
    // within a test.
    TProtocolOutcome Run(const std::vector<Panel> &panels, int current = 0)
    {
        sources.clear();
        for (const Panel &p : panels)
            sources.push_back(Source(p, root.path()));
        TProtocolCommandHooks hooks;
        hooks.OpenSaved = [this](const QString &path) { saved << path; };
        hooks.OpenNew = [this](const TProtocolPageFill &f) { fills.push_back(f); };
        hooks.ApplyMode = [this] { ++applyMode; };
        return RunProtocolCommand(data, sources, current, settings, QDate(2026, 12, 14), hooks);
    }
    // Reads the latest page. An absent page gives an empty string too, so a check for a missing
    // field has to go through Filled.
    QString Fill(const char *field) const { return fills.empty() ? QString() : fills.back().Value(QLatin1String(field)); }
    bool Filled(const char *field) const { return !fills.empty() && fills.back().Has(QLatin1String(field)); }

    ScriptedMessages boxes;
    QTemporaryDir root;
    TProtocolSettings settings;
    TProtocolData data;
    std::vector<TProtocolSource> sources;
    QStringList saved;
    std::vector<TProtocolPageFill> fills;
    int applyMode = 0;
};

// Takes the expected wording from the same text table as the program, so the tests pin the message
// number and its arguments rather than the phrasing.
QString Text(int id, std::initializer_list<QVariant> args = {}) { return FormatNumberedText(LoadText(id), args); }
} // namespace

// The two panels would fail the later checks: their codes differ, neither has a phase and there is
// no card. Shown without a message proves that the search for a saved protocol comes first. It
// uses the code up to the dot, so 123.4 finds 123.XML, and the hook gets the name as spelled on
// disk.
TEST_F(ProtocolCommand, SavedProtocolOpensWithoutChecks)
{
    QFile f(root.filePath(QStringLiteral("A/123.XML"))); // found in another letter case too
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(Run({{"123.4", 1, None}, {"999", 1, None}}), TProtocolOutcome::Shown);
    EXPECT_EQ(saved, QStringList{root.filePath(QStringLiteral("A/123.XML"))});
    EXPECT_TRUE(fills.empty());
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// Runs each row through the whole command and compares messages, outcome and chosen case. Answers
// feed the question boxes: 1 goes on, 2 refuses. A case left at 0 means the run stopped before
// choosing one. A period such as pcPostmenopause is already set when a later panel or a missing
// side stops the run. Refusing a first-phase protocol leaves pcBothPhases, while accepting it
// gives pcFirstPhase.
TEST_F(ProtocolCommand, ChecksAndTheirMessages)
{
    struct Case {
        const char *What;
        std::vector<Panel> Panels;
        std::vector<const char *> Cards;
        std::vector<int> Answers;
        QStringList Messages;
        TProtocolOutcome Outcome;
        int32_t ProtocolCase;
    };
    const QString A = root.filePath(QStringLiteral("A/123.crd"));
    const Case cases[] = {
        {"codes differ", {{"123", 1, P1}, {"124", 2, P1}}, {"A"}, {}, {Text(172, {"123", "124"})},
         TProtocolOutcome::Stopped, 0},
        {"codes equal up to the dot", {{"123.1", 1, P1}, {"123.2", 2, P1}}, {"A"}, {1},
         {Text(175), LoadText(10201)}, TProtocolOutcome::Shown, pcFirstPhase},
        {"three folders", {{"123", 1, P1, 0.5f, "A"}, {"123", 2, P1, 0.5f, "B"}, {"123", 2, P2, 0.5f, "A"},
                           {"123", 1, P2, 0.5f, "A"}},
         {"A", "B"}, {}, {Text(174, {3, A})}, TProtocolOutcome::Shown, pcBothPhases},
        {"no card", {{"123", 1, P1}, {"123", 2, P1}}, {}, {}, {LoadText(173) + QStringLiteral(" ") + LoadText(199)},
         TProtocolOutcome::CardMissing, 0},
        {"first phase refused", {{"123", 1, P1}, {"123", 2, P1}}, {"A"}, {2}, {LoadText(10201)},
         TProtocolOutcome::Stopped, pcBothPhases},
        {"second phase only", {{"123", 1, P2}, {"123", 2, P2}}, {"A"}, {1}, {LoadText(10202)},
         TProtocolOutcome::Shown, pcSecondPhase},
        {"two first-phase left", {{"123", 1, P1}, {"123", 1, P1}, {"123", 2, P1}}, {"A"}, {},
         {Text(183, {2, 1, LoadText(180)})}, TProtocolOutcome::Stopped, 0},
        {"second-phase right missing", {{"123", 1, P1}, {"123", 2, P1}, {"123", 1, P2}}, {"A"}, {},
         {LoadText(10206)}, TProtocolOutcome::Stopped, 0},
        {"both flags in both places", {{"123", 1, P12}, {"123", 2, P12}}, {"A"}, {}, {}, TProtocolOutcome::Shown,
         pcBothPhases},
        {"further panel without a phase", {{"123", 1, P1}, {"123", 2, None}}, {"A"}, {}, {Text(178, {2})},
         TProtocolOutcome::Stopped, 0},
        {"first panel without any period", {{"123", 1, None}, {"123", 2, Preg}}, {"A"}, {}, {Text(178, {1})},
         TProtocolOutcome::Stopped, 0},
        {"period differs", {{"123", 1, Post}, {"123", 2, Preg}}, {"A"}, {}, {Text(187, {2, LoadText(184)})},
         TProtocolOutcome::Stopped, pcPostmenopause},
        {"no left", {{"123", 2, Post}}, {"A"}, {}, {LoadText(10207)}, TProtocolOutcome::Stopped, pcPostmenopause},
        {"no right", {{"123", 1, Lact}}, {"A"}, {}, {LoadText(10208)}, TProtocolOutcome::Stopped, pcLactation},
        {"two right", {{"123", 1, Post}, {"123", 2, Post}, {"123", 2, Post}}, {"A"}, {},
         {Text(189, {2, LoadText(181)})}, TProtocolOutcome::Stopped, pcPostmenopause},
        {"pregnancy", {{"123", 2, Preg}, {"123", 1, Preg}}, {"A"}, {}, {}, TProtocolOutcome::Shown, pcPregnancy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // The temporary folder is shared by the rows, so cards of the previous row must go, or "no
        // card" would find the one left by "three folders".
        QDir(root.filePath(QStringLiteral("A"))).remove(QStringLiteral("123.crd"));
        QDir(root.filePath(QStringLiteral("B"))).remove(QStringLiteral("123.crd"));
        for (const char *folder : c.Cards)
            Card(folder);
        boxes.Clear();
        boxes.Answer({});
        for (int a : c.Answers)
            boxes.Answer({a});
        fills.clear();
        EXPECT_EQ(Run(c.Panels), c.Outcome);
        EXPECT_EQ(boxes.Texts(), c.Messages);
        EXPECT_EQ(fills.size(), c.Outcome == TProtocolOutcome::Shown ? 1u : 0u);
        // As data survives from row to row, an expected 0 also proves that the command clears the
        // old case: "no card" follows a row that ended with pcBothPhases.
        EXPECT_EQ(data.ProtocolCase, c.ProtocolCase);
        if (!fills.empty()) {
            // The new protocol is named by the code without its dotted part and placed in folder
            // A: 123.1 and 123.2 both lead to A/123.xml, and a panel from B does not change that.
            EXPECT_EQ(fills.back().ProtocolPath, root.filePath(QStringLiteral("A/123.xml")));
        }
    }
}

// A differing name or birth year is reported but does not stop the command. The records are built
// by hand instead of through Run because their headers must be altered before the call.
TEST_F(ProtocolCommand, IdentityWarningsGoOn)
{
    Card("A");
    std::vector<Panel> panels{{"123", 1, Post}, {"123", 2, Post}};
    sources.clear();
    TProtocolCommandHooks hooks;
    hooks.OpenNew = [this](const TProtocolPageFill &f) { fills.push_back(f); };
    std::vector<TProtocolSource> s{Source(panels[0], root.path()), Source(panels[1], root.path())};
    SetFieldText(s[1].Header.PatientName, QByteArray("Other"));
    s[1].Header.BirthYear = 1961;
    EXPECT_EQ(RunProtocolCommand(data, s, 1, settings, QDate(2026, 12, 14), hooks), TProtocolOutcome::Shown);
    EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(176), LoadText(177)}));
    // The current panel supplies the patient.
    EXPECT_EQ(fills.back().Value(QStringLiteral("edFIO")), QStringLiteral("Other"));
    // 2026 - 1961 = 65, with the April birthday already past. The first panel, born in 1960, would
    // have given 66.
    EXPECT_EQ(fills.back().Value(QStringLiteral("stAGE")), QStringLiteral("65"));
}

// With just the first phase measured, fields of the second phase, of the change between phases and
// of the periods must be absent from the page, not merely empty.
TEST_F(ProtocolCommand, FirstPhaseProtocolFillsFirstPhaseFieldsOnly)
{
    Card("A");
    boxes.Answer({1});
    ASSERT_EQ(Run({{"123", 1, P1, 0.375f}, {"123", 2, P1, 0.5f}}), TProtocolOutcome::Shown);
    EXPECT_EQ(applyMode, 1);
    EXPECT_EQ(Fill("stCICL"), LoadText(217));
    EXPECT_EQ(Fill("stSE1_L"), QStringLiteral("0.38"));
    EXPECT_EQ(Fill("stSE1_R"), QStringLiteral("0.50"));
    // The difference is right minus left: 0.5 - 0.375 = 0.125. Both values are exact in binary, so
    // this is a true tie and pins rounding away from zero; rounding to even would give 0.12.
    EXPECT_EQ(Fill("stSRE1"), QStringLiteral("0.13 ")); // with its trailing blank
    EXPECT_TRUE(Filled("stRG1"));
    for (const char *f : {"stSE2_L", "stSE2_R", "stSRE2", "stRG2", "stFE_L", "stFE_R", "stSE_L", "stSE_R", "stSRE0",
                          "stRG0", "stSE_PH", "stSRE_RZH_PH"})
        EXPECT_FALSE(Filled(f)) << f;
    // Built through the system locale because the short date format depends on the machine running
    // the test.
    EXPECT_EQ(Fill("stDATE"), QLocale::system().toString(QDate(2026, 12, 14), QLocale::ShortFormat));
    EXPECT_EQ(Fill("stCODE"), QStringLiteral("123"));
    EXPECT_EQ(Fill("edFIO"), QStringLiteral("Anna Example"));
    // Each part ends with its own blank, hence the one at the end. The e-mail part is left out
    // because no address is set.
    EXPECT_EQ(Fill("stLPUA"), QStringLiteral("Address: Main street 1 Phone: 123 "));
    EXPECT_EQ(Fill("stDOCTOR"), QStringLiteral("Dr. Li"));
    EXPECT_EQ(Fill("stLPUN"), QStringLiteral("City Hospital"));
    EXPECT_EQ(Fill("stLPUO"), QStringLiteral("Mammology"));
    EXPECT_EQ(Fill("stAGE"), QStringLiteral("66"));
    EXPECT_EQ(Fill("stRAST"), QStringLiteral("(0.43-0.78)"));
    // At age 66 the band is 0.43-0.78: the left mean 0.375 lies below it and the right mean 0.5
    // inside it.
    EXPECT_EQ(Fill("stVE_L"), QStringLiteral("<5 pct."));
    EXPECT_EQ(Fill("stVE_GRANITSI_R"), QStringLiteral("5-95 pct."));
    EXPECT_EQ(Fill("stZAKL"), LoadText(2020)); // 46 and over outside the periods
    EXPECT_EQ(Fill("stTIP_L"), LoadText(3705));
    EXPECT_TRUE(fills.back().LogoFile.isEmpty());
}

// A period protocol uses the fields ending in 0, _L and _R without a phase number. The comma must
// reach the computed figures as well as the ranges taken from tables.
TEST_F(ProtocolCommand, PeriodProtocolAndDecimalSeparator)
{
    Card("A");
    DecimalSeparator = QLatin1Char(',');
    const QString logo = root.filePath(QStringLiteral("logo.jpg"));
    // The unnamed QFile creates an empty file and closes it at the end of the statement.
    QFile(logo).open(QIODevice::WriteOnly);
    settings.Logo = logo;
    settings.Email = QStringLiteral("a@b");
    ASSERT_EQ(Run({{"123", 1, Post, 0.25f}, {"123", 2, Post, 0.75f}}), TProtocolOutcome::Shown);
    EXPECT_EQ(Fill("stCICL"), LoadText(184));
    for (const char *f : {"stSE_PH", "stSRE_PH", "stRG_PH"})
        EXPECT_EQ(Fill(f), LoadText(184));
    EXPECT_EQ(Fill("stSRE_RZH_PH"), QStringLiteral("(-0,10-0,10)"));
    EXPECT_EQ(Fill("stRG_RZH_PH"), QStringLiteral("(below 40%)"));
    EXPECT_EQ(Fill("stSE_L"), QStringLiteral("0,25"));
    EXPECT_EQ(Fill("stSE_R"), QStringLiteral("0,75"));
    EXPECT_EQ(Fill("stSRE0"), QStringLiteral("0,50"));
    // Uniform layers of 0.25 and 0.75 share no histogram bin, so the distributions differ
    // completely.
    EXPECT_EQ(Fill("stRG0"), QStringLiteral("100,00%"));
    EXPECT_EQ(Fill("stRAST"), QStringLiteral("(0,43-0,78)"));
    EXPECT_EQ(Fill("stZAKL"), LoadText(2021));
    // 0.25 lies between the type bounds 0.22 and 0.29, and the right gland's 0.75 lies above the
    // last bound, 0.65.
    EXPECT_EQ(Fill("stTIP_L"), LoadText(3704));
    EXPECT_EQ(Fill("stTIP_R"), LoadText(3707));
    EXPECT_EQ(Fill("stLPUA"), QStringLiteral("Address: Main street 1 Phone: 123 Email: a@b "));
    EXPECT_EQ(fills.back().LogoFile, logo);
    for (const char *f : {"stSE1_L", "stSRE1", "stRG1", "stFE_L"})
        EXPECT_FALSE(Filled(f)) << f;
}

// Type and age band rest on the smaller of a gland's two phase means: min(0.5, 0.625) on the left,
// min(0.25, 0.125) on the right.
TEST_F(ProtocolCommand, BothPhasesTakeEachGlandsSmallerMean)
{
    Card("A");
    ASSERT_EQ(Run({{"123", 1, P1, 0.5f}, {"123", 2, P1, 0.25f}, {"123", 1, P2, 0.625f}, {"123", 2, P2, 0.125f}}),
              TProtocolOutcome::Shown);
    EXPECT_EQ(Fill("stCICL"), LoadText(163) + QStringLiteral(" 1 2"));
    // The change is second phase minus first: 0.625 - 0.5 = 0.125 on the left and 0.125 - 0.25 =
    // -0.125 on the right. Both ties round away from zero.
    EXPECT_EQ(Fill("stFE_L"), QStringLiteral("0.13"));
    EXPECT_EQ(Fill("stFE_R"), QStringLiteral("-0.13"));
    EXPECT_EQ(Fill("stSRE2"), QStringLiteral("-0.50 "));
    EXPECT_EQ(Fill("stTIP_L"), LoadText(3705)); // 0.5, smaller than 0.625
    // The first-phase mean of 0.25 would have given 3704, so this line tells the two phases apart.
    EXPECT_EQ(Fill("stTIP_R"), LoadText(3703)); // 0.125
    EXPECT_EQ(Fill("stVE_R"), QStringLiteral("<5 pct."));
}

// The age is the difference in years, less one while the birthday is still to come: born 2
// December 1955 and measured 1 December 2026 gives 71 - 1 = 70. On the birthday itself the new age
// counts. An impossible date brings one message and drops the age fields, yet the page still
// opens.
TEST_F(ProtocolCommand, AgeDatesAndEmptyValues)
{
    Card("A");
    struct Case {
        int BirthYear, BirthMonth, BirthDay;
        QString Age, Rast, Zakl;
        QStringList Messages;
    };
    const Case cases[] = {
        {2026, 1, 5, "0", "(0.18-0.44)", "", {}},                         // under a year: no period
        {2028, 1, 5, "-2", "(0.18-0.44)", LoadText(2016), {}},            // born after the measurement
        {1997, 12, 1, "29", "(0.18-0.44)", LoadText(2017), {}},
        {1996, 12, 1, "30", "(0.16-0.53)", LoadText(2018), {}},
        {1957, 12, 1, "69", "(0.43-0.78)", LoadText(2021), {}},
        {1956, 12, 1, "70", "(0.50-0.64)", LoadText(2021), {}},
        {1955, 12, 2, "70", "(0.50-0.64)", LoadText(2021), {}},           // a day before the 71st birthday
        {1955, 12, 1, "71", "(0.50-0.64)", LoadText(2021), {}},
        {1960, 13, 1, "<none>", "<none>", "<none>", {LoadText(1124)}},    // no date
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Age.toStdString() + " " + std::to_string(c.BirthYear));
        std::vector<TProtocolSource> s{Source({"123", 1, Post, 0.5f}, root.path()),
                                       Source({"123", 2, Post, 0.0f}, root.path())};
        for (auto &x : s) {
            x.Header.BirthYear = c.BirthYear;
            x.Header.BirthMonth = uint8_t(c.BirthMonth);
            x.Header.BirthDay = uint16_t(c.BirthDay);
        }
        // The right gland's region is one cell: its mean is 0.
        s[1].Region = {144, 144, 144, 144, 3};
        boxes.Clear();
        fills.clear();
        TProtocolCommandHooks hooks;
        hooks.OpenNew = [this](const TProtocolPageFill &f) { fills.push_back(f); };
        ASSERT_EQ(RunProtocolCommand(data, s, 0, settings, QDate(2026, 12, 14), hooks), TProtocolOutcome::Shown);
        // Separates a field that was not filled from one filled with empty text. The age 0 row
        // needs this: its stZAKL is present but empty.
        auto value = [&](const char *f) { return Filled(f) ? Fill(f) : QStringLiteral("<none>"); };
        EXPECT_EQ(value("stAGE"), c.Age);
        EXPECT_EQ(value("stRAST"), c.Rast);
        EXPECT_EQ(value("stZAKL"), c.Zakl);
        EXPECT_EQ(boxes.Texts(), c.Messages);
        // The band is derived from the row's own age, as the two functions are tested separately
        // below. For 0.5 it changes from above the range at 29 to inside it at 30, and at 70 it
        // sits exactly on the lower limit.
        EXPECT_EQ(value("stVE_L"), c.Rast == QLatin1String("<none>") ? QStringLiteral("<none>") : AgeBand(0.5f, AgeReference(c.Age.toInt())));
        // The gland without a value: no mean, difference, band or structure type.
        for (const char *f : {"stSE_R", "stSRE0", "stVE_R", "stVE_GRANITSI_R", "stTIP_R"})
            EXPECT_FALSE(Filled(f)) << f;
        // The structure type depends on the mean alone, so it is filled even in the row without a
        // valid birth date.
        EXPECT_EQ(value("stTIP_L"), LoadText(3705));
        EXPECT_TRUE(Filled("stRG0")); // computed with one cell on the right
    }
}

// Checks the lookup tables at their edges. The outer ages -5 and 120 are samples of open-ended
// rows.
TEST(ProtocolTables, AgeReferenceBandsStructureAndPeriodWhole)
{
    struct Ref {
        int From, To;
        const char *Text;
        float P5, P50, P95;
    };
    const Ref refs[] = {{-5, 29, "(0,18-0,44)", 0.18f, 0.28f, 0.44f}, {30, 39, "(0,16-0,53)", 0.16f, 0.40f, 0.53f},
                        {40, 49, "(0,22-0,63)", 0.22f, 0.51f, 0.63f}, {50, 59, "(0,32-0,72)", 0.32f, 0.58f, 0.72f},
                        {60, 69, "(0,43-0,78)", 0.43f, 0.57f, 0.78f}, {70, 120, "(0,50-0,64)", 0.50f, 0.57f, 0.64f}};
    for (const Ref &r : refs)
        for (int age : {r.From, r.To}) {
            const TAgeReference a = AgeReference(age);
            EXPECT_EQ(a.Text, QLatin1String(r.Text)) << age;
            EXPECT_EQ(a.P5, r.P5);
            EXPECT_EQ(a.P50, r.P50);
            EXPECT_EQ(a.P95, r.P95);
            // nextafter gives the closest float outside the limit, so these four lines prove that
            // both P5 and P95 belong to the middle band.
            EXPECT_EQ(AgeBand(std::nextafter(r.P5, 0.0f), a), QStringLiteral("<5 pct."));
            EXPECT_EQ(AgeBand(r.P5, a), QStringLiteral("5-95 pct."));
            EXPECT_EQ(AgeBand(r.P95, a), QStringLiteral("5-95 pct."));
            EXPECT_EQ(AgeBand(std::nextafter(r.P95, 1.0f), a), QStringLiteral(">95 pct."));
        }
    // An upper bound belongs to the lower type, but the comparison is made in double: 0.22f, 0.29f
    // and 0.65f are slightly below their decimals and stay in the lower type, while 0.56f is
    // slightly above and moves up. Turning the bounds into floats would change that last result.
    const std::pair<float, int> types[] = {{0.0001f, 3703}, {0.22f, 3703},  {0.2201f, 3704}, {0.29f, 3704},
                                           {0.2901f, 3705}, {0.5599f, 3705}, {0.56f, 3706}, // 0.56f lies above the double bound 0.56
                                            {0.65f, 3706},
                                           {0.6501f, 3707}, {1.5f, 3707}};
    for (const auto &[mean, text] : types)
        EXPECT_EQ(StructureTypeText(mean), text) << mean;
    // From 18 to 45 the samples show the age alone deciding. From 46 on, the phase cases give 2020
    // and the periods 2021. Age 0 returns 0, meaning no text, whereas a negative age falls in the
    // group under 18.
    const std::tuple<int, int32_t, int> periods[] = {
        {0, pcPostmenopause, 0}, {-3, pcBothPhases, 2016},  {17, pcFirstPhase, 2016},   {18, pcFirstPhase, 2017},
        {29, pcBothPhases, 2017}, {30, pcBothPhases, 2018},  {39, pcBothPhases, 2018},   {40, pcBothPhases, 2020},
        {45, pcPregnancy, 2020},  {46, pcBothPhases, 2020},  {46, pcSecondPhase, 2020},  {46, pcPostmenopause, 2021},
        {46, pcPregnancy, 2021},  {80, pcLactation, 2021},   {80, pcFirstPhase, 2020}};
    for (const auto &[age, c, text] : periods)
        EXPECT_EQ(AgePeriodText(age, c), text) << age << " " << c;
}

namespace {
// A layer whose value names its cell, so that a mean tells which cells were taken.
TProtocolSource Numbered()
{
    TProtocolSource s;
    // Dividing by a power of two keeps every value exact in float, and for 36 by 36 cells the
    // largest stays below 1, inside the histogram's range.
    for (int g = 0; g < kLayerCells; ++g)
        s.Layer2[size_t(g)] = float(g) / 2048.0f;
    return s;
}

// Works out the expected mean independently of the code under test. An electrode covers 2 by 2
// cells, hence the halved indices, and 256 electrodes give the 1024 cells checked below.
double DiscMean(const TProtocolSource &s)
{
    double sum = 0;
    int n = 0;
    for (int r = 0; r < 36; ++r)
        for (int c = 0; c < 36; ++c)
            if (IsElectrodeCell(r / 2, c / 2)) {
                // The layer is stored with its rows in reverse of the display: display row 0 is
                // read from grid row 35.
                sum += s.Layer2[size_t((35 - r) * 36 + c)];
                ++n;
            }
    EXPECT_EQ(n, 1024);
    return sum / n;
}

// Puts the same two records in both phase slots, ordered left, right, left, right. Just the
// pointers are kept, so the records must outlive the result.
TProtocolData Pair(const TProtocolSource *l, const TProtocolSource *r, int32_t protocolCase = pcFirstPhase)
{
    TProtocolData d;
    d.ProtocolCase = protocolCase;
    d.ProtocolPanels = {l, r, l, r};
    return d;
}
} // namespace

TEST(GlandStatistics, RegionsOfTheLayer)
{
    TProtocolSource l = Numbered(), r = Numbered();
    const double whole = DiscMean(l);
    // Five ways to describe the whole disc: corners may come in either order, and the last number
    // is the scale. At scale 3 a cell is 288 / 36 = 8 units wide, at scale 2 it is 144 / 36 = 4.
    // The far edge, 288 / 8 = 36, is one past the last column and must add nothing.
    const TGlandRegion regions[] = {{0, 0, 288, 288, 3}, {0, 0, 144, 144, 2}, {288, 288, 0, 0, 3}, {288, 0, 0, 288, 3},
                                    {0, 144, 144, 0, 2}};
    for (const TGlandRegion &g : regions) {
        l.Region = g;
        r.Region = {0, 0, 288, 288, 3};
        TProtocolData d = Pair(&l, &r);
        ComputeGlandStatistics(d, 0.0);
        EXPECT_NEAR(d.GlandStats[0].Mean, whole, 1e-6) << g.Left << "," << g.Top << "," << g.Right << "," << g.Bottom;
        EXPECT_EQ(d.GlandStats[0].Mean, d.GlandStats[1].Mean);
        EXPECT_EQ(d.GlandStats[0].SideDivergence, 0.0f);
    }
    // The correction is added to every value before it is measured.
    TProtocolData d = Pair(&l, &r);
    ComputeGlandStatistics(d, 0.125);
    EXPECT_NEAR(d.GlandStats[0].Mean, whole + 0.125, 1e-6);
}

TEST(GlandStatistics, OneCellAndValuesAtTheEnds)
{
    // One cell: no mean, yet its histogram counts for the divergence.
    TProtocolSource one, all;
    one.Layer2.fill(0.25f);
    all.Layer2.fill(0.75f);
    // Both corners are inclusive: 144 / 8 = 18 on each side selects the single cell in row 18,
    // column 18.
    one.Region = {144, 144, 144, 144, 3};
    TProtocolData d = Pair(&one, &all);
    ComputeGlandStatistics(d, 0.0);
    EXPECT_EQ(d.GlandStats[0].Mean, 0.0f);
    EXPECT_EQ(d.GlandStats[1].Mean, 0.75f);
    EXPECT_FLOAT_EQ(d.GlandStats[0].SideDivergence, 100.0f);
    // The divergence of a pair is stored with the left gland; the right entry stays 0.
    EXPECT_EQ(d.GlandStats[1].SideDivergence, 0.0f);

    // Two cells of row 18, columns 18 and 19 (display row 18 is grid row 17).
    auto twoCells = [](float a, float b) {
        TProtocolSource s;
        s.Layer2.fill(0.5f);
        s.Layer2[size_t(17 * 36 + 18)] = a;
        s.Layer2[size_t(17 * 36 + 19)] = b;
        s.Region = {144, 144, 152, 144, 3};
        return s;
    };
    // 1.0 falls in bin 71: against 0.99 (bin 70) and 1.0 the distributions differ by half.
    TProtocolSource ones = twoCells(1.0f, 1.0f), mixed = twoCells(0.99f, 1.0f);
    d = Pair(&ones, &mixed);
    ComputeGlandStatistics(d, 0.0);
    EXPECT_FLOAT_EQ(d.GlandStats[0].SideDivergence, 50.0f);
    EXPECT_EQ(d.GlandStats[0].Mean, 1.0f);
    // -0.01 counts toward the mean, not toward the histogram.
    TProtocolSource negative = twoCells(-0.01f, 0.5f), halves = twoCells(0.5f, 0.5f);
    d = Pair(&negative, &halves);
    ComputeGlandStatistics(d, 0.0);
    // (-0.01 + 0.5) / 2 = 0.245, so both cells enter the mean.
    EXPECT_FLOAT_EQ(d.GlandStats[0].Mean, 0.245f);
    // The histogram holds one value on the left and two on the right, yet they match: shares are
    // taken of the values counted, not of the cells in the region.
    EXPECT_EQ(d.GlandStats[0].SideDivergence, 0.0f);
    // A side without any cell: no divergence.
    TProtocolSource outside = halves;
    // 0 / 8 = 0 and 8 / 8 = 1 select the four cells of the corner electrode. With nothing to
    // average, the mean must come out as 0 and not as a division by zero.
    outside.Region = {0, 0, 8, 8, 3}; // corner cells lie outside the disc
    d = Pair(&outside, &halves);
    ComputeGlandStatistics(d, 0.0);
    EXPECT_EQ(d.GlandStats[0].Mean, 0.0f);
    EXPECT_EQ(d.GlandStats[0].SideDivergence, 0.0f);
}

// The case decides which pairs are computed: entries 0 and 1 for the first phase, 2 and 3 for the
// second. A period uses the first pair. Both layers are non-zero, so a mean of 0 marks an entry
// left untouched.
TEST(GlandStatistics, OnlyTheChosenPairs)
{
    TProtocolSource a, b;
    a.Layer2.fill(0.25f);
    b.Layer2.fill(0.5f);
    const std::pair<int32_t, std::array<bool, 4>> cases[] = {{pcFirstPhase, {true, true, false, false}},
                                                             {pcSecondPhase, {false, false, true, true}},
                                                             {pcBothPhases, {true, true, true, true}},
                                                             {pcPostmenopause, {true, true, false, false}}};
    for (const auto &[protocolCase, filled] : cases) {
        TProtocolData d = Pair(&a, &b, protocolCase);
        ComputeGlandStatistics(d, 0.0);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(d.GlandStats[size_t(k)].Mean != 0.0f, filled[size_t(k)]) << protocolCase << " " << k;
        EXPECT_EQ(d.GlandStats[1].SideDivergence, 0.0f);
        EXPECT_EQ(d.GlandStats[3].SideDivergence, 0.0f);
    }
}
