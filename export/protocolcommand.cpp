/*
 * Decides whether the open measurements can make one protocol and turns them into field texts for
 * the form. RunProtocolCommand opens a saved file if there is one; otherwise it checks patient
 * codes and card and hands over to BuildProtocol. That sorts the measurements into places by phase
 * and side, computes the second-layer statistics of the places in use and derives the texts from
 * the means, where 0 stands for no result. TProtocolData carries the case, places and statistics
 * between the steps, so it must start cleared and sorting must precede the statistics. Its places
 * point into the caller's vector.
 */
#include "export/protocolcommand.h"

#include "measurement/Upatientdata.h"
#include "measurement/codefilename.h"
#include "measurement/layerhistogram.h"
#include "measurement/recorddates.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/texthelpers.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

#include <algorithm>
#include <initializer_list>

// ---- sources

TGlandRegion ProtocolRegion(const TIzmerPanel &panel)
{
    // The selection is held in the scale SelectionAt144 names.
    const int shift = panel.SelectionAt144 ? 2 : 3;
    // Both scales cover 36 cells: 144 >> 2 and 288 >> 3. At 288 a drag from 40 to 47 stays in cell
    // column 5 and so counts as no selection.
    const int size = panel.SelectionAt144 ? 144 : 288;
    const TPanelRect &s = panel.Selection;
    // A selection without width or height in cells is the whole layer, as the panel's statistics take it.
    if ((std::min(s.Left, s.Right) >> shift) == (std::max(s.Left, s.Right) >> shift) ||
        (std::min(s.Top, s.Bottom) >> shift) == (std::max(s.Top, s.Bottom) >> shift))
        return {0, 0, size, size, shift};
    // The corners keep their drawn order, so Left may exceed Right; GlandCells sorts them before
    // shifting.
    return {s.Left, s.Top, s.Right, s.Bottom, shift};
}

// Copies the record and the layer, so the command keeps working on the same values if the panel
// changes afterwards.
TProtocolSource ProtocolSourceOf(const TIzmerPanel &panel)
{
    TProtocolSource s;
    s.Header = panel.Data.Header;
    // Layers are counted from 0 here, so 1 is the second layer.
    panel.Data.GetLayer(1, s.Layer2.data());
    s.FilePath = panel.FilePath;
    s.Region = ProtocolRegion(panel);
    return s;
}

// ProgramSettings is dereferenced without a test and must be set before the call. The values are
// copied at this moment and do not follow later changes of the settings.
TProtocolSettings TProtocolSettings::Current()
{
    TProtocolSettings s;
    const CProgramSettings &st = *ProgramSettings;
    s.PatientsBase = st.PatientsBase;
    s.Organization = st.ReportOrganization;
    s.Department = st.ReportDepartment;
    s.Doctor = st.ReportDoctor;
    s.Place = st.ReportPlace;
    s.Phone = st.ReportPhone;
    s.Email = st.ReportEmail;
    s.Logo = st.ReportLogo;
    s.ConductivityCorrection = st.ConductivityCorrection;
    return s;
}

// Setting a field again appends another entry and leaves the earlier one in the list.
void TProtocolPageFill::Set(const QString &field, const QString &text) { Fields.append({field, text}); }

bool TProtocolPageFill::Has(const QString &field) const
{
    return std::any_of(Fields.cbegin(), Fields.cend(), [&](const auto &f) { return f.first == field; });
}

// Searches from the end so that the latest entry of a field wins. A field never set and one set to
// an empty text look the same here; Has tells them apart.
QString TProtocolPageFill::Value(const QString &field) const
{
    for (auto it = Fields.crbegin(); it != Fields.crend(); ++it)
        if (it->first == field)
            return it->second;
    return {};
}

// ---- gland statistics

namespace {
// Shows the wait cursor for the lifetime of the object. Qt keeps override cursors on a stack, so
// each set needs exactly one restore; Set remembers whether there is one to undo.
class TWaitCursor {
public:
    TWaitCursor()
    {
        // Without a QGuiApplication, as in a console program, the cast gives null and no cursor is
        // touched.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::setOverrideCursor(Qt::WaitCursor), Set = true;
    }
    ~TWaitCursor()
    {
        if (Set)
            QGuiApplication::restoreOverrideCursor();
    }
    // A copy would restore a second time and take away a cursor set elsewhere.
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;

private:
    bool Set = false;
};

// Statistics of the second layer inside the panel's region. A place without a panel gives an empty
// result, so the caller passes null pointers through. At shift 3, corners drawn from 100 to 40
// become cells 5 to 12.
LayerStatistics GlandCells(const TProtocolSource *panel, double correction)
{
    if (!panel)
        return {};
    const TGlandRegion &g = panel->Region;
    // Both corners inclusive, in either drawing direction.
    const CellRect cells{std::min(g.Left, g.Right) >> g.Shift, std::min(g.Top, g.Bottom) >> g.Shift,
                         std::max(g.Left, g.Right) >> g.Shift, std::max(g.Top, g.Bottom) >> g.Shift};
    return ComputeLayerStatistics(panel->Layer2.data(), cells, correction, HistogramRange::UnitOnly);
}
} // namespace

// Pair p has its left gland at 2p and its right one at 2p + 1. ProtocolCase and ProtocolPanels
// must be set before. The records of an unused pair are not written and are 0 only because the
// data was cleared.
void ComputeGlandStatistics(TProtocolData &data, double correction)
{
    TWaitCursor wait;
    std::vector<int> pairs;
    // The first-phase case and the three period cases share pair 0, since SortPeriod puts its two
    // panels into the first two places.
    if (data.ProtocolCase == pcBothPhases)
        pairs = {0, 1};
    else if (data.ProtocolCase == pcSecondPhase)
        pairs = {1};
    else
        pairs = {0};
    for (int p : pairs) {
        const LayerStatistics left = GlandCells(data.ProtocolPanels[size_t(2 * p)], correction);
        const LayerStatistics right = GlandCells(data.ProtocolPanels[size_t(2 * p + 1)], correction);
        GLAND_STATISTICS &l = data.GlandStats[size_t(2 * p)];
        GLAND_STATISTICS &r = data.GlandStats[size_t(2 * p + 1)];
        // Fewer than two counted cells give 0, which BuildProtocol reads as no value.
        l.Mean = left.Count >= 2 ? left.Mean : 0.0f;
        r.Mean = right.Count >= 2 ? right.Mean : 0.0f;
        // The divergence belongs to the pair and is stored in the left record alone. It needs at
        // least one counted cell on both sides; a discrepancy of 0.25 becomes 25.
        l.SideDivergence =
            left.Count != 0 && right.Count != 0 ? float(HistDiscrepancy(left.Histogram, right.Histogram) * 100.0) : 0.0f;
    }
}

// ---- reference tables

TAgeReference AgeReference(int age)
{
    // The upper limits are exclusive: an age of 40 fails the first two tests and takes the row
    // that ends at 49.
    if (age < 30)
        return {QStringLiteral("(0,18-0,44)"), 0.18f, 0.28f, 0.44f};
    if (age < 40)
        return {QStringLiteral("(0,16-0,53)"), 0.16f, 0.40f, 0.53f};
    if (age < 50)
        return {QStringLiteral("(0,22-0,63)"), 0.22f, 0.51f, 0.63f};
    if (age < 60)
        return {QStringLiteral("(0,32-0,72)"), 0.32f, 0.58f, 0.72f};
    if (age < 70)
        return {QStringLiteral("(0,43-0,78)"), 0.43f, 0.57f, 0.78f};
    return {QStringLiteral("(0,50-0,64)"), 0.50f, 0.57f, 0.64f};
}

QString AgeBand(float mean, const TAgeReference &ref)
{
    // Both bounds belong to the middle band: at age 25 a mean equal to 0.44f is still 5-95 pct.
    if (mean < ref.P5)
        return QStringLiteral("<5 pct.");
    if (mean <= ref.P95)
        return QStringLiteral("5-95 pct.");
    return QStringLiteral(">95 pct.");
}

int StructureTypeText(float mean)
{
    // The float is widened before it meets the double limits, so its rounding decides at a limit:
    // 0.22f lies slightly below 0.22 and gives 3703.
    const double v = double(mean);
    if (v < 0.22)
        return 3703;
    if (v <= 0.29)
        return 3704;
    if (v <= 0.56)
        return 3705;
    if (v <= 0.65)
        return 3706;
    return 3707;
}

int AgePeriodText(int age, int32_t protocolCase)
{
    // 0 means no text; BuildProtocol then writes an empty string instead of loading one.
    if (age == 0)
        return 0;
    if (age < 18)
        return 2016;
    if (age < 30)
        return 2017;
    if (age < 40)
        return 2018;
    // From 40 to 45 the case does not matter. From 46 on the three period cases get 2021, while
    // the phase cases stay at 2020.
    if (age <= 45)
        return 2020;
    const bool period = protocolCase == pcPostmenopause || protocolCase == pcPregnancy || protocolCase == pcLactation;
    return period ? 2021 : 2020;
}

// ---- the command

namespace {
// The field holds code page 936 bytes, which are decoded for display and file names;
// IdentityWarnings compares the undecoded text.
QString CodeOf(const IZMER_HEADER &h) { return cp936::ToUnicode(FieldText(h.PatientCode)); }

QString Message(int id, std::initializer_list<QVariant> args) { return FormatNumberedText(LoadText(id), args); }

// asprintf writes a point whatever the locale; the configured separator replaces it afterwards.
QString Number(const char *format, double v) { return WithDecimalSeparator(QString::asprintf(format, v)); }

// The identity tests of a further panel against the reference record (warnings).
void IdentityWarnings(const IZMER_HEADER &h, const IZMER_HEADER &ref)
{
    // The three tests are independent, so one panel can raise up to three messages. Nothing is
    // returned, and the callers go on sorting.
    if (FieldText(h.PatientCode) != FieldText(ref.PatientCode))
        ShowMessageBox(LoadText(175));
    if (FieldText(h.PatientName) != FieldText(ref.PatientName))
        ShowMessageBox(LoadText(176));
    if (h.BirthDay.Get() != ref.BirthDay.Get() || h.BirthMonth != ref.BirthMonth ||
        uint16_t(h.BirthYear.Get()) != uint16_t(ref.BirthYear.Get()))
        ShowMessageBox(LoadText(177));
}

// When several flags are set, the first in this order decides. -1 means none and cannot clash with
// the enum, whose values run from 0 to 5.
int32_t PeriodCase(const IZMER_HEADER &h)
{
    if (h.Postmenopause != 0)
        return pcPostmenopause;
    if (h.Pregnancy != 0)
        return pcPregnancy;
    if (h.Lactation != 0)
        return pcLactation;
    return -1;
}

QString PeriodWord(int32_t c)
{
    switch (c) {
    case pcPostmenopause: return LoadText(184);
    case pcPregnancy: return LoadText(185);
    case pcLactation: return LoadText(186);
    default: return {};
    }
}

QString CaseText(int32_t c)
{
    switch (c) {
    case pcBothPhases: return LoadText(163) + QStringLiteral(" 1 2");
    case pcFirstPhase: return LoadText(217);
    case pcSecondPhase: return LoadText(218);
    default: return PeriodWord(c);
    }
}

// The phase path: sorts the panels into the four places and decides the case. False when it ends.
bool SortPhases(TProtocolData &data, const std::vector<TProtocolSource> &panels)
{
    const IZMER_HEADER &ref = panels[0].Header;
    // Holds until a lone pair of one phase is found below.
    data.ProtocolCase = pcBothPhases;
    // The first panel needs no test: BuildProtocol takes this path only when that record has a
    // phase.
    for (size_t i = 1; i < panels.size(); ++i) {
        const IZMER_HEADER &h = panels[i].Header;
        if (h.Phase1 == 0 && h.Phase2 == 0) {
            ShowMessageBox(Message(178, {int(i + 1)}));
            return false;
        }
        IdentityWarnings(h, ref);
    }
    int n[4] = {};
    for (const TProtocolSource &p : panels) {
        const IZMER_HEADER &h = p.Header;
        // A record flagged for both phases is entered twice, once in each place of its side. A
        // side other than 1 or 2 is counted nowhere, so it can only show up as a missing gland.
        for (int phase = 0; phase < 2; ++phase) {
            if ((phase == 0 ? h.Phase1 : h.Phase2) == 0 || (h.Side != 1 && h.Side != 2))
                continue;
            // Phase index 1 and side 2 give 2 * 1 + 1 = 3, the second-phase right place.
            const int place = 2 * phase + (h.Side - 1);
            // A duplicate overwrites the pointer, but its count then fails the checks below, so an
            // ambiguous set never reaches the statistics.
            data.ProtocolPanels[size_t(place)] = &p;
            ++n[place];
        }
    }
    // A lone pair of one phase is used only with the user's consent; the answer 2 ends the run.
    if (n[2] == 0 && n[3] == 0 && n[0] == 1 && n[1] == 1) {
        if (AskQuestion(LoadText(10201)) == 2)
            return false;
        data.ProtocolCase = pcFirstPhase;
        return true;
    }
    if (n[0] == 0 && n[1] == 0 && n[2] == 1 && n[3] == 1) {
        if (AskQuestion(LoadText(10202)) == 2)
            return false;
        data.ProtocolCase = pcSecondPhase;
        return true;
    }
    // For both phases each place needs exactly one panel, and the first place that fails is
    // reported. Counts of 1, 1, 2, 0 stop at place 2 with message 183 for two panels, phase 2 and
    // side text 180; the empty place 3 is not reached.
    for (int place = 0; place < 4; ++place) {
        if (n[place] == 0) {
            ShowMessageBox(LoadText(10203 + place));
            return false;
        }
        if (n[place] > 1) {
            ShowMessageBox(Message(183, {n[place], place / 2 + 1, LoadText(place % 2 == 0 ? 180 : 181)}));
            return false;
        }
    }
    return true;
}

// The period path: postmenopause, pregnancy or lactation, one panel of each side. False when it ends.
bool SortPeriod(TProtocolData &data, const std::vector<TProtocolSource> &panels)
{
    const IZMER_HEADER &ref = panels[0].Header;
    // The first record fixes the kind for the whole set; the other panels are held to it.
    const int32_t kind = PeriodCase(ref);
    if (kind < 0) {
        // A first record without a phase or period cannot be described.
        ShowMessageBox(Message(178, {1}));
        return false;
    }
    data.ProtocolCase = kind;
    for (size_t i = 1; i < panels.size(); ++i) {
        const IZMER_HEADER &h = panels[i].Header;
        if (PeriodCase(h) != kind) {
            ShowMessageBox(Message(187, {int(i + 1), PeriodWord(kind)}));
            return false;
        }
        IdentityWarnings(h, ref);
    }
    int left = 0, right = 0;
    // Left and right go to places 0 and 1, which ComputeGlandStatistics reads as pair 0. The
    // counts expose a missing or repeated gland after the loop; a panel with another side value is
    // passed over.
    for (const TProtocolSource &p : panels) {
        if (p.Header.Side == 1) {
            data.ProtocolPanels[0] = &p;
            ++left;
        } else if (p.Header.Side == 2) {
            data.ProtocolPanels[1] = &p;
            ++right;
        }
    }
    if (left == 0) {
        ShowMessageBox(LoadText(10207));
        return false;
    }
    if (left > 1) {
        ShowMessageBox(Message(189, {left, LoadText(180)}));
        return false;
    }
    if (right == 0) {
        ShowMessageBox(LoadText(10208));
        return false;
    }
    if (right > 1) {
        ShowMessageBox(Message(189, {right, LoadText(181)}));
        return false;
    }
    return true;
}

// The smaller of two means that are not 0; 0 when both are.
float SmallerNonZero(float a, float b)
{
    // A plain minimum would pick the 0 of a phase without a result: 0 and 0.30 must give 0.30.
    if (a == 0.0f)
        return b;
    if (b == 0.0f)
        return a;
    return std::min(a, b);
}
} // namespace

// Checks come before any writing, so on false the page has no new fields, though data may be
// partly filled. data must come in cleared, because only the places found are set. The panels must
// stay in place as long as the pointers in data are used.
bool BuildProtocol(TProtocolData &data, const std::vector<TProtocolSource> &panels, int current,
                   const TProtocolSettings &settings, const QDate &today, TProtocolPageFill &fill,
                   const std::function<void()> &applyMode)
{
    if (panels.empty())
        return false;
    // 1.-3. Reference record, phases and glands.
    const IZMER_HEADER &first = panels[0].Header;
    // One phase flag on the first record is enough for the phase path, even if a period flag is
    // set as well.
    const bool phases = first.Phase1 != 0 || first.Phase2 != 0;
    if (!(phases ? SortPhases(data, panels) : SortPeriod(data, panels)))
        return false;
    // 4.
    if (applyMode)
        applyMode();
    // 5.-6. The patient of the current panel, the institution.
    const TProtocolSource &cur = panels[size_t(current >= 0 && current < int(panels.size()) ? current : 0)];
    // An index outside the list, such as -1, has fallen back to the first panel, so this record
    // exists.
    const IZMER_HEADER &h = cur.Header;
    fill.Set(QStringLiteral("stDATE"), QLocale::system().toString(today, QLocale::ShortFormat));
    fill.Set(QStringLiteral("stCODE"), CutAtDot(CodeOf(h)));
    // A configured logo whose file is gone leaves LogoFile empty.
    if (!settings.Logo.isEmpty() && QFileInfo::exists(settings.Logo))
        fill.LogoFile = settings.Logo;
    fill.Set(QStringLiteral("edFIO"), cp936::ToUnicode(FieldText(h.PatientName)));
    QString address;
    // An empty setting drops out together with its label. Each part used ends in a space, the last
    // one too.
    for (const auto &[value, label] : {std::pair{settings.Place, 1206}, std::pair{settings.Phone, 25145},
                                       std::pair{settings.Email, 25146}})
        if (!value.isEmpty())
            address += LoadText(label) + QStringLiteral(": ") + value + QLatin1Char(' ');
    fill.Set(QStringLiteral("stLPUA"), address);
    fill.Set(QStringLiteral("stDOCTOR"), settings.Doctor);
    fill.Set(QStringLiteral("stLPUN"), settings.Organization);
    fill.Set(QStringLiteral("stLPUO"), settings.Department);
    // 7. Age in completed years on the measurement's day.
    const QDate measured = RecordMeasurementDate(h);
    const QDate born = RecordBirthDate(h);
    // An invalid date is only a warning: the age and the texts that depend on it stay unset, and
    // the rest of the page is filled.
    if (!measured.isValid())
        ShowMessageBox(LoadText(1123));
    if (!born.isValid())
        ShowMessageBox(LoadText(1124));
    // Kept apart from the age itself, because 0 is also a real age and is then written to stAGE.
    const bool hasAge = measured.isValid() && born.isValid();
    const int age = hasAge ? CompletedYears(born, measured) : 0;
    if (hasAge)
        fill.Set(QStringLiteral("stAGE"), QString::number(age));
    // 8.-9.
    const QString cycle = CaseText(data.ProtocolCase);
    fill.Set(QStringLiteral("stCICL"), cycle);
    // Needs the case and places from the sorting and must run before the means are read below.
    ComputeGlandStatistics(data, settings.ConductivityCorrection);
    const float P1L = data.GlandStats[0].Mean, P1R = data.GlandStats[1].Mean;
    const float P2L = data.GlandStats[2].Mean, P2R = data.GlandStats[3].Mean;
    const float D1 = data.GlandStats[0].SideDivergence, D2 = data.GlandStats[2].SideDivergence;
    // 10. The quantitative rows; a value of 0 leaves its field as it is.
    auto value = [&](const char *field, float v) {
        if (v != 0.0f)
            fill.Set(QString::fromLatin1(field), Number("%1.2f", double(v)));
    };
    // Gives right minus left, or second phase minus first: 0.30 and 0.42 give 0.12. If either mean
    // is 0 the field is not set, since the difference would only repeat the other mean.
    auto difference = [&](const char *field, float a, float b, const char *format) {
        if (a != 0.0f && b != 0.0f) {
            const float d = b - a;
            fill.Set(QString::fromLatin1(field), Number(format, double(d)));
        }
    };
    if (data.ProtocolCase == pcPostmenopause || data.ProtocolCase == pcPregnancy || data.ProtocolCase == pcLactation) {
        for (const char *f : {"stSE_PH", "stSRE_PH", "stRG_PH"})
            fill.Set(QString::fromLatin1(f), cycle);
        fill.Set(QStringLiteral("stSRE_RZH_PH"), QStringLiteral("(-0,10-0,10)"));
        fill.Set(QStringLiteral("stRG_RZH_PH"), QStringLiteral("(") + LoadText(3702) + QStringLiteral(" 40%)"));
        value("stSE_L", P1L);
        value("stSE_R", P1R);
        difference("stSRE0", P1L, P1R, "%1.2f");
        // Written even when it is 0, unlike stRG1 and stRG2 on the phase page.
        fill.Set(QStringLiteral("stRG0"), Number("%1.2f%%", double(D1)));
    } else {
        // With a single phase the means of the other pair are still 0, so its fields are skipped
        // without a test of the case.
        value("stSE1_L", P1L);
        value("stSE1_R", P1R);
        value("stSE2_L", P2L);
        value("stSE2_R", P2R);
        difference("stSRE1", P1L, P1R, "%1.2f ");
        difference("stSRE2", P2L, P2R, "%1.2f ");
        if (D1 != 0.0f)
            fill.Set(QStringLiteral("stRG1"), Number("%1.2f%%", double(D1)));
        if (D2 != 0.0f)
            fill.Set(QStringLiteral("stRG2"), Number("%1.2f%%", double(D2)));
        // The change of one gland between the phases; it appears only when both phases gave a
        // mean.
        difference("stFE_L", P1L, P2L, "%1.2f");
        difference("stFE_R", P1R, P2R, "%1.2f");
    }
    // 11.-15. Age group, bands, period and structure types.
    float L = P1L, R = P1R;
    // The first pair, taken as the default, also serves the period cases.
    if (data.ProtocolCase == pcSecondPhase) {
        L = P2L;
        R = P2R;
    } else if (data.ProtocolCase == pcBothPhases) {
        // Each gland takes the smaller of its own two phases.
        L = SmallerNonZero(P1L, P2L);
        R = SmallerNonZero(P1R, P2R);
    }
    if (hasAge) {
        const TAgeReference ref = AgeReference(age);
        QString text = ref.Text;
        // Positions 2 and 7 hold the separators of the two bounds in a text such as (0,18-0,44);
        // the length test keeps the indexing inside the text.
        if (text.size() >= 8) {
            text[2] = DecimalSeparator;
            text[7] = DecimalSeparator;
        }
        fill.Set(QStringLiteral("stRAST"), text);
        // Without this test a gland with no result would be put in the band <5 pct.
        if (L != 0.0f) {
            fill.Set(QStringLiteral("stVE_L"), AgeBand(L, ref));
            fill.Set(QStringLiteral("stVE_GRANITSI_L"), AgeBand(L, ref));
        }
        if (R != 0.0f) {
            fill.Set(QStringLiteral("stVE_R"), AgeBand(R, ref));
            fill.Set(QStringLiteral("stVE_GRANITSI_R"), AgeBand(R, ref));
        }
        const int period = AgePeriodText(age, data.ProtocolCase);
        fill.Set(QStringLiteral("stZAKL"), period ? LoadText(period) : QString());
    }
    // The structure type depends on the mean alone, so it is set without a valid age too.
    if (L != 0.0f)
        fill.Set(QStringLiteral("stTIP_L"), LoadText(StructureTypeText(L)));
    if (R != 0.0f)
        fill.Set(QStringLiteral("stTIP_R"), LoadText(StructureTypeText(R)));
    return true;
}

TProtocolOutcome RunProtocolCommand(TProtocolData &data, const std::vector<TProtocolSource> &panels, int current,
                                    const TProtocolSettings &settings, const QDate &today,
                                    const TProtocolCommandHooks &hooks)
{
    // Drops the pointers and results of the previous run before the first return.
    data.Clear();
    if (panels.empty())
        return TProtocolOutcome::Stopped;
    // 3. A saved protocol opens as it is.
    const QString code0 = CutAtDot(CodeOf(panels[0].Header));
    const QString xmlPath = PatientCodeFilePath(settings.PatientsBase, code0, QStringLiteral(".xml"));
    // A saved protocol bypasses all the checks below, and data stays cleared.
    if (!xmlPath.isEmpty() && QFileInfo::exists(xmlPath)) {
        if (hooks.OpenSaved)
            hooks.OpenSaved(xmlPath);
        return TProtocolOutcome::Shown;
    }
    // 4.-6. One patient, and the card beside the measurements.
    int cards = 0;
    for (const TProtocolSource &p : panels) {
        const QString code = CutAtDot(CodeOf(p.Header));
        // Codes are compared after CutAtDot, so a difference in what it removes does not count.
        if (code != code0) {
            ShowMessageBox(Message(172, {code0, code}));
            return TProtocolOutcome::Stopped;
        }
        // A measurement without a file has no folder to search, but it has already passed the code
        // test.
        if (p.FilePath.isEmpty())
            continue;
        const QString card = PatientFilePath(QFileInfo(p.FilePath).absolutePath(), code0, QStringLiteral(".crd"));
        // The last card found is the one kept and named in message 174.
        if (!card.isEmpty() && card != data.ProtocolCardPath) {
            data.ProtocolCardPath = card;
            ++cards;
        }
    }
    // This failure has its own outcome so that the caller can tell it from the other stops.
    if (cards == 0) {
        ShowMessageBox(LoadText(173) + QLatin1Char(' ') + LoadText(199));
        return TProtocolOutcome::CardMissing;
    }
    if (cards > 1)
        ShowMessageBox(Message(174, {cards, data.ProtocolCardPath}));
    // 7.
    TProtocolPageFill fill;
    // The path tested above becomes the place to save to, so a later run for this code can find
    // the file.
    fill.ProtocolPath = xmlPath;
    if (!BuildProtocol(data, panels, current, settings, today, fill, hooks.ApplyMode))
        return TProtocolOutcome::Stopped;
    // Calling an empty std::function would throw, so an unset hook is skipped; the outcome is
    // Shown all the same.
    if (hooks.OpenNew)
        hooks.OpenNew(fill);
    return TProtocolOutcome::Shown;
}
