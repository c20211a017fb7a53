/*
 * Moves settings between the ini file and the texts and flags that the settings dialogs edit. Each
 * read or write works on its own temporary CProgramSettings; RereadSettingsAfterDialog then brings
 * the saved values into the object it is given. Diagnostics and screening values pass through the
 * same fields, so ScreeningMode has to be set before a load or save, and one mode's values must be
 * taken out before the other mode is loaded.
 */
#include "settings/inisettingslogic.h"

#include "platform/codepage.h"
#include "platform/version.h"
#include "settings/Ucommon.h"
#include "settings/decimaltext.h"
#include "settings/fileerror.h"
#include "settings/storabletext.h"

#include <QFileInfo>
#include <algorithm>
#include <iterator>
#include <optional>

namespace {
// Counted in bytes of code page 936, not in characters: a Chinese character takes two, so 127 of
// them use 254.
constexpr int PlaceTextBytes = 255;

// Takes the values of whichever mode was loaded last, so the caller sets ScreeningMode and loads
// first.
void ReadGroup(const CProgramSettings &s, TSettingsDialogValues::Group &g)
{
    g.ContrastLeft = FormatDecimal(s.ContrastLeft);
    g.ContrastRight = FormatDecimal(s.ContrastRight);
    g.HighlightLower = FormatDecimal(s.HighlightLower);
    g.HighlightUpper = FormatDecimal(s.HighlightUpper);
    g.InvertingScale = s.InvertingScale;
    g.ColorScale = s.ColorScale;
    g.ShowIntegralImage = s.ShowIntegralImage;
    g.HighlightArea = s.HighlightArea;
    g.BenignChanges = s.BenignChanges;
    g.SuspiciousChanges = s.SuspiciousChanges;
    g.ConductivityScale = s.ConductivityScale;
}

// The values every group of the Image page has.
void WriteGroupHighlight(CProgramSettings &s, const TSettingsDialogValues::Group &g)
{
    // Contrast, inversion, ColorScale and ConductivityScale are left out because the screening
    // half of WriteSettingsDialogValues must not take them from its group.
    s.ShowIntegralImage = g.ShowIntegralImage;
    s.HighlightArea = g.HighlightArea;
    s.BenignChanges = g.BenignChanges;
    s.SuspiciousChanges = g.SuspiciousChanges;
    s.HighlightLower = DecimalValue(g.HighlightLower);
    s.HighlightUpper = DecimalValue(g.HighlightUpper);
}
} // namespace

// Takes the program file from ProgramSettings when that exists; the caller owns the new object and
// still has to load it.
std::unique_ptr<CProgramSettings> NewWorkingSettings()
{
    const QString program = ProgramSettings ? ProgramSettings->ProgramFile() : ProgramFilePath();
    return std::make_unique<CProgramSettings>(program, ProgramFileVersion());
}

// The pair 1.3 and 1.3 is what WriteSettingsDialogValues stores for an unticked box; 0.0 and 1.0,
// or a pair with just one 1.3, counts as ticked. The comparison is exact, so both places must use
// the same number.
bool ShowImageTicked(double contrastLeft, double contrastRight)
{
    return !(contrastLeft == 1.3 && contrastRight == 1.3);
}

// Text that is no whole number, or too large for an int, becomes 75; other numbers are clamped, so
// "30" gives 50 and "120" gives 100.
int GoodContactsPercentOf(const QString &text)
{
    bool ok = false;
    int v = text.toInt(&ok, 10);
    if (!ok)
        v = 75;
    return std::clamp(v, 50, 100);
}

QString PlaceTextAsStored(const QString &text)
{
    return cp936::ToUnicode(cp936::Cut(cp936::FromUnicode(text), PlaceTextBytes));
}

// Loads one object twice: the report and scale values come from the diagnostics load, the sound
// values from the screening load.
TSettingsDialogValues ReadSettingsDialogValues(bool factory)
{
    TSettingsDialogValues v;
    std::unique_ptr<CProgramSettings> s = NewWorkingSettings();
    s->ScreeningMode = false;
    // Without a file the first read says that the defaults are used; the second mode's read takes them
    // without saying it again.
    const bool noFile = !QFileInfo::exists(s->IniPath());
    s->LoadFromIni(factory);
    v.Organization = s->ReportOrganization;
    v.Department = s->ReportDepartment;
    v.Address = s->ReportPlace;
    v.Doctor = s->ReportDoctor;
    v.Phone = s->ReportPhone;
    v.Email = s->ReportEmail;
    v.Logo = s->ReportLogo;
    v.Correction = FormatDecimal(s->ConductivityCorrection);
    v.ScaleMin = FormatDecimal(s->ScaleMin);
    v.ScaleMax = FormatDecimal(s->ScaleMax);
    v.RelativeScale = s->RelativeScale;
    // Must come before the second load, which refills the same fields for screening.
    ReadGroup(*s, v.Diagnostics);
    s->ScreeningMode = true;
    s->LoadFromIni(factory || noFile);
    ReadGroup(*s, v.Screening);
    v.ShowImage = ShowImageTicked(s->ContrastLeft, s->ContrastRight);
    v.SoundGoodContact = s->SoundGoodContact;
    v.SoundEndOfMeasurement = s->SoundEndOfMeasurement;
    v.GoodContactsPercent = QString::number(s->GoodContactsPercent);
    v.AudioFileGoodContacts = s->AudioFileGoodContacts;
    v.AudioFileEndOfMeasurement = s->AudioFileEndOfMeasurement;
    return v;
}

// Loads first so that settings the dialog lacks are saved with their present values, then saves
// once per mode. Only EFileNotOnDisk from the first save is held back; another exception leaves
// before the screening half is written. Returns the percentage as stored, so "30" comes back as
// 50.
int WriteSettingsDialogValues(const TSettingsDialogValues &v)
{
    std::unique_ptr<CProgramSettings> s = NewWorkingSettings();
    s->ScreeningMode = false;
    // Without a file the stored values are the factory values; opening the dialog already said so.
    s->LoadFromIni(!QFileInfo::exists(s->IniPath()));
    s->ReportOrganization = PlaceTextAsStored(v.Organization);
    // Department, phone and e-mail are written bare: the file would lose their blanks at both ends.
    s->ReportDepartment = StoredBare(PlaceTextAsStored(v.Department));
    s->ReportPlace = PlaceTextAsStored(v.Address);
    s->ReportDoctor = PlaceTextAsStored(v.Doctor);
    s->ReportPhone = StoredBare(PlaceTextAsStored(v.Phone));
    s->ReportEmail = StoredBare(PlaceTextAsStored(v.Email));
    s->ReportLogo = v.Logo;
    s->ConductivityCorrection = DecimalValue(v.Correction);
    s->ScaleMin = DecimalValue(v.ScaleMin);
    s->ScaleMax = DecimalValue(v.ScaleMax);
    s->RelativeScale = v.RelativeScale;
    const TSettingsDialogValues::Group &d = v.Diagnostics;
    s->ContrastLeft = DecimalValue(d.ContrastLeft);
    s->ContrastRight = DecimalValue(d.ContrastRight);
    s->InvertingScale = d.InvertingScale;
    s->ColorScale = d.ColorScale;
    // A number outside 0 to 2, such as -1, keeps the loaded value.
    if (d.ConductivityScale >= 0 && d.ConductivityScale <= 2)
        s->ConductivityScale = d.ConductivityScale;
    WriteGroupHighlight(*s, d);
    // A first half that got its name unconfirmed is in the file: the second goes on, and the disk's answer
    // is told once both are written.
    std::optional<EFileNotOnDisk> unconfirmed;
    try {
        s->SaveToIni();
    } catch (const EFileNotOnDisk &e) {
        unconfirmed.emplace(e);
    }

    // Screening: colour scale, inversion and number of colours stay the diagnostics choices.
    s->ScreeningMode = true;
    // Replaces the diagnostics contrast still in the object with a pair that ShowImageTicked can
    // tell apart; the contrast texts of v.Screening are not used.
    s->ContrastLeft = v.ShowImage ? 0.0 : 1.3;
    s->ContrastRight = v.ShowImage ? 1.0 : 1.3;
    WriteGroupHighlight(*s, v.Screening);
    s->SoundGoodContact = v.SoundGoodContact;
    s->SoundEndOfMeasurement = v.SoundEndOfMeasurement;
    s->GoodContactsPercent = GoodContactsPercentOf(v.GoodContactsPercent);
    s->AudioFileGoodContacts = v.AudioFileGoodContacts;
    s->AudioFileEndOfMeasurement = v.AudioFileEndOfMeasurement;
    s->SaveToIni();
    if (unconfirmed)
        throw *unconfirmed;
    return s->GoodContactsPercent;
}

// The values must stay in the field order of TSettingsEnabling; the second is the opposite of
// relativeScale, so (true, true) gives {true, false}.
TSettingsEnabling SettingsEnabling(bool highlightArea, bool relativeScale)
{
    return {highlightArea, !relativeScale};
}

// Fills only the screening group, the correction and the scale. The result must not go to
// WriteSettingsDialogValues, which would store the unfilled fields too.
TSettingsDialogValues ReadCaptureSettingsValues(bool factory)
{
    TSettingsDialogValues v;
    std::unique_ptr<CProgramSettings> s = NewWorkingSettings();
    s->ScreeningMode = true;
    s->LoadFromIni(factory);
    ReadGroup(*s, v.Screening);
    v.Correction = FormatDecimal(s->ConductivityCorrection);
    v.ScaleMin = FormatDecimal(s->ScaleMin);
    v.ScaleMax = FormatDecimal(s->ScaleMax);
    v.RelativeScale = s->RelativeScale;
    return v;
}

// Unlike the screening half of WriteSettingsDialogValues, this stores the contrast, inversion and
// colour choices as given in the group.
void WriteCaptureSettingsValues(const TSettingsDialogValues &v)
{
    std::unique_ptr<CProgramSettings> s = NewWorkingSettings();
    s->ScreeningMode = true;
    s->LoadFromIni(false);
    const TSettingsDialogValues::Group &g = v.Screening;
    s->ContrastLeft = DecimalValue(g.ContrastLeft);
    s->ContrastRight = DecimalValue(g.ContrastRight);
    s->InvertingScale = g.InvertingScale;
    s->ColorScale = g.ColorScale;
    if (g.ConductivityScale >= 0 && g.ConductivityScale <= 2)
        s->ConductivityScale = g.ConductivityScale;
    WriteGroupHighlight(*s, g);
    s->ConductivityCorrection = DecimalValue(v.Correction);
    s->ScaleMin = DecimalValue(v.ScaleMin);
    s->ScaleMax = DecimalValue(v.ScaleMax);
    s->RelativeScale = v.RelativeScale;
    s->SaveToIni();
}

void RereadSettingsAfterDialog(CProgramSettings &settings)
{
    // With no file to read, the values in memory stay as they are.
    if (!QFileInfo::exists(settings.IniPath()))
        return;
    CProgramSettings &s = settings;
    // What the dialog does not show.
    const QString patientsBase = s.PatientsBase, normBase = s.NormBase;
    const double archiveChangeDate = s.ArchiveChangeDate;
    const bool showParameters = s.ShowParameters, show3D = s.Show3DOutsideContacts,
               graphType = s.HistogramGraphType, russianHelp = s.RussianHelp;
    const int interpolation = s.InterpolationCoefficient;
    // The local arrays must be at least as long as the members copied into them.
    int colours[8];
    std::copy(std::begin(s.HeterogeneityColors), std::end(s.HeterogeneityColors), colours);
    const QString protocolOrganization = s.ProtocolOrganization, protocolDoctor = s.ProtocolDoctor,
                  disclaimer = s.ReportDisclaimer, signature = s.ReportSignature, device = s.ReportDevice;
    QString reportTexts[12];
    std::copy(std::begin(s.ReportTexts), std::end(s.ReportTexts), reportTexts);
    const bool additional2 = s.AdditionalMeasurement2, additional3 = s.AdditionalMeasurement3;
    const int periods2 = s.Periods2, periods3 = s.Periods3, frequency2 = s.Frequency2,
              frequency3 = s.Frequency3, current2 = s.Current2, current3 = s.Current3;

    // Loads for the mode the object is already in. A setting that the dialog does not show needs
    // both a copy above and a restore below, or the file's value replaces the one in memory.
    s.LoadFromIni(false);

    s.PatientsBase = patientsBase;
    s.NormBase = normBase;
    s.ArchiveChangeDate = archiveChangeDate;
    s.ShowParameters = showParameters;
    s.Show3DOutsideContacts = show3D;
    s.HistogramGraphType = graphType;
    s.RussianHelp = russianHelp;
    s.InterpolationCoefficient = interpolation;
    std::copy(std::begin(colours), std::end(colours), s.HeterogeneityColors);
    s.ProtocolOrganization = protocolOrganization;
    s.ProtocolDoctor = protocolDoctor;
    s.ReportDisclaimer = disclaimer;
    s.ReportSignature = signature;
    s.ReportDevice = device;
    std::copy(std::begin(reportTexts), std::end(reportTexts), s.ReportTexts);
    s.AdditionalMeasurement2 = additional2;
    s.AdditionalMeasurement3 = additional3;
    s.Periods2 = periods2;
    s.Periods3 = periods3;
    s.Frequency2 = frequency2;
    s.Frequency3 = frequency3;
    s.Current2 = current2;
    s.Current3 = current3;
}
