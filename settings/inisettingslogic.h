#pragma once
// The rules of the settings dialog that need no window: how its values come from and go to the settings
// file, through working copies of the settings object.
#include <QString>
#include <memory>

class CProgramSettings;

// What the settings dialog shows, as its controls hold it.
struct TSettingsDialogValues {
    // Place.
    QString Organization, Department, Address, Doctor, Phone, Email, Logo;
    // Calculation.
    QString Correction, ScaleMin, ScaleMax;
    bool RelativeScale = false;
    // Image, one group per working mode. Screening shows no contrast edits, colour scale, inversion
    // or number of colours: it writes the diagnostics choices for them.
    struct Group {
        QString ContrastLeft, ContrastRight, HighlightLower, HighlightUpper;
        bool InvertingScale = false, ColorScale = false, ShowIntegralImage = false, HighlightArea = false,
             BenignChanges = false, SuspiciousChanges = false;
        int ConductivityScale = 2; // 0, 1, 2; another value: no radio button selected
    } Diagnostics, Screening;
    bool ShowImage = true; // screening: the contrast 0 .. 1, else 1.30 .. 1.30
    // Sounds.
    bool SoundGoodContact = false, SoundEndOfMeasurement = false;
    QString GoodContactsPercent;
    QString AudioFileGoodContacts, AudioFileEndOfMeasurement;
};

// A working copy of the settings object over the same program file (and language module) as ProgramSettings.
std::unique_ptr<CProgramSettings> NewWorkingSettings();

// Reads the dialog's values from the settings file (or the factory values): diagnostics first, then
// screening. Without a file each of the two reads reports that the default settings are used.
TSettingsDialogValues ReadSettingsDialogValues(bool factory);
// Writes the dialog's values into the settings file, starting from the stored values of every other key:
// first the diagnostics keys and the common ones, then the screening keys and the common ones again.
// Returns the percentage of good contacts as written (the edit shows it). Throws as SaveToIni; a first half
// whose folder's flush failed does not stop the second, and its EFileNotOnDisk comes once both are written.
int WriteSettingsDialogValues(const TSettingsDialogValues &v);

// Which controls the highlight and relative-scale boxes leave enabled: benign, suspicious and both
// highlight bounds only with the highlight on, the scale's minimum and maximum only while the scale is
// not relative. The disabled controls keep their values, and those are saved.
struct TSettingsEnabling {
    bool HighlightDetails = false;
    bool ScaleBounds = false;
};
TSettingsEnabling SettingsEnabling(bool highlightArea, bool relativeScale);

// The capture station's dialog: the Image page as the screening group (contrast, inversion, number of
// colours and colour scale too) and the Calculation page, read and written through a working copy in
// screening mode, so every mode-dependent key it touches is a screening key. Writing starts from the
// stored values of every other key; a radio value outside 0..2 keeps the stored number of colours.
TSettingsDialogValues ReadCaptureSettingsValues(bool factory);
void WriteCaptureSettingsValues(const TSettingsDialogValues &v);

// "Show the image" is ticked unless both screening contrast values are exactly 1.3.
bool ShowImageTicked(double contrastLeft, double contrastRight);
// The percentage of good contacts as written: 75 for a text that is no decimal integer, then kept in
// 50 .. 100.
int GoodContactsPercentOf(const QString &text);
// A place text as stored: cut at 255 bytes of code page 936, on a character boundary.
QString PlaceTextAsStored(const QString &text);

// Closing the settings dialog: reads the settings file into the settings object again, but the settings
// the dialog does not show keep the values they have in memory (they reach the file with the next save).
// Without a settings file nothing is read: the object keeps what it has.
void RereadSettingsAfterDialog(CProgramSettings &settings);
