#pragma once
// What the user is told of the changes of patient data that recovery leaves in a folder (its journal
// stays): whose data they concern, what the program did, why it waits, what to do, and the files service
// needs; and of a change another program may still be making. One box per scanned folder. The settling
// itself is measurement/changerecovery.cpp's. Internal to the change (namespace patientchange).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <set>
#include <vector>

#include "measurement/changejournal.h"

namespace patientchange {

// What the user is told of a change whose journal stays.
struct KeptReport {
    enum class Kind {
        NotActed,  // not acted on: what it names is not what its change left
        Unknown,   // a journal of a form this program does not write (the first version's)
        Damaged,   // its own journal is damaged, files of a change lie beside it
        Acted,     // settled where it could be, not everywhere
    } What = Kind::NotActed;
    bool Stands = false;            // acted: completed (else undone)
    QStringList Codes;              // the patient codes the change names, where it can tell
    std::set<QByteArray> Acted;     // folders the change was completed or undone in
    std::set<QByteArray> Absent;    // folders of the change that are not there
    std::set<QByteArray> Waiting;   // folders whose journal of the change is missing or damaged
    std::set<QByteArray> Others;    // the other folders a damaged journal names
    std::set<QByteArray> Ids;       // the ids of the change: its journal's own and those of the journals it names
    QByteArray NotItsVersion;       // a file that is not the version the change wrote or set aside
    QString OtherPatient;           // with NotItsVersion: the code of the other patient's measurement it is
    QByteArray Failed;              // a file that could not be set right
    int FailedError = 0;            // the system's error that kept it (0: none to tell)
    std::set<QByteArray> NotInPlace; // acted: folders whose data are not yet as the change leaves them
    QByteArray Missing;             // a measurement of the change that is nowhere in its folder (moved out)
    // The measurements a journal of this program's own form names (under their own names): where those in
    // place carry different codes, the patient shows under each, and the box names every one of them.
    std::vector<QByteArray> Measurements;
};

// The patient codes a change names: those its journal records, else those its names move between, else
// those its measurements in place carry.
QStringList CodesOf(const ChangePlan &plan);
// The patient codes of a journal that is not acted on, as far as they can be told without trusting it:
// the codes its card lines in folder move between, those of the measurements in folder its file lines
// name and of the change's files there of the ids given, with the measurements they stand for. Only a
// regular measurement (no link) is read.
QStringList CodesInFolder(const QByteArray &folder, const ChangePlan &plan, const std::set<QByteArray> &ids);

// The messages of one scan of a folder: each change kept is a paragraph of one box, told when the scan
// ends; the changes another program may still be making are told in a message of their own.
class KeptChangesBox {
public:
    // folder: as the user named it; realFolder: its real path, where the files are looked for.
    KeptChangesBox(const QString &folder, const QByteArray &realFolder) : Folder(folder), RealFolder(realFolder) {}
    // A change kept in the folder.
    void Kept(const KeptReport &report);
    // A change that may still be under way, shown in part, of these patient codes.
    void UnderWay(const QStringList &codes);
    // Tells what was gathered (nothing when nothing was).
    void Tell();

    // What to do, the most the changes of one box need.
    enum class Advice {
        Nothing, // the program set right all it reaches; the rest waits for a folder away, which the box tells
        Again,   // a file could not be set right yet: the program tries again
        Service, // the program will never act on what is there: service must
    };

private:
    QString Folder;
    QByteArray RealFolder;
    QStringList Told;     // a paragraph for each change kept
    QStringList Codes;    // the codes of changes that may still be under way, shown part-made
    std::set<QByteArray> Ids;
    Advice Need = Advice::Nothing;
};

} // namespace patientchange
