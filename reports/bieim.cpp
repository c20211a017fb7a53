/*
 * Turns the descriptor texts of both breasts into a point total, a category and the texts that go
 * with it, and supplies the menu captions and the fields they are written to. ScoreBiEim runs the
 * chain: points per side, the worse side plus the divergence term, then category, diagnosis and
 * recommendation. Scoring compares whole texts with loaded captions, so the menus and
 * TBiEimCaptions must load the same text numbers. No results are kept between calls.
 */
#include "reports/bieim.h"

#include "settings/Ucommon.h"

#include <algorithm>
#include <cmath>

// The captions are those at the moment of the call; after a change of the text table they must be
// loaded again, or descriptor texts in the new wording find no match.
TBiEimCaptions TBiEimCaptions::FromTexts()
{
    TBiEimCaptions c;
    c.No = LoadText(1803);
    c.Changed = LoadText(1812);
    c.Thickened = LoadText(4033);
    c.Deformed = LoadText(4034);
    c.Round = LoadText(4036);
    c.Oval = LoadText(4037);
    c.Lobular = LoadText(4038);
    c.Irregular = LoadText(4039);
    c.Distinct = LoadText(4040);
    c.Hyperimpedance = LoadText(4041);
    c.Indistinct = LoadText(4042);
    c.Disturbance = LoadText(4048);
    c.Displacement = LoadText(4049);
    c.Thikening = LoadText(4050);
    c.Extrusion = LoadText(4051);
    c.Retraction = LoadText(4052);
    c.Isoimpedance = LoadText(4044);
    c.Hypoimpedance = LoadText(4045);
    c.Animpedance = LoadText(4046);
    return c;
}

bool FocusFieldsEnabled(const QString &oie, const QString &noCaption)
{
    return !oie.isEmpty() && oie != noCaption;
}

namespace {
// Points of a text against the captions of its row; an empty caption never matches a text.
int Score(const QString &text, std::initializer_list<std::pair<const QString *, int>> row)
{
    if (text.isEmpty())
        return 0;
    // The first equal caption decides, so the order matters if two captions of a row share one
    // wording.
    for (const auto &[caption, points] : row)
        if (!caption->isEmpty() && text == *caption)
            return points;
    return 0;
}
} // namespace

int BiEimPoints(const TBiEimSide &s, const TBiEimCaptions &c)
{
    // The two sets of rows exclude each other: without a focus a side gets at most 1 + 2 = 3
    // points, with one at most 2 + 2 + 2 + 3 = 9. Gland texts do not count once the focus rows are
    // enabled.
    if (!FocusFieldsEnabled(s.OIE, c.No))
        return Score(s.SMZH, {{&c.Changed, 1}}) + Score(s.KMZH, {{&c.Thickened, 2}, {&c.Deformed, 2}});
    return Score(s.F, {{&c.Round, 1}, {&c.Oval, 1}, {&c.Lobular, 2}, {&c.Irregular, 2}}) +
           Score(s.KWO, {{&c.Distinct, 1}, {&c.Hyperimpedance, 2}, {&c.Indistinct, 2}}) +
           Score(s.OTIPK, {{&c.Disturbance, 1}, {&c.Displacement, 1}, {&c.Thikening, 2}, {&c.Extrusion, 2},
                           {&c.Retraction, 2}}) +
           Score(s.VES, {{&c.Isoimpedance, 1}, {&c.Hypoimpedance, 2}, {&c.Animpedance, 3}});
}

bool SchemeViolated(const TBiEimSide &s, const TBiEimCaptions &c)
{
    return Score(s.SMZH, {{&c.Changed, 1}}) > 0 || Score(s.KMZH, {{&c.Thickened, 1}, {&c.Deformed, 1}}) > 0;
}

double DivergenceValue(const QString &text)
{
    if (text.size() < 2)
        return 0.0;
    // The last character is dropped whatever it is: "25,5%" becomes 25.5, while "25" would read as
    // 2.
    QString number = text.left(text.size() - 1).trimmed();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = number.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0; // "nan%" or "inf%" is no divergence
}

int DivergenceTerm(double d)
{
    // Strict comparisons from the top down: 40.0 gives 2 and 40.1 gives 3. A negative value gives
    // 0, as its sign is kept.
    if (d > 40.0)
        return 3;
    if (d > 30.0)
        return 2;
    if (d > 20.0)
        return 1;
    return 0;
}

int BiEimCategory(int total)
{
    // Totals up to 1 give category 1, 2 and 3 give 2, 4 gives 3, 5 to 7 give 4, and 8 upwards give
    // 5; a computed total can reach 9 + 3 = 12.
    if (total <= 1)
        return 1;
    if (total <= 3)
        return 2;
    if (total == 4)
        return 3;
    if (total <= 7)
        return 4;
    return 5;
}

QString BiEimDiagnosis(int category)
{
    switch (category) {
    case 1: return LoadText(4054);
    case 2: return LoadText(908) + QLatin1Char('.');
    case 3: return LoadText(4056);
    case 4: return LoadText(4057);
    default: return LoadText(4058);
    }
}

QString BiEimRecommendation(int category)
{
    switch (category) {
    case 1:
    case 2: return LoadText(4059);
    case 3: return LoadText(4060);
    case 4: return LoadText(4062);
    default: return LoadText(1254) + QLatin1Char('.');
    }
}

TBiEimOutput ScoreBiEim(const TBiEimInput &in, const TBiEimCaptions &c)
{
    TBiEimOutput out;
    const QString violation = LoadText(25142);
    out.ZAKL_L = SchemeViolated(in.Left, c) ? violation : QString();
    out.ZAKL_R = SchemeViolated(in.Right, c) ? violation : QString();
    const double largest =
        std::max({DivergenceValue(in.RG1), DivergenceValue(in.RG2), DivergenceValue(in.RG0)});
    // The worse breast counts, not the sum: 5 points left, 3 right and a largest divergence of 32
    // give 5 + 2 = 7, category 4. Manual points replace the whole total, divergence term included,
    // and a manual 0 counts as given.
    out.Total = in.ManualPoints ? *in.ManualPoints
                                : std::max(BiEimPoints(in.Left, c), BiEimPoints(in.Right, c)) + DivergenceTerm(largest);
    out.Category = BiEimCategory(out.Total);
    const QString lowBand = QStringLiteral("<5 pct.");
    if (in.ManualDiagnosis) {
        out.DIAGNOZ = *in.ManualDiagnosis;
    } else {
        out.DIAGNOZ = BiEimDiagnosis(out.Category);
        // The remark is added once even if both sides match, and a manual diagnosis does not get
        // it.
        if (in.VE_L == lowBand || in.VE_R == lowBand)
            out.DIAGNOZ += QLatin1Char(' ') + LoadText(25044);
    }
    // Without a manual recommendation the text follows the category, even beside a manual
    // diagnosis.
    out.RECOM = in.ManualRecommendation ? *in.ManualRecommendation : BiEimRecommendation(out.Category);
    out.BAL = QString::number(out.Total) + QLatin1Char(' ') + LoadText(4061);
    out.KATEG = QString::number(out.Category) + QLatin1Char(' ') + LoadText(4063) + QStringLiteral(" BI-RADS");
    return out;
}

namespace {
QStringList Texts(std::initializer_list<int> ids)
{
    QStringList list;
    for (int id : ids)
        list << LoadText(id);
    return list;
}
} // namespace

QStringList ProtocolMenuCaptions(int tag)
{
    const QStringList bands{QStringLiteral("<5 pct."), QStringLiteral("5-95 pct."), QStringLiteral(">95 pct.")};
    switch (tag) {
    case 1: return Texts({217, 218, 4023, 4024, 4025, 185, 186, 184});
    case 2: return Texts({1803, 4026, 4027, 4028, 4029, 4030, 4031});
    case 3:
    // The last two captions are lower-cased here and in FocalConclusion alike; changing only one
    // of the two places breaks the match.
    case 4: return {LoadText(1803), LoadText(1251).toLower(), LoadText(1250).toLower()};
    case 5:
    case 6: return Texts({1811, 1812});
    case 7:
    case 8: return Texts({1831, 1833, 1834, 1835});
    case 9:
    case 10: return Texts({4032, 4033, 4034});
    case 11:
    case 12: return {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), LoadText(4035)};
    case 13:
    case 14: return Texts({4036, 4037, 4038, 4039});
    case 15:
    case 16: return Texts({4025, 4040, 4041, 4042});
    case 17:
    case 18: return Texts({4043, 4044, 4045, 4046});
    case 19:
    case 20: return Texts({4047, 4048, 4049, 4050, 4051, 4052});
    case 21: return Texts({2016, 2017, 2018, 2020, 2021});
    case 22:
    case 23: return Texts({3703, 3704, 3705, 3706, 3707});
    case 24:
    case 25: return bands;
    case 28: {
        // The points offered stop at 8, which already gives category 5.
        QStringList points;
        for (int i = 0; i <= 8; ++i)
            points << QString::number(i);
        return points;
    }
    case 29:
        return {LoadText(4054), LoadText(908) + QLatin1Char('.'), LoadText(4056), LoadText(4057), LoadText(4058)};
    case 30: return {LoadText(4059), LoadText(4060), LoadText(1254) + QLatin1Char('.')};
    default: return {};
    }
}

QString ProtocolMenuTarget(int tag)
{
    // The index is the Tag. The empty slots 26 and 27 keep stBAL at 28, so a new entry must not
    // shift those after it.
    static const char *const targets[] = {
        "",         "stCICL",   "edPORAZH", "stOIE_L",  "stOIE_R",  "stSMZH_L",        "stSMZH_R",       "stZMS_L",
        "stZMS_R",  "stKMZH_L", "stKMZH_R", "stK_L",    "stK_R",    "stF_L",           "stF_R",          "stKWO_L",
        "stKWO_R",  "stVES_L",  "stVES_R",  "stOTIPK_L", "stOTIPK_R", "stZAKL",        "stTIP_L",        "stTIP_R",
        "stVE_GRANITSI_L", "stVE_GRANITSI_R", "", "", "stBAL", "stBIEIM_DIAGNOZ_S", "stRECOM_S"};
    if (tag < 1 || tag >= int(std::size(targets)))
        return {};
    return QString::fromLatin1(targets[tag]);
}

QStringList FocusFieldNames(int side)
{
    // Any side other than 0 counts as right.
    const QString s = side == 0 ? QStringLiteral("_L") : QStringLiteral("_R");
    QStringList names;
    for (const char *n : {"edS", "stK", "edR", "stF", "stKWO", "stOTIPK", "stVES"})
        names << QLatin1String(n) + s;
    return names;
}

QString FocalConclusion(const QString &oieCaption)
{
    if (oieCaption.isEmpty())
        return {};
    if (oieCaption == LoadText(1803))
        return LoadText(25031);
    if (oieCaption == LoadText(1251).toLower())
        return LoadText(25032);
    if (oieCaption == LoadText(1250).toLower())
        return LoadText(4053);
    return {};
}
