#include "settings/copydestinations.h"

#include "platform/cdburner.h"
#include "platform/removabledrives.h"
#include "settings/Ucommon.h"

#include <QComboBox>

TCopyDestinations CurrentCopyDestinations(const QString &programFolder)
{
    TCopyDestinations d;
    for (const TRemovableDrive &drive : RemovableDriveLister::Current().Drives()) {
        d.Names << drive.Name;
        d.DriveRoots << drive.Root;
    }
    const CdBurner &burner = CdBurner::Current();
    const QString recorder = burner.Recorder();
    if (!recorder.isEmpty()) {
        d.Burner = &burner;
        d.RecorderName = LoadText(30100).replace(QLatin1String("%s"), recorder);
        d.StagingFolder = burner.StagingFolder(programFolder);
        d.Names << d.RecorderName;
    }
    return d;
}

void ShowCopyDestinations(QComboBox *box, const TCopyDestinations &destinations, QWidget *choice)
{
    box->addItems(destinations.Names);
    if (box->count() > 0) {
        box->setCurrentIndex(0);
        choice->setEnabled(true);
    }
}
