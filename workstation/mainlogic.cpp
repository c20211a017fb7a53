/*
 * Works out from plain input structures what the main window should show and allow, and hands back
 * plain results without touching a widget. One constant table, indexed by the Command value, feeds
 * both the button column and the help contexts; the mode and status rules each turn one snapshot
 * into one result and keep nothing between calls. Start-up findings travel as a byte of bits:
 * ComputeStartFlags builds it, RunFirstShowingArchive decides when the archive command runs on it,
 * and ArchiveQuestionFor and ArchiveAnswered pick one question and clear its bit. Captions come
 * from LoadText or from a text function the caller passes in.
 */
#include "workstation/mainlogic.h"

#include "settings/helpcontexts.h"

#include <QByteArray>

#include <cstdio>

namespace {
// name, text, help, 15px, screening, diagnostics, empty row after, toggle
const CommandInfo Commands[CommandCount] = {
    {"albnPatientList", 100, HelpContexts::PatientList, false, true, true, false, false},
    {"albnPatientSearch", 101, HelpContexts::PatientSearch, false, true, true, false, false},
    {"albnPatientNew", 102, HelpContexts::PatientNew, false, true, true, false, false},
    {"albnMedCard", 103, HelpContexts::MedCard, false, true, true, false, false},
    {"albnPatientArchive", 104, HelpContexts::PatientArchive, false, true, true, false, false},
    {"albnMeasuring", 105, HelpContexts::Measuring, false, true, true, false, false},
    {"albnMeasuringInformation", 106, HelpContexts::MeasuringInformation, false, true, true, false, false},
    {"albnPatientEdit", 107, HelpContexts::PatientEdit, true, true, true, true, false},
    {"albnMultiWindowMode", 109, HelpContexts::MultiWindowMode, true, false, true, false, true},
    {"albnSelectRegion", 110, HelpContexts::SelectRegion, false, true, true, false, true},
    {"albnContrast", 111, HelpContexts::Contrast, false, false, true, false, true},
    {"albnColorScale", 113, HelpContexts::ColorScale, true, false, true, false, true},
    {"albnShowParemeters", 114, HelpContexts::ShowParameters, false, false, true, true, true},
    {"albnHistogrStat", 115, HelpContexts::HistogramStatistics, false, false, true, false, true},
    {"albnHistogrammSettings", 116, HelpContexts::HistogramSettings, false, false, true, false, false},
    {"albnCompareNorma", 117, HelpContexts::CompareNorma, false, false, true, false, false},
    {"albnCompare", 118, HelpContexts::Compare, false, false, true, true, false},
    {"albnProto", 119, HelpContexts::Protocol, false, false, true, false, false},
    {"albnPrint", 120, HelpContexts::Print, false, true, true, false, false},
    {"albnOtchet", 245, HelpContexts::Report, false, true, false, false, false},
    {"albnCopy", 121, HelpContexts::Copy, false, true, true, false, false},
    {"albnCopyNorma", 122, HelpContexts::CopyNorma, false, false, true, true, false},
    {"albnClosePatients", 123, HelpContexts::ClosePatients, true, true, true, false, false},
    {"albnExit", 124, HelpContexts::Exit, false, true, true, false, false},
};

// a + sep1 + b + x + sep2 + c + y, the numbers as "%1.2f" with a point whatever the locale:
// the forms "%s\n%s%1.2f\n%s%1.2f" and "%s: %s%1.2f %s%1.2f" of the status texts.
QString Join(const QString &a, const char *sep1, const QString &b, double x, const char *sep2, const QString &c,
             double y)
{
    return a + QLatin1String(sep1) + b + Fixed2(x) + QLatin1String(sep2) + c + Fixed2(y);
}
} // namespace

// The enum value is the array index and is not range-checked, so the rows of Commands must stay in
// the order of the Command enumerators.
const CommandInfo &CommandInfoOf(Command c) { return Commands[int(c)]; }

int CommandHelpContext(Command c, bool screening)
{
    // Copy is the one command whose help depends on the mode, so it is caught before the table
    // lookup.
    if (c == Command::Copy && screening)
        return HelpContexts::CopyScreening;
    return Commands[int(c)].HelpContext;
}

// Works in two passes: the first numbers the rows of the visible buttons, the second turns row
// numbers into pixels, which needs the total row count and so cannot be done in the same loop.
std::array<CommandPlace, CommandCount> LayoutCommandColumn(bool screening, int screenHeight,
                                                           const std::function<QString(int)> &text)
{
    std::array<CommandPlace, CommandCount> places{};
    int row = 0;
    for (int i = 0; i < CommandCount; ++i) {
        const CommandInfo &info = Commands[i];
        CommandPlace &p = places[i];
        p.Caption = text(info.TextId);
        p.Visible = screening ? info.Screening : info.Diagnostics;
        if (!p.Visible)
            continue;
        // Tag packs the starting row and the caption's height into one number: a one-row button in
        // row 7 gets 71, a two-row one gets 72 and moves the next button to row 9.
        p.Tag = row * 10 + 1;
        ++row;
        if (p.Caption.contains(QLatin1Char('@'))) {
            ++p.Tag;
            ++row;
        }
        // Screening mode ignores the gaps, so its column is packed without empty rows.
        if (!screening && info.EmptyRowAfter)
            ++row;
    }
    // Exit is the last entry and visible in both modes, so its row is the highest one; the + 1
    // also keeps the divisor below from being zero. Hiding Exit or adding a command after it would
    // break this count.
    const int rows = places[int(Command::Exit)].Tag / 10 + 1;
    const int rowHeight = (screenHeight - TopBarHeight) / rows;
    for (CommandPlace &p : places) {
        // Hidden buttons get a place as well; it is never seen.
        p.Height = (p.Tag % 10 == 1) ? rowHeight : 2 * rowHeight;
        // Adding 1 does not change the row, since 71 and 72 give 72 and 73, both 7 after the
        // division. A hidden button keeps Tag 0 and so lands in row 0 with double height.
        p.Top = ((p.Tag + 1) / 10) * rowHeight + TopBarHeight;
    }
    // Integer division leaves pixels over, and Exit takes them to reach the screen's bottom edge.
    // With 1000 pixels for 23 rows a row is 43 high, which leaves 11, so a one-row Exit becomes 54
    // high.
    CommandPlace &exit = places[int(Command::Exit)];
    exit.Height = screenHeight - exit.Top;
    return places;
}

// The states are tested by rank: comparing wins over selecting, and selecting over the ordinary
// rules. Enabled starts all false, so an early return leaves every command it did not set switched
// off, while optionals it did not set leave their part of the window alone.
ModeResult ComputeApplyMode(const ModeState &s)
{
    ModeResult r;
    const bool open = s.PanelCount > 0;
    if (s.Comparing) {
        r.LayerCaptionsVisible = false;
        r.IntegralVisible = false;
        r.BandListVisible = false;
        r.BackgroundVisible = true;
        // During a comparison only Print and Exit stay usable; the panel tools and histogram
        // windows are not mentioned and keep their state.
        r.Enabled[int(Command::Print)] = true;
        r.Enabled[int(Command::Exit)] = true;
        return r;
    }
    // While a measurement is being picked every command is off: the prompt is the way out.
    r.PanelToolsEnabled = !s.Selecting;
    // These three are set before the selecting test because the ordinary path needs them too: it
    // turns the tools and histogram windows back on once the picking has ended.
    r.ClearPanelCaptions = s.Selecting;
    r.HistogramWindowsVisible = !s.Selecting;
    if (s.Selecting)
        return r;

    // With panels open, SelectedCodeVisible stays empty, so the code label is hidden and cleared
    // here only when the last panel is gone.
    if (open) {
        r.LayerCaptionsVisible = s.AnyPlainRow;
        r.IntegralVisible = s.AnyPlainRow && s.ShowIntegralImage;
        r.AboutVisible = !s.AnyPlainRow;
    } else {
        r.LayerCaptionsVisible = false;
        r.IntegralVisible = false;
        r.SelectedCodeVisible = false;
        r.ClearSelectedCode = true;
        r.AboutVisible = true;
    }
    r.BackgroundVisible = !open;
    r.BandListVisible = open;

    // Between them the calls below cover every Command. A new enumerator that is not added to one
    // of them stays disabled in the ordinary state.
    auto set = [&r](Command c, bool on) { r.Enabled[int(c)] = on; };
    for (Command c : {Command::PatientList, Command::PatientSearch, Command::PatientArchive, Command::MultiWindowMode,
                      Command::SelectRegion, Command::Contrast, Command::ColorScale, Command::ShowParemeters,
                      Command::Exit, Command::Otchet})
        set(c, true);
    set(Command::PatientNew, !s.MultiWindowMode);
    set(Command::MedCard, open && s.SelectedCodeShown);
    set(Command::Measuring, open && !s.MultiWindowMode);
    // These act on an open measurement, so they follow the panel count alone, whatever the
    // selection or the window mode.
    for (Command c : {Command::MeasuringInformation, Command::PatientEdit, Command::Proto, Command::Print,
                      Command::CopyNorma, Command::ClosePatients})
        set(c, open);
    set(Command::HistogrStat, s.AnySelection);
    set(Command::HistogrammSettings, s.HistogrStatDown && s.AnySelection);
    set(Command::CompareNorma, s.HistogrStatDown && open && s.AnySelection);
    set(Command::Compare, s.HistogrStatDown && s.PanelCount >= 2 && s.AnySelection);
    set(Command::Copy, s.Screening ? (open || s.PatientFileCount > 0) : open);
    // Only ever asks for hiding; a false value does not mean that the window should be shown.
    r.HideInformationWindow = s.InformationWindowExists && !open;
    return r;
}

QString Fixed2(double v)
{
    // The text is at most 63 characters plus the terminating zero; snprintf cuts a longer number
    // instead of writing past the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%1.2f", v);
    // snprintf follows the C locale of the process; make sure of the point.
    for (char *p = buf; *p; ++p)
        if (*p == ',')
            *p = '.';
    return QString::fromLatin1(buf);
}

// Each call computes the complete set of texts and button states from the input, so the result
// does not depend on the one before. The heads are filled before the directory lines that are
// built from them.
StatusResult ComputeUpdateStatus(const StatusInput &in)
{
    auto T = [](int id) { return LoadText(id); };
    const QString nl = QStringLiteral("\n");
    StatusResult r;
    r.ArchiveHint = T(404) + QStringLiteral(":\n") + in.PatientsBase;
    r.NormaHead = T(25102) + QStringLiteral(": ");
    r.ArchiveHead = T(25101) + QStringLiteral(": ");
    r.NormaDir = r.NormaHead + in.NormBase;
    r.ArchiveDir = r.ArchiveHead + in.PatientsBase;

    // A marked kind of change replaces the numeric limits in the texts. If both kinds are set, the
    // benign one is named; without HighlightArea neither is looked at.
    if (in.HighlightArea && (in.BenignChanges || in.SuspiciousChanges)) {
        const QString which = T(in.BenignChanges ? 908 : 909);
        r.SelectRegionDown = true;
        r.SelectRegionHint = T(139) + nl + which;
        r.Selection = T(25106) + QStringLiteral(": ") + which;
    } else if (in.HighlightArea) {
        r.SelectRegionDown = true;
        r.SelectRegionHint = Join(T(139), "\n", T(140), in.HighlightLower, "\n", T(141), in.HighlightUpper);
        r.Selection = Join(T(25106), ": ", T(140), in.HighlightLower, " ", T(141), in.HighlightUpper);
    } else {
        r.SelectRegionDown = false;
        r.SelectRegionHint = T(139) + nl + T(142);
        r.Selection = T(25106) + QStringLiteral(": ") + T(142);
    }

    // Exact comparisons of the stored doubles, as the settings file writes them.
    if (in.Screening) {
        // Screening counts contrast as off only when both sides are exactly 1.30. ContrastDown and
        // ContrastHint stay unset here, as the button is not shown in this mode.
        const bool off = in.ContrastLeft == 1.30 && in.ContrastRight == 1.30;
        r.ContrastLine = T(2003) + QStringLiteral(": ") + T(off ? 1608 : 1607);
    } else if (!(in.ContrastLeft == 0.0 && in.ContrastRight == 1.0)) {
        // Any departure from exactly 0.0 and 1.0 presses the button, even one the text cannot
        // show: a left value of 0.004 reads as 0.00 after Fixed2.
        r.ContrastDown = true;
        r.ContrastHint = Join(T(143), "\n", T(144), in.ContrastLeft, "\n", T(145), in.ContrastRight);
        r.ContrastLine = Join(T(143), " ", T(144), in.ContrastLeft, " ", T(145), in.ContrastRight);
    } else {
        r.ContrastDown = false;
        r.ContrastHint = T(143) + nl + T(144) + QStringLiteral("0.0") + nl + T(145) + QStringLiteral("1.0");
        r.ContrastLine = T(143) + QStringLiteral(" ") + T(144) + QStringLiteral("0.0") + QStringLiteral(" ") + T(145) +
                         QStringLiteral("1.0");
    }

    r.ColorScaleDown = in.ColorScale;
    // The caption follows the state, so text 113 from the command table holds only while the scale
    // is on.
    r.ColorScaleCaption = T(in.ColorScale ? 113 : 112);
    r.ColorScaleHint = T(in.ColorScale ? 146 : 147);
    r.ShowParemetersDown = in.ShowParameters;
    // The button may stay down in screening mode, but the window is kept hidden there.
    r.ParametersWindowVisible = in.ShowParameters && !in.Screening;
    r.HistogrStatCaption = T(in.HistogrStatDown ? 190 : 115);
    r.HistogrammSettingsDown = in.HistogramGraphType;
    r.HistogrammSettingsCaption = T(116) + (in.HistogramGraphType ? QStringLiteral(" 1") : QStringLiteral(" 2"));
    r.HistogrammSettingsHint = T(148) + T(in.HistogramGraphType ? 149 : 150);
    return r;
}

std::uint8_t ComputeStartFlags(const StartFindings &f)
{
    std::uint8_t flags = 0;
    if (!f.NormBaseExists)
        flags |= StartFlag::NoNormBase;
    if (!f.PatientsBaseExists)
        flags |= StartFlag::NoPatientsBase;
    // The year is compared too, so the same month a year later counts as new. The day plays no
    // part: the 31st followed by the 1st sets the bit, the 1st followed by the 31st does not.
    if (f.ArchiveChangeYear != f.TodayYear || f.ArchiveChangeMonth != f.TodayMonth)
        flags |= StartFlag::NewMonth;
    return flags;
}

ArchiveQuestion ArchiveQuestionFor(std::uint8_t startFlags)
{
    if (startFlags & StartFlag::NewMonth)
        return ArchiveQuestion::NewMonth;
    if (startFlags & StartFlag::NoNormBase)
        return ArchiveQuestion::NormFolder;
    // Also the answer when no bit is set, which makes it the question of an ordinary archive run.
    return ArchiveQuestion::PatientsFolder;
}

// Clears at most the bit of the question asked and leaves the others, so 0x06 becomes 0x02 after
// the month question. A declined folder question keeps its bit, and the folder still counts as
// missing.
std::uint8_t ArchiveAnswered(std::uint8_t startFlags, ArchiveQuestion q, bool confirmed)
{
    switch (q) {
    case ArchiveQuestion::NewMonth:
        return startFlags & ~StartFlag::NewMonth; // cleared whatever the answer
    case ArchiveQuestion::NormFolder:
        return confirmed ? std::uint8_t(startFlags & ~StartFlag::NoNormBase) : startFlags;
    case ArchiveQuestion::PatientsFolder:
        return confirmed ? std::uint8_t(startFlags & ~StartFlag::NoPatientsBase) : startFlags;
    }
    return startFlags;
}

// The flags are passed by reference and tested again before each run, so a bit that one run clears
// can spare a later one.
void RunFirstShowingArchive(std::uint8_t &startFlags, const std::function<void(std::uint8_t &)> &runArchiveCommand)
{
    if (startFlags & StartFlag::NoNormBase)
        runArchiveCommand(startFlags);
    if (startFlags & StartFlag::NoPatientsBase) {
        // ArchiveQuestionFor ranks the month above the folders. With 0x05 the run would get the
        // month question; clearing 0x04 leaves 0x01, which leads to the patients folder, and the
        // last step is then skipped.
        startFlags &= ~StartFlag::NewMonth;
        runArchiveCommand(startFlags);
    }
    if (startFlags & StartFlag::NewMonth)
        runArchiveCommand(startFlags);
}

QString SplashVersionLabel(const QString &versionText, const std::function<QString(int)> &text)
{
    int cut = -1;
    const int first = versionText.indexOf(QLatin1Char('.'));
    if (first >= 0)
        cut = versionText.indexOf(QLatin1Char('.'), first + 1);
    const QString shown = cut >= 0 ? versionText.left(cut) : versionText;
    return text(2302) + shown + text(3004);
}
