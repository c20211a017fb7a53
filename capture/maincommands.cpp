// The capture window's commands of the measuring work: MEASUREMENT with the confirmation of a new
// measurement's patient, CONTRAST and SETTINGS.
#include "capture/Ufmmain.h"

#include "acquisition/measuringroad.h"
#include "capture/Ufminisettings.h"
#include "capture/Ufmpatientdata.h"
#include "measurement/Ufmparameters.h"
#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/texthelpers.h"
#include "measurement/patientlogic.h"

#include <QLabel>
#include <QPointer>

#include <optional>

namespace capture {

void TfmMain::rzbnMeasuringClick()
{
    if (Busy || !Panels)
        return;
    // The chain's modal windows run their own event loops: no other command starts meanwhile.
    TBusyScope busy(Busy);
    TMeasuringRoadOptions options;
    options.Conditions = TConditionsLayout::Capture;
    options.Variant = TVariantLayout::Capture;
    options.Remeasure = false;
    options.ExtraViews = false;
    options.Link = DeviceLink;
    RunMeasuringRoad(Measurements, *Panels, PoorContactCount, ReconstructionVariant, options);
}

void TfmMain::ConfirmNewMeasurementPatient()
{
    if (!Panels)
        return;
    QPointer<TIzmerPanel> panel = Panels->Current();
    if (!panel)
        return;
    const QString firstCode = cp936::ToUnicode(FieldText(Measurements[0].Header.PatientCode));
    std::optional<PatientEntries> entries;
    QString comment;
    RunModalForm(
        fmPatientData,
        [](TfmPatientData &f) {
            f.LoadFromCurrentMeasurement();
            f.ShowComment();
        },
        [&](TfmPatientData &f, int r) {
            if (r == mrOk) {
                entries = f.Entries();
                comment = f.CommentText();
            }
        });
    if (!entries) {
        // Nothing is saved: the measurement's band closes (its result file stays); another measurement
        // still awaiting its file stays.
        CloseUnconfirmedPanels(*Panels, panel.data());
        lSelectedPaientCode->setText(firstCode);
        lSelectedPaientCode->show();
        Button(Command::Measuring)->setEnabled(true);
        return;
    }
    if (!panel)
        return;
    const QString code = panel->PatientCode();
    WritePatientIdentity(panel->Data.Header, *entries, comment);
    SaveConfirmedMeasurement(*Panels, panel, WorkFolder());
    // Confirmed under another code: the band and the code in the top bar follow.
    if (panel && panel->PatientCode() != code)
        Panels->Regroup();
}

void TfmMain::rzbnContrastClick()
{
    if (Busy)
        return;
    CProgramSettings &s = *ProgramSettings;
    RunModalForm(
        fmParameters,
        [&](TfmParameters &f) {
            f.UseCaptureLayout();
            f.SetupContrast(s.ColorScale, s.InvertingScale, s.ContrastLeft, s.ContrastRight, 0, nullptr, nullptr);
        },
        [&](TfmParameters &f, int result) {
            if (result != mrOk)
                return;
            s.ContrastLeft = f.LeftValue;
            s.ContrastRight = f.RightValue;
            s.InvertingScale = f.Invert;
            // A file written whose folder's flush failed holds the contrast: the bands follow it all the same.
            SaveTellingUnconfirmed([&s] { s.SaveToIni(); });
            // Every band renders again and rewrites its result file.
            if (Panels)
                Panels->ApplyDisplaySettings();
        });
}

void TfmMain::rzbnSettingsClick()
{
    RunModalForm(fmINISettings, [](TfmINISettings &) {});
    // The work folder stays the one the station started with.
    ProgramSettings->PatientsBase = WorkFolder();
}

} // namespace capture
