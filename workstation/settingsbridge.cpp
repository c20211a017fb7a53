#include "workstation/settingsbridge.h"

#include "settings/Ucommon.h"

void ReadSettingsFile() {}
void WriteSettingsFile() {}

QString SettingsPatientsBase() { return {}; }
QString SettingsNormBase() { return {}; }
QDate SettingsArchiveChangeDate() { return QDate::currentDate(); }
bool SettingsShowIntegralImage() { return false; }

StatusInput StatusInputFromSettings()
{
    StatusInput in;
    in.Screening = ProgramSettings && ProgramSettings->ScreeningMode;
    return in;
}
