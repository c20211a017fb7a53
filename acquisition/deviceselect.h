#pragma once
// Which device the programs talk to: the USB device, unless the program was started with the
// simulated-device option. The simulator is never chosen by itself (not even when no USB device is
// there), and the main window shows in its status line that it runs with a simulated device, so a
// simulated measurement can never pass for a patient's.
#include <QStringList>

#include <memory>

class CDeviceLink;

inline constexpr char kSimulatedDeviceOption[] = "--simulated-device";

// True when `arguments` (program name first) hold the simulated-device option.
bool SimulatedDeviceRequested(const QStringList &arguments);
// The same for the running program's command line (QCoreApplication::arguments()).
bool SimulatedDeviceSelected();
// A new link to the selected device.
std::shared_ptr<CDeviceLink> CreateSelectedDeviceLink();
