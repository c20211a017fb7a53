#pragma once
// The places a copy can go besides a folder the user types: each removable drive, then the CD recorder's
// staging folder. The copy dialog and the report archive dialog offer the same list.
#include <QString>
#include <QStringList>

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
