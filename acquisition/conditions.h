#pragma once
// The rules of the measurement conditions dialog, free of widgets: what the controls show when the
// dialog opens, the phase suggested from the last menses, the checks of the last-menses and oscillator
// edits, and what START writes into the headers of the examination's three measurement records.
// The dialog (Ufmizmersettings) only moves control states in and out of TConditionsInput.
#include "measurement/izmerdata.h"

#include <QDate>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class CProgramSettings;

// The five special conditions of the cycle, in the order of their radios.
enum class TSpecialCondition { Phase1, Phase2, Postmenopause, Pregnancy, Lactation };

// The six count edits of the special conditions.
enum TSpecialEdit { seDaysPhase1, seDaysPhase2, seYearsPostmenopause, seWeeksPregnancy, seDaysLactation,
                    seMonthsLactation, seSpecialEditCount };

// The radios and count edits of the special conditions.
struct TSpecialConditions {
    std::array<bool, 5> Selected{};              // by TSpecialCondition
    std::array<QString, seSpecialEditCount> Edit; // texts as typed
    std::array<bool, seSpecialEditCount> ReadOnly{true, true, true, true, true, true};
    bool &operator[](TSpecialCondition c) { return Selected[size_t(c)]; }
    bool operator[](TSpecialCondition c) const { return Selected[size_t(c)]; }
};

// Oscillator values of the three measurements: [measurement][0 periods, 1 frequency, 2 current].
using TOscillatorTexts = std::array<std::array<QString, 3>, 3>;
// The RESTORE values, also what START stores for a text that is no number.
inline constexpr int kOscillatorDefaults[3][3] = {{10, 50, 50}, {10, 20, 10}, {10, 80, 80}};

// Everything the dialog's controls hold.
struct TConditionsInput {
    bool PositionStand = false, PositionLay = true;
    bool SideLeft = true, SideRight = false;
    std::array<bool, 4> Segment{}; // upper, external, lower, internal
    QString LastMensesDay, LastMensesMonth, LastMensesYear;
    TSpecialConditions Special;
    bool Births = false;
    bool Izmer2 = false, Izmer3 = false;
    TOscillatorTexts Oscillator;
};

// The integer of an edit's text; `fallback` when the text is no number.
int EditInteger(const QString &text, int fallback = 0);

// The whole days of a date as a date serial (day 0 = 1899-12-30).
int DateSerial(const QDate &date);
QDate DateFromSerial(int serial);

// The date of the three last-menses edits, each part taken from `today` when its text is no number;
// empty when the parts form no calendar date.
std::optional<QDate> LastMensesDate(const TConditionsInput &in, const QDate &today);

// The radio rule of the special conditions: an edit is read-only unless its radio is selected (both
// lactation edits follow the lactation radio); an edit whose radio is not selected shows "0".
void ApplySpecialRadioRule(TSpecialConditions &s);

// The phase suggested by the days d since the last menses (then the radio rule).
void SuggestPhaseFromDays(TSpecialConditions &s, int d);

// SuggestPhaseFromLastMenses: d from the three edits; false (nothing changed) when they form no date.
bool SuggestPhaseFromLastMenses(TConditionsInput &in, const QDate &today);

// The last-menses checks on leaving an edit: 0 when the value passes, else the message's text number
// (232 day, 233 month, 234 year).
enum class TMensesPart { Day, Month, Year };
int LastMensesCheck(TMensesPart part, const QString &text, const QDate &today);

// One failure of the oscillator check: the measurement (0..2), the value (0 periods, 1 frequency,
// 2 current) and the message.
struct TOscillatorError {
    int Measurement;
    int Field;
    QString Text;
};
// All nine values checked in order; each outside 1..100 (no number counts as 0) is one error.
std::vector<TOscillatorError> CheckOscillator(const TOscillatorTexts &texts);
// RESTORE is enabled while one of the nine texts differs from its default text.
bool RestoreEnabled(const TOscillatorTexts &texts);
TOscillatorTexts DefaultOscillatorTexts();

// The controls' states when the dialog opens: from record 1 (whose Segment it clears), the settings
// (measurements 2 and 3) and today's date.
TConditionsInput ConditionsOnOpen(IZMER_HEADER &record1, const CProgramSettings &settings, const QDate &today);

// What START does to the records and the settings. `currentPanel` is the record of the current panel of
// the set of panels, or null when there is none. Returns false, leaving records and settings untouched,
// when the last-menses parts form no calendar date.
bool FillMeasurementRecords(const TConditionsInput &in, const QDate &today, uint32_t stamp,
                            const IZMER_DATA *currentPanel, IZMER_DATA records[3], CProgramSettings &settings);

// The readable summary of the conditions (record 1's Comment).
QString ConditionsSummary(const TConditionsInput &in);
