// The main window's rules: command column layout, ApplyMode, UpdateStatus, start-up flags.
#include "settings/Ucommon.h"
#include "settings/commandbutton.h"
#include "workstation/mainlogic.h"

#include <gtest/gtest.h>

namespace {
// Hands the program's own text table to the functions under test, which take the lookup as a
// parameter; TwoRowCaptionFromLanguageShiftsLaterRows passes a changed lookup in the same place.
QString Own(int id) { return LoadText(id); }

// One expected place in the column. When visible is false the three numbers are not compared, so
// the zeros in the tables below are fillers and say nothing about a hidden command's place.
struct Expect {
    Command c;
    bool visible;
    int tag, top, height;
};

// Finds each listed command's place by using the command's number as the array index. Commands
// left out of the list are not checked, so a new button needs its own line in the tables to be
// covered.
void CheckColumn(const std::array<CommandPlace, CommandCount> &places, std::initializer_list<Expect> expected)
{
    for (const Expect &e : expected) {
        const CommandPlace &p = places[int(e.c)];
        SCOPED_TRACE(CommandInfoOf(e.c).Name);
        EXPECT_EQ(p.Visible, e.visible);
        if (!e.visible)
            continue;
        EXPECT_EQ(p.Tag, e.tag);
        EXPECT_EQ(p.Top, e.top);
        EXPECT_EQ(p.Height, e.height);
    }
}
} // namespace

// Covers both modes at one screen height; the width in the name is not passed to the layout. The
// row height comes from integer division of the height less the 25 pixels at the top: 743 / 31 =
// 23 in diagnostics and 743 / 14 = 53 in screening.
TEST(CommandColumn, LayoutAt1024x768)
{
    // Diagnostics: 31 rows of 23 pixels, empty rows after EDITING, PARAMETERS, TOMOGRAMS COMPARISON
    // and ADD TO NORM; the four captions with '@' take two rows.
    const auto d = LayoutCommandColumn(false, 768, Own);
    // A tag is the row number times ten plus the rows taken: MULTIWINDOW MODE starts in row 9 and
    // takes two, hence 92. A top is the row number times 23 plus 25. EXIT starts at 30 * 23 + 25 =
    // 715 and takes what is left down to 768, so it is 53 high and not 23.
    CheckColumn(d, {
        {Command::PatientList, true, 1, 25, 23},
        {Command::PatientEdit, true, 71, 7 * 23 + 25, 23},
        {Command::MultiWindowMode, true, 92, 9 * 23 + 25, 46},
        {Command::SelectRegion, true, 111, 11 * 23 + 25, 23},
        {Command::ShowParemeters, true, 141, 14 * 23 + 25, 23},
        {Command::HistogrStat, true, 162, 16 * 23 + 25, 46},
        {Command::HistogrammSettings, true, 181, 18 * 23 + 25, 23},
        {Command::CompareNorma, true, 192, 19 * 23 + 25, 46},
        {Command::Compare, true, 212, 21 * 23 + 25, 46},
        {Command::Proto, true, 241, 24 * 23 + 25, 23},
        {Command::Print, true, 251, 25 * 23 + 25, 23},
        {Command::Otchet, false, 0, 0, 0},
        {Command::Copy, true, 261, 26 * 23 + 25, 23},
        {Command::CopyNorma, true, 271, 27 * 23 + 25, 23},
        {Command::ClosePatients, true, 291, 29 * 23 + 25, 23},
        {Command::Exit, true, 301, 715, 53},
    });
    // The caption is cut at '@', and the leading blanks of both halves stay because they belong to
    // the text.
    EXPECT_EQ(SplitCaption(d[int(Command::MultiWindowMode)].Caption),
              std::make_pair(QStringLiteral("  MULTIWINDOW"), QStringLiteral("          MODE")));

    // Screening: 14 rows of 53 pixels, no empty rows, REPORT between PRINT and COPYING.
    CheckColumn(LayoutCommandColumn(true, 768, Own), {
        {Command::PatientList, true, 1, 25, 53},
        {Command::PatientEdit, true, 71, 7 * 53 + 25, 53},
        {Command::MultiWindowMode, false, 0, 0, 0},
        {Command::SelectRegion, true, 81, 8 * 53 + 25, 53},
        {Command::Contrast, false, 0, 0, 0},
        {Command::HistogrStat, false, 0, 0, 0},
        {Command::Proto, false, 0, 0, 0},
        {Command::Print, true, 91, 9 * 53 + 25, 53},
        {Command::Otchet, true, 101, 10 * 53 + 25, 53},
        {Command::Copy, true, 111, 11 * 53 + 25, 53},
        {Command::CopyNorma, false, 0, 0, 0},
        {Command::ClosePatients, true, 121, 12 * 53 + 25, 53},
        {Command::Exit, true, 131, 13 * 53 + 25, 768 - (13 * 53 + 25)},
    });
}

// The number of rows has to come from the captions of the language in use, not from a fixed count:
// here the 14 screening rows become 15.
TEST(CommandColumn, TwoRowCaptionFromLanguageShiftsLaterRows)
{
    // A language whose LIST caption has '@' makes LIST two rows high and moves everything below.
    auto text = [](int id) { return id == 100 ? QStringLiteral("PATIENT@LIST") : LoadText(id); };
    // Row height is 743 / 15 = 49. LIST has tag 0 * 10 + 2 = 2, the next command starts in row 2
    // with tag 21, and EXIT lands in row 14 with tag 141.
    const auto s = LayoutCommandColumn(true, 768, text);
    EXPECT_EQ(s[int(Command::PatientList)].Tag, 2);
    EXPECT_EQ(s[int(Command::PatientSearch)].Tag, 21);
    EXPECT_EQ(s[int(Command::Exit)].Tag, 141);
    const int rowHeight = (768 - 25) / 15;
    EXPECT_EQ(s[int(Command::PatientList)].Height, 2 * rowHeight);
    EXPECT_EQ(s[int(Command::PatientSearch)].Top, 2 * rowHeight + 25);
    // EXIT absorbs the remainder of the division: its top is 14 * 49 + 25 = 711, so it must be 57
    // high to reach the bottom edge.
    EXPECT_EQ(s[int(Command::Exit)].Top + s[int(Command::Exit)].Height, 768);
}

// Compares the whole set of commands for each state, so a command enabled by mistake fails just as
// a missing one does.
TEST(ApplyMode, EnabledCommandsByState)
{
    using C = Command;
    struct Case {
        const char *name;
        ModeState state;
        std::vector<Command> enabled; // every other command disabled
    };
    // Enabled in the ordinary states whatever is open. Otchet is among them even outside
    // screening, where the layout hides it: enabling and visibility are decided separately. The
    // prompt and the comparison do not use this list, since they shut most of these commands off
    // too.
    const std::vector<Command> always = {C::PatientList, C::PatientSearch, C::PatientArchive, C::MultiWindowMode,
                                         C::SelectRegion, C::Contrast, C::ColorScale, C::ShowParemeters, C::Exit,
                                         C::Otchet};
    // Takes its list by value and appends the common commands to the copy. The order does not
    // matter, because the check below searches the list.
    auto with = [&always](std::vector<Command> more) {
        more.insert(more.end(), always.begin(), always.end());
        return more;
    };
    // The states are built by copying one another, so a change to an earlier one also changes
    // those derived from it.
    ModeState none;
    ModeState open;
    open.PanelCount = 1;
    open.SelectedCodeShown = true;
    // Differs from the plain open state in one flag, which takes PatientNew and Measuring away.
    ModeState multi = open;
    multi.MultiWindowMode = true;
    // Two panels, a selection and the pressed histogram button together enable the four histogram
    // and comparison commands on top of the open state's set.
    ModeState histo = open;
    histo.PanelCount = 2;
    histo.AnySelection = true;
    histo.HistogrStatDown = true;
    // The prompt disables everything, Exit included, although the state beneath it would enable
    // nearly every command.
    ModeState select = histo;
    select.Selecting = true;
    ModeState compare = histo;
    compare.Comparing = true;
    compare.Selecting = true; // comparison wins over the prompt
    ModeState screeningEmpty;
    screeningEmpty.Screening = true;
    // In screening, Copy follows the number of patient files in the base and not the open panels:
    // there is no panel here, yet three files enable it.
    ModeState screeningPatients = screeningEmpty;
    screeningPatients.PatientFileCount = 3;

    const Case cases[] = {
        {"no panel", none, with({C::PatientNew})},
        {"panels", open,
         with({C::PatientNew, C::MedCard, C::Measuring, C::MeasuringInformation, C::PatientEdit, C::Proto, C::Print,
               C::CopyNorma, C::ClosePatients, C::Copy})},
        {"multi-window", multi,
         with({C::MedCard, C::MeasuringInformation, C::PatientEdit, C::Proto, C::Print, C::CopyNorma,
               C::ClosePatients, C::Copy})},
        {"two panels, compound histogram", histo,
         with({C::PatientNew, C::MedCard, C::Measuring, C::MeasuringInformation, C::PatientEdit, C::Proto, C::Print,
               C::CopyNorma, C::ClosePatients, C::Copy, C::HistogrStat, C::HistogrammSettings, C::CompareNorma,
               C::Compare})},
        {"select prompt", select, {}},
        {"comparison", compare, {C::Print, C::Exit}},
        {"screening, empty base", screeningEmpty, with({C::PatientNew})},
        {"screening, patients in base", screeningPatients, with({C::PatientNew, C::Copy})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ModeResult r = ComputeApplyMode(c.state);
        // Walks the commands by number, which needs the enumeration to run from 0 to CommandCount
        // - 1 without gaps.
        for (int i = 0; i < CommandCount; ++i) {
            const bool expected = std::find(c.enabled.begin(), c.enabled.end(), Command(i)) != c.enabled.end();
            EXPECT_EQ(r.Enabled[i], expected) << CommandInfoOf(Command(i)).Name;
        }
    }
}

// Some results are optional: a value means "set it so", no value means "leave it as it is".
// Comparing such a result with false fails when it is empty, so these checks tell "hide" from "do
// not touch", which is tested with has_value().
TEST(ApplyMode, CaptionsBackgroundAndPanelTools)
{
    ModeState none;
    ModeResult r = ComputeApplyMode(none);
    EXPECT_EQ(r.LayerCaptionsVisible, false);
    EXPECT_EQ(r.AboutVisible, true);
    EXPECT_TRUE(r.ClearSelectedCode);
    EXPECT_EQ(r.BackgroundVisible, true);
    EXPECT_EQ(r.BandListVisible, false);
    EXPECT_EQ(r.PanelToolsEnabled, true);

    ModeState open;
    open.PanelCount = 1;
    // The layer captions need a panel with a plain row. ShowIntegralImage stays on in both halves,
    // so the second half shows that the integral caption goes away together with the others even
    // while its own setting is on.
    open.AnyPlainRow = true;
    open.ShowIntegralImage = true;
    r = ComputeApplyMode(open);
    EXPECT_EQ(r.LayerCaptionsVisible, true);
    EXPECT_EQ(r.IntegralVisible, true);
    EXPECT_EQ(r.AboutVisible, false); // the captions take the top bar
    EXPECT_EQ(r.BandListVisible, true);
    open.AnyPlainRow = false;
    r = ComputeApplyMode(open);
    EXPECT_EQ(r.LayerCaptionsVisible, false);
    EXPECT_EQ(r.IntegralVisible, false);
    EXPECT_EQ(r.AboutVisible, true);

    // The prompt: tools off, captions cleared, histogram windows hidden, the rest left as it is.
    ModeState select = open;
    select.Selecting = true;
    r = ComputeApplyMode(select);
    EXPECT_EQ(r.PanelToolsEnabled, false);
    EXPECT_TRUE(r.ClearPanelCaptions);
    EXPECT_EQ(r.HistogramWindowsVisible, false);
    EXPECT_FALSE(r.LayerCaptionsVisible.has_value());
    EXPECT_FALSE(r.BandListVisible.has_value());

    // Comparison hides the band list behind the background and touches no panel.
    ModeState compare = open;
    compare.Comparing = true;
    r = ComputeApplyMode(compare);
    EXPECT_EQ(r.BandListVisible, false);
    EXPECT_EQ(r.BackgroundVisible, true);
    EXPECT_EQ(r.LayerCaptionsVisible, false);
    EXPECT_FALSE(r.PanelToolsEnabled.has_value());

    // The information window is hidden when it exists and no panel is open; one open panel is
    // enough to keep it.
    ModeState info;
    info.InformationWindowExists = true;
    EXPECT_TRUE(ComputeApplyMode(info).HideInformationWindow);
    info.PanelCount = 1;
    EXPECT_FALSE(ComputeApplyMode(info).HideInformationWindow);
}

// One input is changed step by step, and each step relies on the fields set before it. With
// highlighting on, the texts are chosen in the order benign, suspicious, numeric limits.
TEST(UpdateStatus, HighlightVariants)
{
    StatusInput in;
    in.PatientsBase = QStringLiteral("/srv/zira/12_2026");
    in.NormBase = QStringLiteral("/srv/zira/NORM");
    StatusResult r = ComputeUpdateStatus(in);
    EXPECT_EQ(r.ArchiveHint, QStringLiteral("Current archive:\n/srv/zira/12_2026"));
    EXPECT_EQ(r.NormaDir, QStringLiteral("Norm base: /srv/zira/NORM"));
    EXPECT_EQ(r.ArchiveDir, QStringLiteral("Patients base: /srv/zira/12_2026"));
    EXPECT_FALSE(r.SelectRegionDown);
    EXPECT_EQ(r.SelectRegionHint, QStringLiteral("Highlighting:\nnot set"));
    EXPECT_EQ(r.Selection, QStringLiteral("Highlight the area: not set"));

    // Both change flags are set at once on purpose: clearing them one after the other below walks
    // through the order of precedence.
    in.HighlightArea = true;
    in.BenignChanges = true;
    in.SuspiciousChanges = true; // benign wins
    r = ComputeUpdateStatus(in);
    EXPECT_TRUE(r.SelectRegionDown);
    EXPECT_EQ(r.SelectRegionHint, QStringLiteral("Highlighting:\nBenign changes"));
    EXPECT_EQ(r.Selection, QStringLiteral("Highlight the area: Benign changes"));

    in.BenignChanges = false;
    r = ComputeUpdateStatus(in);
    EXPECT_EQ(r.Selection, QStringLiteral("Highlight the area: Suspicious changes"));

    in.SuspiciousChanges = false;
    // With both flags off the limits themselves are shown. 0.25 and 0.875 are exact in binary, so
    // the printed digits do not depend on a representation error.
    in.HighlightLower = 0.25;
    in.HighlightUpper = 0.875; // rounds half to even in the second decimal the C way
    r = ComputeUpdateStatus(in);
    EXPECT_EQ(r.SelectRegionHint, QStringLiteral("Highlighting:\nlower value = 0.25\nupper value = 0.88"));
    EXPECT_EQ(r.Selection, QStringLiteral("Highlight the area: lower value = 0.25 upper value = 0.88"));
}

// The contrast line has two forms. Screening says just Yes or No, while diagnostics prints the
// limits and also sets the button's state.
TEST(UpdateStatus, ContrastScaleAndHistogramTexts)
{
    StatusInput s;
    s.Screening = true;
    s.ContrastLeft = 1.30;
    s.ContrastRight = 1.30;
    EXPECT_EQ(ComputeUpdateStatus(s).ContrastLine, QStringLiteral("Image: No"));
    EXPECT_FALSE(ComputeUpdateStatus(s).ContrastDown.has_value()); // the button is hidden in screening
    // The comparison has no tolerance: both sides at 1.30 give No, and a difference of 0.0000001
    // on one side already gives Yes.
    s.ContrastRight = 1.3000001;
    EXPECT_EQ(ComputeUpdateStatus(s).ContrastLine, QStringLiteral("Image: Yes"));
    // 0 and 1 mean "no contrast set" in diagnostics, as checked below, but in screening they count
    // as set.
    s.ContrastLeft = 0;
    s.ContrastRight = 1;
    EXPECT_EQ(ComputeUpdateStatus(s).ContrastLine, QStringLiteral("Image: Yes"));

    // In diagnostics the limits 0 and 1 leave the button up and are printed with one decimal;
    // other limits press it and are printed with two.
    StatusInput d;
    d.ContrastLeft = 0;
    d.ContrastRight = 1;
    StatusResult r = ComputeUpdateStatus(d);
    EXPECT_EQ(r.ContrastDown, false);
    EXPECT_EQ(r.ContrastHint, QStringLiteral("Contrast:\nleft value = 0.0\nright value = 1.0"));
    EXPECT_EQ(r.ContrastLine, QStringLiteral("Contrast: left value = 0.0 right value = 1.0"));
    d.ContrastLeft = 0.1;
    d.ContrastRight = 0.9;
    r = ComputeUpdateStatus(d);
    EXPECT_EQ(r.ContrastDown, true);
    EXPECT_EQ(r.ContrastHint, QStringLiteral("Contrast:\nleft value = 0.10\nright value = 0.90"));
    EXPECT_EQ(r.ContrastLine, QStringLiteral("Contrast: left value = 0.10 right value = 0.90"));

    // The captions of the scale and histogram buttons name the opposite of their flag: with
    // ColorScale on the button reads GREY SCALE, and with HistogrStatDown on it reads SIMPLE. The
    // hint of the graph type describes the current setting instead.
    d.ColorScale = true;
    d.ShowParameters = true;
    d.HistogrStatDown = true;
    d.HistogramGraphType = true;
    r = ComputeUpdateStatus(d);
    EXPECT_EQ(r.ColorScaleCaption, QStringLiteral("GREY SCALE"));
    EXPECT_EQ(r.ColorScaleHint, QStringLiteral("Grey scale"));
    EXPECT_TRUE(r.ParametersWindowVisible);
    EXPECT_EQ(r.HistogrStatCaption, QStringLiteral("        SIMPLE@    HISTOGRAM"));
    EXPECT_EQ(r.HistogrammSettingsCaption, QStringLiteral("GRAPH TYPE 1"));
    EXPECT_EQ(r.HistogrammSettingsHint, QStringLiteral("Histogram:\nsmoothed values"));
    // ShowParameters stays on here, so that the last check below shows screening alone hiding the
    // window.
    d.ColorScale = d.HistogrStatDown = d.HistogramGraphType = false;
    r = ComputeUpdateStatus(d);
    EXPECT_EQ(r.ColorScaleCaption, QStringLiteral("COLOR SCALE"));
    EXPECT_EQ(r.HistogrStatCaption, QStringLiteral("   COMPOUND@    HISTOGRAM"));
    EXPECT_EQ(r.HistogrammSettingsCaption, QStringLiteral("GRAPH TYPE 2"));
    EXPECT_EQ(r.HistogrammSettingsHint, QStringLiteral("Histogram:\nunsmoothed values"));
    // The scale window never shows in screening mode.
    d.Screening = true;
    EXPECT_FALSE(ComputeUpdateStatus(d).ParametersWindowVisible);
}

// The first check gives 0 although no folder was set, so the defaults of the findings have to
// count both folders as present. Month and year are both compared, as December 2025 against
// December 2026 shows.
TEST(StartFlags, FindingsGiveBits)
{
    StartFindings f;
    f.TodayYear = 2026;
    f.TodayMonth = 12;
    f.ArchiveChangeYear = 2026;
    f.ArchiveChangeMonth = 12;
    EXPECT_EQ(ComputeStartFlags(f), 0);
    f.ArchiveChangeYear = 2025; // same month, other year
    EXPECT_EQ(ComputeStartFlags(f), StartFlag::NewMonth);
    f.ArchiveChangeYear = 2026;
    f.ArchiveChangeMonth = 11;
    f.NormBaseExists = false;
    f.PatientsBaseExists = false;
    // The findings are independent bits joined by OR; the new-month bit comes from November here,
    // and both missing folders add theirs.
    EXPECT_EQ(ComputeStartFlags(f), StartFlag::NewMonth | StartFlag::NoNormBase | StartFlag::NoPatientsBase);
}

// Runs the whole first showing with scripted answers and checks both the questions asked and the
// bits left over.
TEST(StartFlags, ArchiveQuestionsAtFirstShowing)
{
    // The archive command as the archive dialog runs it, with the user confirming every question.
    auto firstShowing = [](std::uint8_t flags, bool confirm) {
        std::vector<ArchiveQuestion> asked;
        // The callback plays the dialog: it picks the question from the current bits, notes it and
        // clears what the answer settles. The runner works on this lambda's own copy of flags,
        // which is then returned as the bits left.
        RunFirstShowingArchive(flags, [&asked, confirm](std::uint8_t &bits) {
            const ArchiveQuestion q = ArchiveQuestionFor(bits);
            asked.push_back(q);
            bits = ArchiveAnswered(bits, q, confirm);
        });
        return std::make_pair(asked, flags);
    };
    using Q = ArchiveQuestion;
    // Bit 0x01 is the missing patients folder, 0x02 the missing norm folder, 0x04 a new month.
    // Tracing 0x07: the new-month question leaves 0x03, the norm question leaves 0x01, and no
    // third question follows, so the patients bit stays pending.
    struct Case {
        std::uint8_t flags;
        std::vector<Q> asked;
        std::uint8_t left;
    } cases[] = {
        {0x00, {}, 0x00},
        {0x04, {Q::NewMonth}, 0x00},
        {0x02, {Q::NormFolder}, 0x00},
        {0x01, {Q::PatientsFolder}, 0x00},
        {0x03, {Q::NormFolder, Q::PatientsFolder}, 0x00},          // both missing, same month
        {0x05, {Q::PatientsFolder}, 0x00},                         // the new-month offer is dropped
        {0x06, {Q::NewMonth}, 0x02},                               // the norm question stays pending
        {0x07, {Q::NewMonth, Q::NormFolder}, 0x01},
        {0x18, {}, 0x18},                                          // help bits are never cleared
    };
    // Each question is confirmed here; refusing is tested after the loop directly on
    // ArchiveAnswered.
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.flags));
        const auto [asked, left] = firstShowing(c.flags, true);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(left, c.left);
    }
    // Cancel keeps a folder question pending but always drops the new-month offer.
    EXPECT_EQ(ArchiveAnswered(0x07, Q::NewMonth, false), 0x03);
    EXPECT_EQ(ArchiveAnswered(0x03, Q::NormFolder, false), 0x03);
    EXPECT_EQ(ArchiveAnswered(0x01, Q::PatientsFolder, false), 0x01);
}

// A version with fewer than two dots is taken whole. An empty one leaves the two blanks around its
// place in the label, hence the double blank in the last case.
TEST(SplashVersion, CutAtSecondDot)
{
    const struct {
        const char *version, *label;
    } cases[] = {
        {"5.6.0.0", "Version 5.6 Class A"},
        {"5.6", "Version 5.6 Class A"},
        {"5", "Version 5 Class A"},
        {"10.12.3", "Version 10.12 Class A"},
        {"", "Version  Class A"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplashVersionLabel(QString::fromLatin1(c.version), Own), QString::fromLatin1(c.label));
}
