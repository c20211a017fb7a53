#pragma once
// The main window's rules that need no window: the layout of the command column, which commands are
// enabled in which state (ApplyMode), the texts of the status lines (UpdateStatus) and the start-up
// findings that the first showing works off through the archive command (StartFlags).
#include <QString>

#include "acquisition/stationgeometry.h"
#include "settings/Ucommon.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The command column, top to bottom.
enum class Command {
    PatientList, PatientSearch, PatientNew, MedCard, PatientArchive, Measuring, MeasuringInformation,
    PatientEdit, MultiWindowMode, SelectRegion, Contrast, ColorScale, ShowParemeters, HistogrStat,
    HistogrammSettings, CompareNorma, Compare, Proto, Print, Otchet, Copy, CopyNorma, ClosePatients, Exit,
};
constexpr int CommandCount = int(Command::Exit) + 1;

struct CommandInfo {
    const char *Name;       // control name, also the object name of the button
    int TextId;             // caption at construction
    int HelpContext;        // diagnostics mode (albnCopy has another one in screening mode)
    bool Font15;            // caption drawn with a 15-pixel font
    bool Screening;         // shown in screening mode
    bool Diagnostics;       // shown in diagnostics mode
    bool EmptyRowAfter;     // diagnostics mode: one empty row follows
    bool Toggle;            // a click flips its down state
};
const CommandInfo &CommandInfoOf(Command c);
int CommandHelpContext(Command c, bool screening);

struct CommandPlace {
    bool Visible = false;
    int Tag = 0;          // row x 10 + 1, one more for a two-row caption
    int Top = 0, Height = 0;
    QString Caption;      // the caption as stored; '@' splits it into two rows
};

// Lays the column out for one mode and screen height. text(id) gives the captions (LoadText).
std::array<CommandPlace, CommandCount> LayoutCommandColumn(bool screening, int screenHeight,
                                                           const std::function<QString(int)> &text);

// ---------------------------------------------------------------------------------------------
// ApplyMode

struct ModeState {
    bool Comparing = false;           // ComparingMeasurements
    bool Selecting = false;           // SelectingMeasurement
    int PanelCount = 0;               // open panels
    bool MultiWindowMode = false;     // of the set of panels
    bool AnySelection = false;        // some panel shows its histogram and selection
    bool AnyPlainRow = false;         // some panel's layer row needs no scroll bar
    bool ShowIntegralImage = false;   // settings
    bool HistogrStatDown = false;     // the compound histogram button
    bool SelectedCodeShown = false;   // lSelectedPaientCode shows a code
    bool Screening = false;
    int PatientFileCount = 0;         // files in the patients list of the set of panels
    bool InformationWindowExists = false;
};

// What ApplyMode does to the window; an empty optional leaves that thing as it is.
struct ModeResult {
    std::array<bool, CommandCount> Enabled{};
    std::optional<bool> LayerCaptionsVisible, IntegralVisible, AboutVisible, SelectedCodeVisible;
    bool ClearSelectedCode = false;
    std::optional<bool> BackgroundVisible, BandListVisible;
    std::optional<bool> PanelToolsEnabled;       // the panels' tool buttons
    bool ClearPanelCaptions = false;             // lIzmerenie of every panel
    std::optional<bool> HistogramWindowsVisible;
    bool HideInformationWindow = false;
};

ModeResult ComputeApplyMode(const ModeState &s);

// ---------------------------------------------------------------------------------------------
// UpdateStatus

struct StatusInput {
    bool Screening = false;
    QString PatientsBase, NormBase;
    bool HighlightArea = false, BenignChanges = false, SuspiciousChanges = false;
    double HighlightLower = 0, HighlightUpper = 0;
    double ContrastLeft = 0, ContrastRight = 1;
    bool ColorScale = false;
    bool ShowParameters = false;
    bool HistogrStatDown = false;
    bool HistogramGraphType = false;
};

struct StatusResult {
    QString ArchiveHint;
    QString NormaDir, ArchiveDir;
    // Their captions ("Norm base: "), which the lines show before the path.
    QString NormaHead, ArchiveHead;
    bool SelectRegionDown = false;
    QString SelectRegionHint, Selection;
    std::optional<bool> ContrastDown;            // diagnostics only
    QString ContrastHint;                        // diagnostics only
    QString ContrastLine;
    bool ColorScaleDown = false;
    QString ColorScaleCaption, ColorScaleHint;
    bool ShowParemetersDown = false;
    bool ParametersWindowVisible = false;
    QString HistogrStatCaption;
    bool HistogrammSettingsDown = false;
    QString HistogrammSettingsCaption, HistogrammSettingsHint;
};

StatusResult ComputeUpdateStatus(const StatusInput &in);

// Formats a value with "%1.2f" and a point, whatever the locale.
QString Fixed2(double v);

// ---------------------------------------------------------------------------------------------
// StartFlags

namespace StartFlag {
constexpr std::uint8_t NoPatientsBase = 0x01;
constexpr std::uint8_t NoNormBase = 0x02;
constexpr std::uint8_t NewMonth = 0x04;
constexpr std::uint8_t NoHelpFile = 0x08;
constexpr std::uint8_t NoHtmlHelp = 0x10;
}

// The constructor's findings: which base folders exist, and the month and year of the settings'
// ArchiveChangeDate against today's.
struct StartFindings {
    bool NormBaseExists = true;
    bool PatientsBaseExists = true;
    int ArchiveChangeYear = 0, ArchiveChangeMonth = 0;
    int TodayYear = 0, TodayMonth = 0;
};
std::uint8_t ComputeStartFlags(const StartFindings &f);

// What one run of the archive command asks, from the bits still set: the new month's archive first,
// then the norm base folder, then the patients base folder (which is also the plain archive choice).
enum class ArchiveQuestion { NewMonth, NormFolder, PatientsFolder };
ArchiveQuestion ArchiveQuestionFor(std::uint8_t startFlags);
// The bits after the user answered that question (confirmed = OK).
std::uint8_t ArchiveAnswered(std::uint8_t startFlags, ArchiveQuestion q, bool confirmed);

// The first showing's archive runs, in order: runs runArchiveCommand (which works on the flags it is
// given) for bits 0x02, 0x01 (clearing 0x04 first) and 0x04 as the start-up order wants.
void RunFirstShowingArchive(std::uint8_t &startFlags, const std::function<void(std::uint8_t &)> &runArchiveCommand);

// The start window's version label: text 2302, the version up to its second '.', text 3004.
QString SplashVersionLabel(const QString &versionText, const std::function<QString(int)> &text);
