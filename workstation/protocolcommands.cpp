// The PROTOCOL command of the main window: the checks and the page's contents are export/protocolcommand;
// here the protocol form is created, filled or loaded and shown.
#include "workstation/protocolcommands.h"

#include "measurement/Upatientdata.h"
#include "measurement/izmerdata.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "reports/Ufmreport.h"
#include "settings/ALControls.h"
#include "workstation/Ufmmain.h"

void ApplyProtocolFill(TfmReport &form, const TProtocolPageFill &fill)
{
    form.ProtocolPath = fill.ProtocolPath;
    for (const auto &[field, text] : fill.Fields)
        form.SetFieldText(field, text);
    if (!fill.LogoFile.isEmpty())
        form.LoadLogoFile(fill.LogoFile);
    form.albnBIEIMClick();
}

void TfmMain::albnProtoClick()
{
    if (Busy || !Panels || Panels->PanelList.isEmpty())
        return;
    TProtocolOutcome outcome = TProtocolOutcome::Stopped;
    {
        Busy = true;
        struct Clear {
            bool &b;
            ~Clear() { b = false; }
        } clear{Busy};
        ProtocolSources.clear();
        for (const TIzmerPanel *p : Panels->PanelList)
            ProtocolSources.push_back(ProtocolSourceOf(*p));
        // The first band's code names the protocol: its file is the one a save reads the code of again.
        const QString measurement = ProtocolSources.front().FilePath;
        const QString code = cp936::ToUnicode(FieldText(ProtocolSources.front().Header.PatientCode));
        TProtocolCommandHooks hooks;
        hooks.ApplyMode = [this] { ApplyMode(); };
        hooks.OpenSaved = [&](const QString &path) {
            RunModalForm(fmReport, [&](TfmReport &f) {
                f.ProtocolPath = path;
                f.MeasurementPath = measurement;
                f.PatientCode = code;
                f.LoadProtocolXml(path);
                f.albnSave->setEnabled(false);
            });
        };
        hooks.OpenNew = [&](const TProtocolPageFill &fill) {
            RunModalForm(fmReport, [&](TfmReport &f) {
                ApplyProtocolFill(f, fill);
                f.MeasurementPath = measurement;
                f.PatientCode = code;
                f.albnSave->setEnabled(true);
            });
        };
        outcome = RunProtocolCommand(ProtocolData, ProtocolSources, Panels->CurrentIndex, TProtocolSettings::Current(),
                                     QDate::currentDate(), hooks);
    }
    // A save that followed the patient to another code: the bands and the top bar show the files as they are.
    Panels->RefreshFromFiles();
    // The card command runs as its own command, once this one is no longer busy.
    if (outcome == TProtocolOutcome::CardMissing)
        albnMedCardClick();
}
