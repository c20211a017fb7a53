#include "acquisition/deviceselect.h"

#include "acquisition/ftdilink.h"
#include "acquisition/simdevice.h"

#include <QCoreApplication>

bool SimulatedDeviceRequested(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i] == QLatin1String(kSimulatedDeviceOption))
            return true;
    return false;
}

bool SimulatedDeviceSelected()
{
    return QCoreApplication::instance() && SimulatedDeviceRequested(QCoreApplication::arguments());
}

std::shared_ptr<CDeviceLink> CreateSelectedDeviceLink()
{
    return SimulatedDeviceSelected() ? CreateSimulatedDeviceLink() : CreateUsbDeviceLink();
}
