#include "settings/copydestinations.h"

#include "platform/cdburner.h"
#include "platform/removabledrives.h"
#include "platform/filecopy.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>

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

namespace {

TDestinationOutcome CannotMake(const QString &folder)
{
    DeliverMessage(MessageKind::Message, FormatNumberedText(LoadText(1507), {folder}));
    return TDestinationOutcome::Failed;
}

} // namespace

TDestinationOutcome MakeCopyDestination(const QString &dest, bool toRecorder, const QString &stagingFolder,
                                        const std::function<void()> &beforeAsking)
{
    if (dest.isEmpty())
        return TDestinationOutcome::Failed;
    if (toRecorder) {
        // Only the program's own staging folder is emptied, never through a link, and a burn never takes
        // along what could not be removed from it.
        const QFileInfo staging(stagingFolder);
        const bool usable = !stagingFolder.isEmpty() && !staging.isSymLink() &&
                            (staging.isDir() || (!staging.exists() && MakeFolders(FileNameBytes(stagingFolder))));
        if (usable)
            EmptyFolder(stagingFolder);
        const bool empty =
            usable && QDir(stagingFolder)
                          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                          .isEmpty();
        if (!empty)
            return CannotMake(stagingFolder);
        return MakeFolder(FileNameBytes(dest)) ? TDestinationOutcome::Made : CannotMake(dest);
    }
    if (QFileInfo(dest).isDir())
        return TDestinationOutcome::Existing;
    if (beforeAsking)
        beforeAsking();
    if (DeliverMessage(MessageKind::Question, LoadText(1506) + QLatin1Char(' ') + LoadText(1510)) != 1)
        return TDestinationOutcome::Failed;
    return MakeFolder(FileNameBytes(dest)) ? TDestinationOutcome::Made : CannotMake(dest);
}
