#pragma once
// The places a copy can go besides a folder the user types: each removable drive, then the CD recorder's
// staging folder. The copy dialog and the report archive dialog offer the same list, and make the folder
// a copy goes to the same way (MakeCopyDestination).
#include <QString>
#include <QStringList>
#include <functional>

class CdBurner;
class QComboBox;
class QWidget;

struct TCopyDestinations {
    // The entries to offer, in order: the drives' names, then RecorderName when there is a recorder.
    QStringList Names;
    // The mount point of each drive entry, in the same order (the recorder has none).
    QStringList DriveRoots;
    // Text 30100 with the recorder's device; empty when the machine has no recorder.
    QString RecorderName;
    // The recorder's staging folder in the program folder; empty without a recorder.
    QString StagingFolder;
    // The recorder's burner, null without a recorder.
    const CdBurner *Burner = nullptr;
};

// The drives of RemovableDriveLister::Current() and the recorder of CdBurner::Current().
TCopyDestinations CurrentCopyDestinations(const QString &programFolder);

// Appends the entries to box; when the box then holds any, selects the first and enables `choice` (the
// control that picks a drive as the destination).
void ShowCopyDestinations(QComboBox *box, const TCopyDestinations &destinations, QWidget *choice);

// What became of the folder a copy goes to.
enum class TDestinationOutcome {
    Failed,   // declined, or it could not be made (the user was told): nothing is copied
    Existing, // an existing folder the user typed
    Made,     // made just now (after a yes, or in the recorder's staging folder)
};

// Makes the folder a copy goes to, the same way for the copy dialog and the report archive dialog.
// To the recorder: the staging folder, made when missing, must be a real folder (not a link) that is empty
// once emptied, else text 1507 names it; then dest is made inside it (1507 when that fails). Elsewhere: an
// existing folder is taken as it stands; a missing one is asked for (1506 and 1510,
// beforeAsking is called first) and made (1507 when that fails). A folder is made with its name flushed in
// its parent; a failure tells the system's reason on the next line of 1507, and a folder made whose
// parent's flush failed is taken away again (or, where that fails too, taken by a later call only once its
// parent's flush succeeds). Messages go through the message sink.
TDestinationOutcome MakeCopyDestination(const QString &dest, bool toRecorder, const QString &stagingFolder,
                                        const std::function<void()> &beforeAsking = {});
