// The REPORT command of screening mode: the archive selection form of the screening report, then the burn
// of what its SAVE staged for the CD recorder.
#include "workstation/Ufmmain.h"

#include "acquisition/measuringroad.h"
#include "export/copying.h"
#include "platform/cdburner.h"
#include "reports/Ufmotchet.h"
#include "settings/Ucommon.h"
#include "settings/formconventions.h"

void TfmMain::albnOtchetClick()
{
    if (Busy)
        return;
    {
        // The report window closes every band: a new measurement without its file is never dropped
        // unasked, and on No the window is not opened.
        TBusyScope busy(Busy);
        if (Panels && !MayCloseAllUnconfirmed(*Panels, ProgramSettings->PatientsBase))
            return;
    }
    RunModalForm(
        fmOtchet, [](TfmOtchet &) {},
        [](TfmOtchet &f, int result) {
            if (result != mrOk || !f.ToCd || !f.Burner)
                return;
            // Files missing from the copy: the disc is written only after a yes.
            if (ReportCopyFailures(f.CopyOutcome, true))
                f.Burner->Burn(f.StagingFolder);
        });
}
