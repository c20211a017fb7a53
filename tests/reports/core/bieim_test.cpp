// The BI-EIM scale: its point tables, the divergence term, the category table with diagnosis and
// recommendation, the "<5 pct." rule and the scheme conclusion; and the page's menus.
#include "reports/bieim.h"

#include "settings/Ucommon.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
// Built during static initialization, before a test runs, and handed to each scoring call below.
// Inputs are mostly filled through LoadText as well, so a match depends on the text number rather
// than on wording repeated here.
const TBiEimCaptions C = TBiEimCaptions::FromTexts();

// A value-initialized input has empty texts and no manual choice in force, so what comes out is
// the scale's own result.
TBiEimInput Empty() { return {}; }
} // namespace

TEST(BiEimScale, EmptyPageIsCategoryOne)
{
    // Zero points still give a category: the scale starts at 1, not at 0.
    const TBiEimOutput out = ScoreBiEim(Empty(), C);
    EXPECT_EQ(out.BAL, QStringLiteral("0 point"));
    EXPECT_EQ(out.KATEG, QStringLiteral("1 category BI-RADS"));
    EXPECT_EQ(out.DIAGNOZ, LoadText(4054));
    EXPECT_EQ(out.RECOM, LoadText(4059));
    // The scheme conclusion needs a changed gland row, and here neither side has one.
    EXPECT_TRUE(out.ZAKL_L.isEmpty());
    EXPECT_TRUE(out.ZAKL_R.isEmpty());
}

// Each row fills one field of a fresh side, so the points returned belong to that caption alone.
// OIE decides which of the two tables is read; the other must then add nothing.
TEST(BiEimScale, PointTablesWhole)
{
    // Without a focal or diffuse change (OIE "no" or empty) only the gland rows count.
    struct Row {
        // A pointer to member lets one loop write its caption into whichever field the row names,
        // through s.*r.Field.
        QString TBiEimSide::*Field;
        int Text;
        int Points;
    };
    // The best a gland can score is 1 for SMZH plus 2 for KMZH, that is 3.
    const Row gland[] = {{&TBiEimSide::SMZH, 1811, 0}, {&TBiEimSide::SMZH, 1812, 1}, {&TBiEimSide::KMZH, 4032, 0},
                         {&TBiEimSide::KMZH, 4033, 2}, {&TBiEimSide::KMZH, 4034, 2}};
    // The row maxima are 2 for F, 2 for KWO, 2 for OTIPK and 3 for VES, so a focus gives at most
    // 9. With the largest divergence term, 3, this makes the top total of 12.
    const Row focus[] = {{&TBiEimSide::F, 4036, 1},     {&TBiEimSide::F, 4037, 1},     {&TBiEimSide::F, 4038, 2},
                         {&TBiEimSide::F, 4039, 2},     {&TBiEimSide::KWO, 4025, 0},   {&TBiEimSide::KWO, 4040, 1},
                         {&TBiEimSide::KWO, 4041, 2},   {&TBiEimSide::KWO, 4042, 2},   {&TBiEimSide::OTIPK, 4047, 0},
                         {&TBiEimSide::OTIPK, 4048, 1}, {&TBiEimSide::OTIPK, 4049, 1}, {&TBiEimSide::OTIPK, 4050, 2},
                         {&TBiEimSide::OTIPK, 4051, 2}, {&TBiEimSide::OTIPK, 4052, 2}, {&TBiEimSide::VES, 4043, 0},
                         {&TBiEimSide::VES, 4044, 1},   {&TBiEimSide::VES, 4045, 2},   {&TBiEimSide::VES, 4046, 3}};
    // An empty OIE and the "no" caption must behave alike: both select the gland table.
    for (const QString &oie : {QString(), LoadText(1803)}) {
        for (const Row &r : gland) {
            TBiEimSide s;
            s.OIE = oie;
            s.*r.Field = LoadText(r.Text);
            EXPECT_EQ(BiEimPoints(s, C), r.Points) << r.Text;
        }
        for (const Row &r : focus) { // focus rows are ignored
            TBiEimSide s;
            s.OIE = oie;
            s.*r.Field = LoadText(r.Text);
            EXPECT_EQ(BiEimPoints(s, C), 0) << r.Text;
        }
    }
    // With a focal, a diffuse or any other OIE text only the focus rows count.
    for (const QString &oie : {LoadText(1251).toLower(), LoadText(1250).toLower(), QStringLiteral("something")}) {
        for (const Row &r : focus) {
            TBiEimSide s;
            s.OIE = oie;
            s.*r.Field = LoadText(r.Text);
            EXPECT_EQ(BiEimPoints(s, C), r.Points) << r.Text;
        }
        for (const Row &r : gland) {
            TBiEimSide s;
            s.OIE = oie;
            s.*r.Field = LoadText(r.Text);
            EXPECT_EQ(BiEimPoints(s, C), 0) << r.Text;
        }
    }
    // A text that is no caption of its row counts 0 (a caption of another row, another case).
    TBiEimSide s;
    s.OIE = QStringLiteral("focal");
    // Text 4046 is worth 3 points under VES, so a result other than 0 would show that captions are
    // matched across rows.
    s.F = LoadText(4046);
    s.VES = LoadText(4039).toUpper();
    EXPECT_EQ(BiEimPoints(s, C), 0);
}

TEST(BiEimScale, GlandAndFocusExamples)
{
    // OIE "no", structure "changed", contour "deformed": 3 points and the scheme conclusion.
    TBiEimInput in;
    // The braces fill the side by position: OIE, SMZH, KMZH, F, KWO, OTIPK, VES. All are strings,
    // so reordering the members would compile and quietly move captions to other rows. Here SMZH
    // gives 1 and KMZH 2; the F, KWO and VES captions are present to show that they are ignored
    // while OIE is "no".
    in.Left = {LoadText(1803), LoadText(1812), LoadText(4034), LoadText(4039), LoadText(4042), {}, LoadText(4046)};
    TBiEimOutput out = ScoreBiEim(in, C);
    EXPECT_EQ(BiEimPoints(in.Left, C), 3);
    EXPECT_EQ(out.BAL, QStringLiteral("3 point"));
    EXPECT_EQ(out.ZAKL_L, LoadText(25142));
    EXPECT_TRUE(out.ZAKL_R.isEmpty());
    // The same breast with a focal change: the focus counts, the conclusion still follows the gland.
    in.Left.OIE = LoadText(1251).toLower();
    in.Left.OTIPK = LoadText(4052);
    out = ScoreBiEim(in, C);
    // F 2, KWO 2, OTIPK 2 and VES 3 make 9. The gland's 3 points no longer count, otherwise the
    // total would be 12.
    EXPECT_EQ(out.Total, 9);
    EXPECT_EQ(out.Category, 5);
    EXPECT_EQ(out.DIAGNOZ, LoadText(4058));
    EXPECT_EQ(out.RECOM, LoadText(1254) + QStringLiteral("."));
    EXPECT_EQ(out.ZAKL_L, LoadText(25142));
    // The breasts are not added: the larger counts.
    in.Right = {QString(), LoadText(1812), QString(), {}, {}, {}, {}};
    // The right side has an empty OIE, so its SMZH caption scores 1. The result is max(9, 1) = 9,
    // where a sum would give 10. Its conclusion is still set, because each side gets its own
    // whichever one decides the total.
    EXPECT_EQ(ScoreBiEim(in, C).Total, 9);
    EXPECT_EQ(ScoreBiEim(in, C).ZAKL_R, LoadText(25142));
}

TEST(BiEimScale, DivergenceTerm)
{
    // The upper bounds belong to the lower step: up to 20 gives 0, up to 30 gives 1, up to 40
    // gives 2, and above that 3. The bare "99" gives 0 although 99 is above 40: the number needs a
    // character after its digits, though not necessarily a percent sign, as the text ending in a
    // blank below shows.
    const std::pair<const char *, int> cases[] = {{"20.00%", 0}, {"20.01%", 1}, {"30.00%", 1}, {"40.00%", 2},
                                                  {"40.01%", 3}, {"12,50%", 0}, {"25,50%", 1}, {"", 0},
                                                  {"abc%", 0},   {"%", 0},      {"99", 0}};
    for (const auto &[text, term] : cases) {
        TBiEimInput in;
        // With both sides empty, the total is the divergence term alone.
        in.RG0 = QString::fromLatin1(text);
        EXPECT_EQ(ScoreBiEim(in, C).Total, term) << text;
    }
    // The term cannot tell 12.5 from an unreadable text, since both give 0, so the parsed value is
    // checked directly. A comma is accepted as the decimal sign.
    EXPECT_DOUBLE_EQ(DivergenceValue(QStringLiteral("12,50%")), 12.5);
    EXPECT_DOUBLE_EQ(DivergenceValue(QStringLiteral("31.25 ")), 31.25);
    // The largest of the three rows counts.
    TBiEimInput in;
    in.RG1 = QStringLiteral("35.00%");
    in.RG2 = QStringLiteral("41.00%");
    in.RG0 = QStringLiteral("not a number");
    // The rows give 2, 3 and 0; the largest is taken, where a sum would give 5.
    EXPECT_EQ(ScoreBiEim(in, C).Total, 3);
}

// A divergence text that is no finite number reads 0 wherever it stands: it neither hides the other
// rows nor adds points of its own.
TEST(BiEimScale, DivergenceTextsThatAreNoFiniteNumberCountZeroInEveryFieldOrder)
{
    // Comparisons with NaN are false, so a maximum taken over raw values could depend on which
    // field held it. All 512 ordered triples are tried for that reason. "1e999%" is well formed
    // but overflows a double, and must count as 0 like a written infinity.
    const QString texts[] = {"nan%", "inf%", "-nan%", "50.00%", "45,83%", "-inf%", "NaN%", "1e999%"};
    // Both finite texts lie above 40, so one of them anywhere in the triple makes the expected
    // total 3.
    const auto term = [](const QString &t) { return t == "50.00%" || t == "45,83%" ? 3 : 0; };
    for (const QString &a : texts)
        for (const QString &b : texts)
            for (const QString &c : texts) {
                TBiEimInput in;
                in.RG1 = a, in.RG2 = b, in.RG0 = c;
                EXPECT_EQ(ScoreBiEim(in, C).Total, std::max({term(a), term(b), term(c)}))
                    << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
            }
    // NaN equals nothing, not even itself, so this comparison passes only if the parser really
    // returns zero.
    for (const char *text : {"nan%", "inf%", "-nan%", "-inf%"})
        EXPECT_EQ(DivergenceValue(QString::fromLatin1(text)), 0.0) << text;
    EXPECT_DOUBLE_EQ(DivergenceValue(QStringLiteral("45,83%")), 45.83);
}

TEST(BiEimScale, CategoryTableWhole)
{
    // Total, category, diagnosis, recommendation for every total the scale can reach.
    const int categories[] = {1, 1, 2, 2, 3, 4, 4, 4, 5, 5, 5, 5, 5};
    // Indexed by category minus 1, as is the recommendation table. Categories 1 and 2 differ in
    // diagnosis but share recommendation 4059.
    const QString diagnosis[] = {LoadText(4054), LoadText(908) + QStringLiteral("."), LoadText(4056), LoadText(4057),
                                 LoadText(4058)};
    const QString recommendation[] = {LoadText(4059), LoadText(4059), LoadText(4060), LoadText(4062),
                                      LoadText(1254) + QStringLiteral(".")};
    for (int total = 0; total <= 12; ++total) {
        TBiEimInput in;
        // Manual points replace the computed total, so each value can be tested without finding
        // descriptors that add up to it.
        in.ManualPoints = total;
        const TBiEimOutput out = ScoreBiEim(in, C);
        const int k = categories[total];
        EXPECT_EQ(out.Category, k) << total;
        EXPECT_EQ(out.KATEG, QString::number(k) + QStringLiteral(" category BI-RADS"));
        EXPECT_EQ(out.BAL, QString::number(total) + QStringLiteral(" point"));
        EXPECT_EQ(out.DIAGNOZ, diagnosis[k - 1]) << total;
        EXPECT_EQ(out.RECOM, recommendation[k - 1]) << total;
        // "<5 pct." on either side appends text 25044; ">95 pct." changes nothing.
        in.VE_R = QStringLiteral("<5 pct.");
        EXPECT_EQ(ScoreBiEim(in, C).DIAGNOZ, diagnosis[k - 1] + QLatin1Char(' ') + LoadText(25044));
        // The same input is carried through these steps. The right side must leave "<5 pct."
        // before the left takes it, or the left side's effect would not be tested alone.
        in.VE_R = QStringLiteral(">95 pct.");
        in.VE_L = QStringLiteral("<5 pct.");
        EXPECT_EQ(ScoreBiEim(in, C).DIAGNOZ, diagnosis[k - 1] + QLatin1Char(' ') + LoadText(25044));
        in.VE_L = QStringLiteral(">95 pct.");
        EXPECT_EQ(ScoreBiEim(in, C).DIAGNOZ, diagnosis[k - 1]);
        EXPECT_EQ(ScoreBiEim(in, C).Category, k);
    }
    // Totals reached by descriptors: 4 (focus 2 + divergence term 2), 5, 7, 8 and 12.
    const std::pair<int, int> reached[] = {{4, 3}, {5, 4}, {7, 4}, {8, 5}, {12, 5}};
    for (const auto &[total, category] : reached) {
        TBiEimInput in;
        in.Left.OIE = QStringLiteral("focal");
        // Descriptors can supply no more than 9, so the rest of a total of 12 has to come from the
        // divergence term.
        const int focus = std::min(total, 9);
        // shape 2 + contour 2 + tissue 2 + structure 3
        if (focus >= 2)
            in.Left.F = LoadText(4039);
        if (focus >= 4)
            in.Left.KWO = LoadText(4042);
        if (focus >= 6)
            in.Left.OTIPK = LoadText(4052);
        if (focus == 9)
            in.Left.VES = LoadText(4046);
        // The points are read back because the thresholds add captions in steps: a focus of 5
        // yields 4 points, and 7 or 8 yields 6.
        const int points = BiEimPoints(in.Left, C);
        // The text lands half a percent above the lower bound of the wanted term. For total 8 the
        // points are 6, so 10 * 2 + 10.5 gives "30.50%" and term 2; for 12 they are 9, giving
        // "40.50%" and term 3. Total 4 has its 4 points already, and "10.50%" adds nothing.
        in.RG1 = QString::number(10 * (total - points) + 10.5, 'f', 2) + QLatin1Char('%'); // term total - points
        const TBiEimOutput out = ScoreBiEim(in, C);
        EXPECT_EQ(out.Total, total);
        EXPECT_EQ(out.Category, category);
    }
}

TEST(BiEimScale, ManualChoicesStand)
{
    TBiEimInput in;
    // The descriptors alone give 2 points and category 2, so category 4 below can come only from
    // the manual 6.
    in.Left = {QStringLiteral("focal"), {}, {}, LoadText(4039), {}, {}, {}};
    in.ManualPoints = 6;
    EXPECT_EQ(ScoreBiEim(in, C).KATEG, QStringLiteral("4 category BI-RADS"));
    in.ManualDiagnosis = QStringLiteral("chosen");
    in.ManualRecommendation = QStringLiteral("advice");
    in.VE_L = QStringLiteral("<5 pct.");
    const TBiEimOutput out = ScoreBiEim(in, C);
    // A diagnosis chosen by hand is kept whole: even "<5 pct." on the left does not append text
    // 25044 to it.
    EXPECT_EQ(out.DIAGNOZ, QStringLiteral("chosen"));
    EXPECT_EQ(out.RECOM, QStringLiteral("advice"));
    EXPECT_EQ(out.BAL, QStringLiteral("6 point"));
}

TEST(ProtocolMenus, CaptionsAndTargetsWhole)
{
    // Turns text numbers into the caption list they load, for menu rows given by number instead of
    // by spelled-out words.
    auto texts = [](std::initializer_list<int> ids) {
        QStringList l;
        for (int id : ids)
            l << LoadText(id);
        return l;
    };
    struct Menu {
        int Tag;
        const char *Target;
        QStringList Captions;
    };
    // The first band is the very text that the diagnosis rule looks for in VE_L and VE_R, so a
    // change of its wording has to be made in both places.
    const QStringList bands{QStringLiteral("<5 pct."), QStringLiteral("5-95 pct."), QStringLiteral(">95 pct.")};
    // Order matters within each caption list, since whole lists are compared. The stBAL menu ends
    // at 8 although totals reach 12; 8 is already enough for category 5.
    const Menu menus[] = {
        {1, "stCICL", {"1 phase", "2 phase", "1 and 2 phase", "dysmenorrhea", "missing", "pregnancy", "lactation", "postmenopause"}},
        {2, "edPORAZH", {"no", "nevus", "wart", "acne", "scar after surgery", "consequences of burns", "sunburns"}},
        {3, "stOIE_L", {"no", "focal", "diffuse"}},
        {4, "stOIE_R", {"no", "focal", "diffuse"}},
        {5, "stSMZH_L", {"not changed", "changed"}},
        {6, "stSMZH_R", {"not changed", "changed"}},
        {7, "stZMS_L", {"not represented", "not expanded", "expanded", "fragmentated"}},
        {8, "stZMS_R", texts({1831, 1833, 1834, 1835})},
        {9, "stKMZH_L", {"preserved", "thickened", "deformed"}},
        {10, "stKMZH_R", texts({4032, 4033, 4034})},
        {11, "stK_L", {"1", "2", "3", "numerous"}},
        {12, "stK_R", {"1", "2", "3", "numerous"}},
        {13, "stF_L", {"round", "oval", "lobular", "irregular"}},
        {14, "stF_R", texts({4036, 4037, 4038, 4039})},
        {15, "stKWO_L", {"missing", "distinct", "hyperimpedance", "indistinct"}},
        {16, "stKWO_R", texts({4025, 4040, 4041, 4042})},
        {17, "stVES_L", {"hyperimpedance", "isoimpedance", "hypoimpedance", "animpedance"}},
        {18, "stVES_R", texts({4043, 4044, 4045, 4046})},
        {19, "stOTIPK_L", {"preserved", "structure distubance", "structure displacement", "thikening", "extrusion", "retraction"}},
        {20, "stOTIPK_R", texts({4047, 4048, 4049, 4050, 4051, 4052})},
        {21, "stZAKL", {"Pubertal period.", "Early reproductive period.", "Reproductive period.", "Perimenopause period.", "Postmenopause period."}},
        {22, "stTIP_L", texts({3703, 3704, 3705, 3706, 3707})},
        {23, "stTIP_R", texts({3703, 3704, 3705, 3706, 3707})},
        {24, "stVE_GRANITSI_L", bands},
        {25, "stVE_GRANITSI_R", bands},
        {28, "stBAL", {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
        {29, "stBIEIM_DIAGNOZ_S", {"No pathological changes detected.", "Benign changes.", "Probably benign findins.", "Suspicious abnormality.", "Highly suggestive of malignancy."}},
        {30, "stRECOM_S", {"Routine mammography.", "Re-examination in 6 months.", "Biopsy."}},
    };
    for (const Menu &m : menus) {
        EXPECT_EQ(ProtocolMenuCaptions(m.Tag), m.Captions) << m.Tag;
        EXPECT_EQ(ProtocolMenuTarget(m.Tag), QString::fromLatin1(m.Target)) << m.Tag;
    }
    // Tags 26 and 27 are a gap in the numbering, while 0 and 31 lie just outside it. An unknown
    // tag answers with empty captions and an empty target.
    for (int tag : {0, 26, 27, 31})
        EXPECT_TRUE(ProtocolMenuCaptions(tag).isEmpty() && ProtocolMenuTarget(tag).isEmpty()) << tag;
    // The OIE choices' conclusions.
    EXPECT_EQ(FocalConclusion(QStringLiteral("no")), LoadText(25031));
    EXPECT_EQ(FocalConclusion(QStringLiteral("focal")), LoadText(25032));
    EXPECT_EQ(FocalConclusion(QStringLiteral("diffuse")), LoadText(4053));
    // The match is exact in letter case, and a text that is no OIE caption yields an empty
    // conclusion.
    EXPECT_EQ(FocalConclusion(QStringLiteral("Focal")), QString());
    // The second argument is the "no" caption to compare with. The fields open for the same kind
    // of OIE that makes BiEimPoints read the focus table: neither empty nor "no".
    EXPECT_TRUE(FocusFieldsEnabled(QStringLiteral("focal"), QStringLiteral("no")));
    EXPECT_FALSE(FocusFieldsEnabled(QStringLiteral("no"), QStringLiteral("no")));
    EXPECT_FALSE(FocusFieldsEnabled(QString(), QStringLiteral("no")));
}
