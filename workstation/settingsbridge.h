#pragma once
// What the start and main windows need of the settings object, in one place.
#include "workstation/mainlogic.h"

#include <QDate>
#include <QString>

// Reads the settings file into ProgramSettings under its current working mode (not the factory values).
void ReadSettingsFile();
// Writes ProgramSettings to the settings file. Throws EOSError when it cannot; a file written whose folder's
// flush failed is told in the message box (text 30632) and the call returns as after a save.
void WriteSettingsFile();

QString SettingsPatientsBase();
QString SettingsNormBase();
QDate SettingsArchiveChangeDate();
bool SettingsShowIntegralImage();
// The settings' part of the status lines; the caller adds the button state it owns.
StatusInput StatusInputFromSettings();
