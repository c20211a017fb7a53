#pragma once
// Which device the programs talk to: the USB device, unless the program was started with the
// simulated-device option. The simulator is never chosen by itself (not even when no USB device is
// there), and the main window shows in its status line that it runs with a simulated device, so a
// simulated measurement can never pass for a patient's.
#include <QStringList>

#include <QString>

#include <memory>
#include <vector>

class CDeviceLink;

// "--simulated-device" alone, or "--simulated-device=3,17,200" with the electrodes (0..255, as the
// device numbers its samples) that have no contact on the simulated device.
inline constexpr char kSimulatedDeviceOption[] = "--simulated-device";

// True when `arguments` (program name first) hold the simulated-device option, with or without a list.
bool SimulatedDeviceRequested(const QStringList &arguments);
// The same for the running program's command line (QCoreApplication::arguments()).
bool SimulatedDeviceSelected();

// The poor electrodes the option lists (ascending, each once; none without a list). False with the
// offending text in `bad` when the list holds something else than electrode numbers 0..255.
bool SimulatedPoorElectrodes(const QStringList &arguments, std::vector<int> &poor, QString &bad);

// A new link to the selected device. A list of poor electrodes that cannot be read is shown once in the
// program's box (text 2491) and the simulated device then has every contact.
std::shared_ptr<CDeviceLink> CreateSelectedDeviceLink();
