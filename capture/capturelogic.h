#pragma once
// The capture station's rules that need no window: the command column (captions, tags, places), which
// controls ApplyMode shows and enables, and the pick-up of the one patient card of the work folder.
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "acquisition/stationgeometry.h"
#include "measurement/izmerdata.h"

namespace capture {

// The command column, top to bottom.
enum class Command {
    PatientList, PatientSearch, PatientNew, MedCard, PatientArchive, Measuring, MeasuringInformation,
    PatientEdit, MultiWindowMode, SelectRegion, Contrast, ColorScale, ShowParemeters, HistogrStat,
    HistogrammSettings, CompareNorma, Compare, Proto, Print, Otchet, Copy, CopyNorma, ClosePatients, Exit,
};
constexpr int CommandCount = int(Command::Exit) + 1;

struct CommandInfo {
    const char *Name;   // control name, also the button's object name
    int TextId;         // caption, shown verbatim ('@' included)
    bool Working;       // one of the four commands of the column that work
};
const CommandInfo &CommandInfoOf(Command c);

struct CommandPlace {
    int Tag = 0;   // row x 10 + 1
    int Row = 0;
    int Top = 0, Height = 0;
    QString Caption;
};

// Rows counted from 0; one row is left empty before HISTOGRAM, PROTOCOL and CLOSE SESSION, so EXIT is in
// row 26; every row is (screen height - top bar) / 27 high and EXIT reaches the bottom of the screen.
std::array<CommandPlace, CommandCount> LayoutCaptureColumn(int screenHeight,
                                                           const std::function<QString(int)> &text);

struct CaptureModeState {
    int PanelCount = 0;
    bool AnyPlainRow = false;        // some panel's image row fits (its scroll bar is hidden)
    bool ShowIntegralImage = false;  // settings
};

struct CaptureModeResult {
    std::array<bool, CommandCount> Enabled{};
    bool LayerCaptionsVisible = false;
    bool IntegralVisible = false;
    bool AboutSettingsVisible = true;
    // No panel: the code label is hidden and emptied.
    bool ClearSelectedCode = false;
    bool BackgroundVisible = true;
    bool BandListVisible = false;
};

CaptureModeResult ComputeCaptureApplyMode(const CaptureModeState &s);

// ---- the patient card

enum class CardPickupStatus {
    Done,          // record 1 holds the patient
    NoWorkFolder,  // text 134
    NoCard,        // text 173: no card, several, or a code the record cannot hold
    BadBirthField, // the code, the name and the birth fields before the bad one are stored
};

struct CardPickupResult {
    CardPickupStatus Status = CardPickupStatus::Done;
    QString Code;      // the card's file name without its last four characters
    QString CardPath;
    QString BadValue;  // BadBirthField: the text that is no whole number
};

// Code bytes the record holds (PatientCode is 12 bytes with its zero), name bytes (98 with its zero).
constexpr int MaxCodeBytes = 11;
constexpr int MaxNameBytes = 97;

// Looks for the one entry of folder matching "*.crd" (in any case; folders count too), reads the name and
// birth date of its section "Personal data" and fills record (cleared first). The texts of the card are
// code page 936; the name is cut at 97 bytes on a character boundary.
CardPickupResult PickUpPatientCard(const QString &folder, IZMER_DATA &record);

// The message the pick-up's outcome shows (empty for Done).
QString CardPickupMessage(const CardPickupResult &r);

} // namespace capture
