#pragma once
// What the start and main windows need of the settings object, in one place.
#include "workstation/mainlogic.h"

#include <QDate>
#include <QString>

// Reads the settings file into ProgramSettings under its current working mode (not the factory values).
void ReadSettingsFile();
// Writes ProgramSettings to the settings file.
void WriteSettingsFile();

QString SettingsPatientsBase();
QString SettingsNormBase();
QDate SettingsArchiveChangeDate();
bool SettingsShowIntegralImage();
// The settings' part of the status lines; the caller adds the button state it owns.
StatusInput StatusInputFromSettings();
