/*
 * Reads the command line to decide between the USB link and the simulated one. Without the option
 * the list is never parsed; with it, the parsed electrodes go to the simulator, and a bad list
 * costs a message but not the start.
 */
#include "acquisition/deviceselect.h"

#include "acquisition/ftdilink.h"
#include "acquisition/simdevice.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
// The closing "=" keeps longer option names from matching.
const QLatin1String kListPrefix("--simulated-device=");
} // namespace

bool SimulatedDeviceRequested(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i] == QLatin1String(kSimulatedDeviceOption) || arguments[i].startsWith(kListPrefix))
            return true;
    return false;
}

bool SimulatedDeviceSelected()
{
    // Qt's arguments() needs an application object, so without one the answer is false.
    return QCoreApplication::instance() && SimulatedDeviceRequested(QCoreApplication::arguments());
}

bool SimulatedPoorElectrodes(const QStringList &arguments, std::vector<int> &poor, QString &bad)
{
    poor.clear();
    bad.clear();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(kListPrefix))
            continue;
        const QString list = arguments[i].mid(kListPrefix.size());
        // Empty items are skipped: "3,,17" gives 3 and 17.
        for (const QString &item : list.split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int e = item.trimmed().toInt(&ok);
            if (!ok || e < 0 || e > 255) {
                // Numbers already read are dropped too: "3,300" leaves no electrodes and "300" in
                // `bad`.
                poor.clear();
                bad = item;
                return false;
            }
            poor.push_back(e);
        }
    }
    // unique() removes only neighbouring duplicates, hence the sort first: 17,3,17 becomes 3,17.
    std::sort(poor.begin(), poor.end());
    poor.erase(std::unique(poor.begin(), poor.end()), poor.end());
    return true;
}

std::shared_ptr<CDeviceLink> CreateSelectedDeviceLink()
{
    if (!SimulatedDeviceSelected())
        return CreateUsbDeviceLink();
    std::vector<int> poor;
    QString bad;
    if (!SimulatedPoorElectrodes(QCoreApplication::arguments(), poor, bad))
        ShowMessageBox(FormatNumberedText(LoadText(2491), {bad}));
    return CreateSimulatedDeviceLink(poor);
}
