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
#include <QSet>

#include <cerrno>
#include <unistd.h>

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

// err: the system's reason, told on the next line (0: none known).
TDestinationOutcome CannotMake(const QString &folder, int err = 0)
{
    const QString text = FormatNumberedText(LoadText(1507), {folder});
    DeliverMessage(MessageKind::Message, err == 0 ? text : text + QLatin1Char('\n') + SystemErrorReason(err));
    return TDestinationOutcome::Failed;
}

// Folders made here whose name their parent's flush did not confirm, and that could not be taken away
// again: the next OK flushes the parent again before it takes such a folder.
QSet<QString> &Unconfirmed()
{
    static QSet<QString> folders;
    return folders;
}

// Makes the folder dest, its name flushed in its parent. A folder made whose parent's flush failed (a
// failing disk) is taken away again, empty as it is, and the user is told why: the next OK asks again
// rather than take it for one that was there.
TDestinationOutcome MakeDestinationFolder(const QString &dest)
{
    const QByteArray path = FileNameBytes(dest);
    if (MakeFolder(path))
        return TDestinationOutcome::Made;
    const int err = errno;
    if (err != EEXIST && QFileInfo(dest).isDir() && ::rmdir(path.constData()) != 0)
        Unconfirmed().insert(dest);
    return CannotMake(dest, err);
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
        return MakeDestinationFolder(dest);
    }
    if (QFileInfo(dest).isDir()) {
        if (!Unconfirmed().contains(dest))
            return TDestinationOutcome::Existing;
        // Made by an earlier OK whose flush failed: taken only once its name is on the disk.
        if (!FlushFolderOf(FileNameBytes(dest)))
            return CannotMake(dest, errno);
        Unconfirmed().remove(dest);
        return TDestinationOutcome::Made;
    }
    if (beforeAsking)
        beforeAsking();
    if (DeliverMessage(MessageKind::Question, LoadText(1506) + QLatin1Char(' ') + LoadText(1510)) != 1)
        return TDestinationOutcome::Failed;
    return MakeDestinationFolder(dest);
}
