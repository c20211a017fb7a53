/*
 * Every function here works on the one ProgramSettings object, which must exist before the first
 * call because the pointer is used without a check. The getters read its fields anew on each call,
 * so a result fetched before ReadSettingsFile may no longer match afterwards.
 */
#include "workstation/settingsbridge.h"

#include "settings/Ucommon.h"
#include "settings/fileerror.h"

void ReadSettingsFile()
{
    ProgramSettings->LoadFromIni(false);
}

void WriteSettingsFile()
{
    // A file written whose folder's flush failed holds the settings: the window goes on as after a save.
    SaveTellingUnconfirmed([] { ProgramSettings->SaveToIni(); });
}

QString SettingsPatientsBase() { return ProgramSettings->PatientsBase; }
QString SettingsNormBase() { return ProgramSettings->NormBase; }
// The settings keep this date in another form, so it passes through DaysToDate to become a QDate.
QDate SettingsArchiveChangeDate() { return DaysToDate(ProgramSettings->ArchiveChangeDate); }
bool SettingsShowIntegralImage() { return ProgramSettings->ShowIntegralImage; }

// Fills the structure field by field; a member not assigned here keeps its StatusInput default, so
// a further setting for the status lines needs its own assignment.
StatusInput StatusInputFromSettings()
{
    const CProgramSettings &s = *ProgramSettings;
    StatusInput in;
    in.Screening = s.ScreeningMode;
    in.PatientsBase = s.PatientsBase;
    in.NormBase = s.NormBase;
    in.HighlightArea = s.HighlightArea;
    in.BenignChanges = s.BenignChanges;
    in.SuspiciousChanges = s.SuspiciousChanges;
    in.HighlightLower = s.HighlightLower;
    in.HighlightUpper = s.HighlightUpper;
    in.ContrastLeft = s.ContrastLeft;
    in.ContrastRight = s.ContrastRight;
    in.ColorScale = s.ColorScale;
    in.ShowParameters = s.ShowParameters;
    in.HistogramGraphType = s.HistogramGraphType;
    return in;
}
