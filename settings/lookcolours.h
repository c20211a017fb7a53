#pragma once
// The status and warning colours of the look, beside the grey tones of Ulook.h. They live in a header of
// their own that only the windows using them include, so that changing one rebuilds those windows alone.
#include <QRgb>

namespace look {
// The notice on both stations' top bar that the simulated device, not a real one, is selected.
constexpr QRgb SimulatedDeviceNotice = 0xFF4040;
// The selected patient's code on the workstation's top bar.
constexpr QRgb PatientCode = 0xFFFF00;
// The workstation's status lines (norm base, patients base, highlighting, contrast) over the empty body.
constexpr QRgb StatusLine = 0xA0A0A0;
// A band's measurement caption while the band is marked: numbered for the report, or picked as the first
// measurement of a comparison.
constexpr QRgb MarkedMeasurement = 0xFFFF00;
// The noise level line over the picture of the reconstruction window.
constexpr QRgb NoiseLevel = 0xFFFF00;
// The 3D view's "recording" line with the running time while a film is being recorded.
constexpr QRgb RecordingStatus = 0xFF0000;
} // namespace look
