// The capture window's commands whose dialogs come with the measuring work: MEASUREMENT, CONTRAST,
// SETTINGS and the patient confirmation of a new measurement. Until then each keeps the rules of its
// button (the busy guard) and does nothing more.
#include "capture/Ufmmain.h"

namespace capture {

void TfmMain::rzbnMeasuringClick()
{
    if (Busy)
        return;
}

void TfmMain::rzbnContrastClick()
{
    if (Busy)
        return;
}

void TfmMain::rzbnSettingsClick() {}

void TfmMain::ConfirmNewMeasurementPatient() {}

} // namespace capture
