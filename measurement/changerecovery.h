#pragma once
// Settling a change of patient data: which folders of its plan recovery may act in, and the undo and the
// removal of the journals that the running change also uses when a step fails or once it stands.
// RecoverPatientChanges (measurement/patientchange.h), the settling of journals left behind, and the
// message it builds live in changerecovery.cpp. Internal to the change (namespace patientchange).
#include <QByteArray>
#include <algorithm>
#include <map>
#include <set>

#include "measurement/changefiles.h"
#include "measurement/changejournal.h"

namespace patientchange {

// What recovery may do in one folder of a change. It acts in a folder only while the folder holds a
// whole journal of the change (or is the one recovery started from).
enum class ActionAllowed {
    None,         // not acted on: out of reach, or no whole journal of the change there
    RemovalsOnly, // nothing was moved anywhere: only the change's own ".edit-new" names may go
    Full,
};

// Whether a card line's name has moved: its old name gone, its new one there. A change of letter case
// alone is judged by the spelling the folder lists (a file system that ignores letter case finds the
// file under either spelling).
bool NameMovedAway(const ChangePlan &plan, const RenamePlan &c);

// Settling a change: which folders it may act in, and which stay unsettled.
struct Settling {
    explicit Settling(const ChangePlan &plan) : Plan(plan)
    {
        for (const QByteArray &j : plan.Journals)
            Folders[FolderOf(j)] = ActionAllowed::Full;
    }
    ActionAllowed AllowedIn(const QByteArray &path) const
    {
        const auto found = Folders.find(FolderOf(path));
        return found == Folders.end() ? ActionAllowed::None : found->second;
    }
    // Whether recovery acts on path; a folder it may not act in stays unsettled, unless the change is
    // settled there already (no journal, nothing of the change left).
    bool Acts(const QByteArray &path)
    {
        if (AllowedIn(path) != ActionAllowed::None)
            return true;
        if (!Quiet.count(FolderOf(path)))
            Unsettled.insert(FolderOf(path));
        return false;
    }
    // What is left of the change at path could not go (a set-aside version, a journal): the data are in
    // their place all the same. err: the system's error of the call that failed (0: recovery chose not to
    // act there).
    void NotSettled(const QByteArray &path, int err)
    {
        if (Failed.isEmpty()) {
            Failed = path;
            FailedError = err;
        }
        Unsettled.insert(FolderOf(path));
    }
    // The file at path could not be put in its place (a folder that cannot be written): its folder's data
    // are not yet as the change leaves them.
    void NotPutRight(const QByteArray &path, int err)
    {
        NotSettled(path, err);
        NotInPlace.insert(FolderOf(path));
    }
    // The file's new version is in place: under the target's name, or under the name a card line moved it
    // to (the protocol).
    bool Placed(const FilePlan &f) const
    {
        return Exists(f.Target) || std::any_of(Plan.Cards.begin(), Plan.Cards.end(), [&](const RenamePlan &c) {
                   return c.From == f.Target && Exists(c.To);
               });
    }
    // A rename recovery would have to make in a folder where it may only remove (checked before acting).
    bool NeedsRenameWhereItMayNot(bool stands) const
    {
        for (const FilePlan &f : Plan.Files)
            if (AllowedIn(f.Target) == ActionAllowed::RemovalsOnly &&
                (stands ? !Placed(f) && (Exists(f.New) || Exists(f.Old)) : Exists(f.Old)))
                return true;
        for (const RenamePlan &c : Plan.Cards)
            if (AllowedIn(c.From) == ActionAllowed::RemovalsOnly && !stands && NameMovedAway(Plan, c))
                return true;
        return false;
    }

    const ChangePlan &Plan;
    std::map<QByteArray, ActionAllowed> Folders;
    std::set<QByteArray> Unsettled;
    std::set<QByteArray> NotInPlace; // folders whose data are not yet as the change leaves them
    QByteArray Failed; // the first path that could not be set right
    int FailedError = 0; // the system's error that kept it (0: none)
    std::set<QByteArray> Quiet;   // no journal of the change there and nothing of it left: settled already
    std::set<QByteArray> Absent;  // cannot be reached (a stick pulled, a share down)
    std::set<QByteArray> Waiting; // holds a damaged journal of the change: settled when it is opened itself
};

// Undoes whatever the plan did, last step first: the moved names go back before the files (a protocol
// rewritten, then moved, takes its old name before its old version is put back). Each folder's
// ".edit-*" files go before its journal.
void RollBack(Settling &s);
// The journal of every settled folder goes (never in a folder recovery may not act in); the deciding one,
// and its done mark, only when every folder is settled: while it is there, a later run decides alike.
// True when the change is settled everywhere.
bool RemoveJournals(Settling &s);

} // namespace patientchange
