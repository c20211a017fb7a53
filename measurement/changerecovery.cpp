#include "measurement/changerecovery.h"
#include "measurement/changereport.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "measurement/changenames.h"
#include "measurement/codefilename.h"
#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "measurement/patientslist.h"
#include "measurement/recorddates.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"

namespace patientchange {

namespace {

constexpr qint64 kLargestJournal = 1 << 20;

// Whether the folder lists an entry of exactly that name (a file system that ignores letter case finds a
// name in any spelling, and lists the one it keeps).
bool Listed(const QByteArray &path) { return ListedSpelling(path) == path; }

// A set-aside or new file that recovery may put in place, and a new version an undo replaces, is the
// version the journal recorded by its size and SHA-256: checked for every file of the plan before anything
// moves. An undo removes the new versions still waiting whatever they hold (a write cut off leaves them
// empty or short). bad: the first file that fails.
bool IsOwnContent(const FilePlan &f, bool stands, QByteArray &bad)
{
    const bool hasOld = Exists(f.Old), hasNew = stands && Exists(f.New);
    const auto same = [&](const QByteArray &path, const Digest &d) {
        const std::optional<Digest> now = EntryDigest(path);
        if (now && *now == d)
            return true;
        bad = path;
        return false;
    };
    if (hasOld && !same(f.Old, f.OldVersion))
        return false;
    if (stands)
        return !hasNew || same(f.New, f.NewVersion);
    // The set-aside version goes back over the new one, which must be the change's own.
    return !hasOld || !Exists(f.Target) || same(f.Target, f.NewVersion);
}

// A moved name goes back only when this change moved it. The names move after every measurement of the
// change is in place: a measurement still set aside has the code the names moved to in place, one put
// back (or never moved) the code they came from (a card line naming another patient's card never takes
// it). Untold: no measurement of the change in reach.
enum class Told { Yes, No, Untold };
Told MovedByTheChange(const Settling &s, const RenamePlan &c)
{
    bool told = false;
    for (const FilePlan &f : s.Plan.Files) {
        if (s.AllowedIn(f.Target) == ActionAllowed::None || FormOf("file", NameOf(f.Target))->Check != Content::Measurement ||
            !Exists(f.Target))
            continue;
        PATIENT_KEY key;
        const QByteArray stem = NameOf(Exists(f.Old) ? c.To : c.From);
        if (!ReadPatientKey(FileNameFromBytes(f.Target), key) ||
            !SameCodeStem(FileNameBytes(PatientCodeFileStem(PatientKeyCode(key))), StemOf(stem)))
            return Told::No;
        told = true;
    }
    return told ? Told::Yes : Told::Untold;
}

// Whether an undo may rename a moved name back (checked before acting). The names of a folder move only
// while every file of that folder is set aside, and an undo takes them back before it puts a file back:
// a file of its folder in place means another's file lies under the new name. The measurements in reach
// must tell the same, and the file renamed is the one the journal names by its digest (which alone tells
// a plan without measurements in reach, a change of the names alone).
bool MayRenameBack(const Settling &s, const RenamePlan &c, QByteArray &bad)
{
    for (const FilePlan &f : s.Plan.Files)
        if (FolderOf(f.Target) == FolderOf(c.From) && !Exists(f.Old)) {
            bad = c.To;
            return false;
        }
    const std::optional<Digest> now = EntryDigest(c.To);
    if (MovedByTheChange(s, c) == Told::No || !now || *now != c.Moved) {
        bad = c.To;
        return false;
    }
    return true;
}

// Puts a set-aside old file back; the new one in its place (if any) goes.
bool PutBack(const FilePlan &f)
{
    if (!Exists(f.Old))
        return true; // never moved: the target is still the old file
    if (::rename(f.Old.constData(), f.Target.constData()) == 0)
        return true;
    // A file system that does not rename over an existing name: the target is the new version.
    return Unlink(f.Target) && ::rename(f.Old.constData(), f.Target.constData()) == 0;
}

// The names were moved only after every new version was in place: while one still waits, a file under a
// moved name's new name is none of this change's.
bool NamesMoved(const ChangePlan &plan)
{
    return std::none_of(plan.Files.begin(), plan.Files.end(), [](const FilePlan &f) { return Exists(f.New); });
}

} // namespace

bool NameMovedAway(const ChangePlan &plan, const RenamePlan &c)
{
    if (LetterCaseStep(plan, c).isEmpty())
        return !Exists(c.From) && Exists(c.To);
    return !Listed(c.From) && Listed(c.To);
}

void RollBack(Settling &s)
{
    const bool renamed = NamesMoved(s.Plan);
    for (auto c = s.Plan.Cards.rbegin(); c != s.Plan.Cards.rend(); ++c) {
        if (!s.Acts(c->From))
            continue;
        // Cut off between the two renames of a change of letter case: the file goes back to its name.
        const QByteArray between = LetterCaseStep(s.Plan, *c);
        if (!between.isEmpty() && !Exists(c->From) && !Exists(c->To) && Exists(between)) {
            const std::optional<Digest> moved = EntryDigest(between);
            if (s.AllowedIn(c->From) != ActionAllowed::Full || !moved || *moved != c->Moved)
                s.NotPutRight(c->From, 0);
            else if (::rename(between.constData(), c->From.constData()) != 0)
                s.NotPutRight(c->From, errno);
            continue;
        }
        if (!renamed || !NameMovedAway(s.Plan, *c))
            continue;
        // A change of letter case goes back through the change's own name too: a file system that
        // ignores letter case may take a direct rename for no change at all.
        if (s.AllowedIn(c->From) != ActionAllowed::Full || (!between.isEmpty() && Exists(between))) {
            s.NotPutRight(c->From, 0);
            continue;
        }
        const bool back = between.isEmpty() ? ::rename(c->To.constData(), c->From.constData()) == 0
                                            : ::rename(c->To.constData(), between.constData()) == 0 &&
                                                  ::rename(between.constData(), c->From.constData()) == 0;
        if (!back)
            s.NotPutRight(c->From, errno);
    }
    for (const FilePlan &f : s.Plan.Files) {
        if (!s.Acts(f.Target))
            continue;
        if (Exists(f.Old) && s.AllowedIn(f.Target) != ActionAllowed::Full)
            s.NotPutRight(f.Target, 0);
        else if (Exists(f.Old) && !PutBack(f))
            s.NotPutRight(f.Target, errno);
        else if (!Unlink(f.New))
            s.NotSettled(f.Target, errno);
    }
}

namespace {

// Where a file of the plan stands once the change is done: a file that a card line renames, under its
// new name.
QByteArray FinalPath(const ChangePlan &plan, const QByteArray &target)
{
    for (const RenamePlan &c : plan.Cards)
        if (c.From == target)
            return c.To;
    return target;
}

// Completes a change that stands: the set-aside old files go. A file of a folder recovery may not act in
// is not done.
void RollForward(Settling &s)
{
    for (const FilePlan &f : s.Plan.Files) {
        if (!s.Acts(f.Target))
            continue;
        const ActionAllowed reach = s.AllowedIn(f.Target);
        const QByteArray target = FinalPath(s.Plan, f.Target);
        if (s.Placed(f)) {
            if (!Unlink(f.Old) || !Unlink(f.New))
                s.NotSettled(f.Target, errno);
            continue;
        }
        if (reach != ActionAllowed::Full) {
            s.NotPutRight(f.Target, 0);
            continue;
        }
        bool done;
        if (Exists(f.New)) // cannot happen after the done mark; a file is never lost all the same
            done = ::rename(f.New.constData(), target.constData()) == 0 && Unlink(f.Old);
        else
            done = PutBack({target, f.New, f.Old, {}, {}});
        if (!done)
            s.NotPutRight(f.Target, errno);
    }
}

} // namespace

bool RemoveJournals(Settling &s)
{
    for (const auto &[folder, reach] : s.Folders)
        if (reach == ActionAllowed::None && !s.Quiet.count(folder))
            s.Unsettled.insert(folder);
    for (size_t i = s.Plan.Journals.size(); i-- > 1;) {
        const QByteArray &j = s.Plan.Journals[i];
        if (s.Unsettled.count(FolderOf(j)) || s.AllowedIn(j) == ActionAllowed::None)
            continue;
        if (!Unlink(j))
            s.NotSettled(j, errno);
        (void)FlushFolder(FolderOf(j));
    }
    if (!s.Unsettled.empty())
        return false;
    const QByteArray &primary = s.Plan.Journals.front();
    if (s.AllowedIn(primary) == ActionAllowed::None)
        return true; // its folder holds neither journal nor done mark
    if (!Unlink(primary) || !Unlink(DoneName(primary))) {
        s.NotSettled(primary, errno);
        return false;
    }
    (void)FlushFolder(FolderOf(primary));
    return true;
}

namespace {

// Whether a journal that could not be set right is reported now (the first time in this run).
bool FirstReport(const QByteArray &journal)
{
    static std::mutex guard;
    static std::set<QByteArray> reported;
    std::lock_guard lock(guard);
    return reported.insert(journal).second;
}

// A folder path as the kernel resolves it; false when it cannot be reached. linked: it can, but a
// component on the way is a link (or it is no folder), which no change of ours writes.
bool IsRealFolder(const QByteArray &folder, bool &linked)
{
    linked = false;
    char *real = ::realpath(folder.constData(), nullptr);
    if (!real)
        return false;
    struct stat st {};
    linked = QByteArray(real) != folder || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode);
    std::free(real);
    return !linked;
}

// Descriptors held while a change is settled (locks on its other journals).
struct Held {
    std::vector<int> Fds;
    ~Held()
    {
        for (const int fd : Fds)
            ::close(fd);
    }
};

enum class Outcome {
    Resolved, // settled everywhere, its journals gone
    Later,    // another program is at it (a journal locked or young): left alone, nothing said
    Kept,     // not acted on, or not settled everywhere: the journal stays and the user is told
};

std::function<bool(int)> &LocksSeen()
{
    static std::function<bool(int)> seen;
    return seen;
}

// How old an unlocked journal must be before recovery takes it: as the caller gives (tests), else any
// age where every writer's lock is seen (a journal no program holds locked is abandoned), else the age
// rule (PatientChangeJournalAge): on a network file system another machine's lock may not reach us.
struct Ages {
    std::optional<long long> Given;
    long long For(int dirFd) const
    {
        if (Given)
            return *Given;
        return (LocksSeen() ? LocksSeen()(dirFd) : LocksSeenByEveryWriter(dirFd)) ? -1 : PatientChangeJournalAge();
    }
    // A journal cut off this young may still be written by a program that has made it and not yet locked
    // it: nothing of its change has happened yet, and it is left alone. An empty one no program holds is
    // abandoned at once where every writer's lock is seen (age: the one in force in its folder, For): a
    // writer takes its journal's lock before the journal is its own (CreateLockedFile), and one the writer
    // never locked (a program killed just after making it, or a scan's in the instant) is no change.
    bool YoungCutOff(int fd, long long age) const
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return false;
        const long long limit = st.st_size == 0 ? age : Given ? *Given : kStaleFileAgeSeconds;
        return limit >= 0 && (long long)(::time(nullptr) - st.st_mtime) <= limit;
    }
};

// What the journal of another folder of the change says: absent, cut off (settled when that folder is
// opened itself), the same plan as a journal or done mark, something that contradicts the plan (another
// plan, a journal and its done mark both, an entry that is no regular file), or held by another program.
enum class Found { Nothing, CutOff, Journal, Done, Contradicting, Busy };

Found ReadOtherJournal(const QByteArray &journal, const ChangePlan &plan, const Ages &ages, Held &held)
{
    const QByteArray folder = FolderOf(journal);
    Found found = Found::Nothing;
    for (const QByteArray &path : {journal, DoneName(journal)}) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || found != Found::Nothing)
            return Found::Contradicting;
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const long long age = dirFd < 0 ? 0 : ages.For(dirFd);
        const int fd = dirFd < 0 ? -1 : LockStaleFile(dirFd, NameOf(path).constData(), age);
        if (dirFd >= 0)
            ::close(dirFd);
        if (fd < 0)
            return Found::Busy;
        held.Fds.push_back(fd);
        QByteArray text;
        ChangePlan other;
        if (ReadWholeFile(fd, text, kLargestJournal) && ParseJournal(text, folder, other) == Parsed::Plan)
            found = other == plan ? (path == journal ? Found::Journal : Found::Done) : Found::Contradicting;
        else if (path == journal && ages.YoungCutOff(fd, age))
            return Found::Busy;
        else
            found = path == journal ? Found::CutOff : Found::Contradicting;
    }
    return found;
}

// The change writes one identity into every measurement it rewrites, and changes nothing else in them:
// its new versions carry one code, and each set-aside version is the very examination (the same stamp)
// its new version is, or carries a code one of those does. Any other set-aside measurement (another
// patient's, a file that is no measurement) is neither put in place nor removed: bad and code take the
// file and the patient code its record carries. A set-aside version whose new one is nowhere (moved out
// of the folder, deleted) cannot be told: missing takes the measurement's own name instead. Read from the
// records themselves, in reach only.
bool OfTheChangesPatient(const Settling &s, QByteArray &bad, QString &code, QByteArray &missing)
{
    std::set<QString> codes;
    QString newCode;
    struct Unproven {
        QByteArray Old, Target; // the set-aside version; its name, where no version of it is (empty: one is)
        QString Code;
    };
    std::vector<Unproven> unproven;
    for (const FilePlan &f : s.Plan.Files) {
        if (s.AllowedIn(f.Target) == ActionAllowed::None || FormOf("file", NameOf(f.Target))->Check != Content::Measurement)
            continue;
        const bool aside = Exists(f.Old);
        // The new version: waiting under its own name, or in place while the old one lies aside.
        const QByteArray version = Exists(f.New) ? f.New : aside ? FinalPath(s.Plan, f.Target) : QByteArray();
        QString versionCode;
        uint32_t versionStamp = 0;
        const bool hasNew = !version.isEmpty() && MeasurementIdentity(version, true, versionCode, versionStamp);
        if (hasNew) {
            if (!newCode.isNull() && versionCode != newCode) {
                bad = version;
                code = versionCode;
                return false;
            }
            newCode = versionCode;
            codes.insert(versionCode);
        }
        if (!aside)
            continue;
        QString oldCode;
        uint32_t oldStamp = 0;
        if (!MeasurementIdentity(f.Old, true, oldCode, oldStamp)) {
            bad = f.Old;
            code.clear();
            return false;
        }
        if (hasNew && oldStamp == versionStamp)
            codes.insert(oldCode);
        else
            unproven.push_back({f.Old, version.isEmpty() || Exists(version) ? QByteArray() : version, oldCode});
    }
    for (const Unproven &u : unproven)
        if (!codes.count(u.Code)) {
            if (!u.Target.isEmpty()) {
                missing = u.Target;
                return false;
            }
            bad = u.Old;
            code = u.Code;
            return false;
        }
    return true;
}

// Whether code is one the change's files carry: a code its names move between, or one of its measurements
// in place, its new versions waiting, or a set-aside version that is still the one the journal recorded.
bool OfTheChange(const ChangePlan &plan, const QString &code)
{
    if (CodesOf(plan).contains(code))
        return true;
    for (const FilePlan &f : plan.Files) {
        if (FormOf("file", NameOf(f.Target))->Check != Content::Measurement)
            continue;
        for (const QByteArray &version : {f.Target, f.New, f.Old}) {
            QString carried;
            uint32_t stamp = 0;
            const std::optional<Digest> now = version == f.Target ? std::nullopt : EntryDigest(version);
            const bool recorded = version == f.Target || (now && (*now == f.NewVersion || *now == f.OldVersion));
            if (recorded && MeasurementIdentity(version, true, carried, stamp) && carried == code)
                return true;
        }
    }
    return false;
}

// The ids a journal names: its own and those of the journals it lists.
std::set<QByteArray> IdsOf(const QByteArray &name, const ChangePlan &plan)
{
    std::set<QByteArray> ids{IdOf(name)};
    for (const QByteArray &j : plan.Journals)
        if (IsJournalName(NameOf(j)))
            ids.insert(IdOf(NameOf(j)));
    return ids;
}

// Settles the change whose journal (or done mark) name lies in folder (its real path), locked as fd.
// Every check comes before the first rename or removal. Another folder of the change is acted on only
// while it holds a whole journal of the same plan; a folder without one is left as it is. Only a journal
// of the version this program writes is acted on.
Outcome RecoverJournal(const QByteArray &folder, const QByteArray &name, int fd, const Ages &ages, long long age,
                       KeptReport &report)
{
    const QByteArray path = Join(folder, name);
    QByteArray text;
    ChangePlan plan;
    if (!ReadWholeFile(fd, text, kLargestJournal))
        return Outcome::Kept;
    const Parsed parsed = ParseJournal(text, folder, plan);
    report.Ids = IdsOf(name, plan);
    // Told of a journal not acted on: whose files it names, where that can be told.
    const auto untrusted = [&](KeptReport::Kind what) {
        report.What = what;
        report.Codes = CodesInFolder(folder, plan, report.Ids);
        return Outcome::Kept;
    };
    switch (parsed) {
    case Parsed::Plan:
        break;
    case Parsed::Unknown:
        return untrusted(KeptReport::Kind::Unknown);
    case Parsed::Foreign:
        return untrusted(KeptReport::Kind::NotActed);
    case Parsed::CutOff:
        if (ages.YoungCutOff(fd, age))
            return Outcome::Later;
        // Cut off while it was written, nothing else touched yet: unless a file of any change lies beside
        // it (then it may have been damaged later, and the files wait for service).
        if (HoldsEditFilesOf(folder, {})) {
            for (const QByteArray &j : plan.Journals)
                if (IsJournalName(NameOf(j)) && FolderOf(j) != folder)
                    report.Others.insert(FolderOf(j));
            report.Waiting.insert(folder);
            return untrusted(KeptReport::Kind::Damaged);
        }
        return Unlink(path) ? Outcome::Resolved : Outcome::Kept;
    }
    const QByteArray self = JournalName(folder, IdOf(name));
    if (!IsOwnPlan(plan, self) || (IsDoneName(name) && plan.Journals.front() != self))
        return untrusted(KeptReport::Kind::NotActed);
    report.Codes = CodesOf(plan);
    for (const FilePlan &f : plan.Files)
        if (FormOf("file", NameOf(f.Target))->Check == Content::Measurement)
            report.Measurements.push_back(f.Target);

    // Every folder of the change: reachable or not, and what its journal says.
    Settling s(plan);
    Held held;
    const QByteArray id = IdOf(NameOf(plan.Journals.front()));
    enum class Decision { Stands, Undone, Unknown } decision = Decision::Unknown;
    for (size_t i = 0; i < plan.Journals.size(); ++i) {
        const QByteArray &j = plan.Journals[i];
        const QByteArray jFolder = FolderOf(j);
        Found found;
        if (j == self) {
            found = IsDoneName(name) ? Found::Done : (Exists(DoneName(j)) ? Found::Contradicting : Found::Journal);
        } else {
            bool linked = false;
            if (!IsRealFolder(jFolder, linked)) {
                if (linked)
                    return Outcome::Kept;
                s.Folders[jFolder] = ActionAllowed::None;
                s.Absent.insert(jFolder);
                continue;
            }
            found = ReadOtherJournal(j, plan, ages, held);
        }
        switch (found) {
        case Found::Busy:
            return Outcome::Later;
        case Found::Contradicting:
            return Outcome::Kept;
        case Found::Done:
            if (i != 0)
                return Outcome::Kept; // only the deciding journal is ever marked done
            decision = Decision::Stands;
            break;
        case Found::Journal:
            if (i == 0)
                decision = Decision::Undone;
            break;
        case Found::CutOff:
        case Found::Nothing:
            // A folder keeps its journal until its own files of the change are gone: files of the change
            // beside no whole journal are none an honest change leaves, and nothing is done anywhere.
            if (HoldsEditFilesOf(jFolder, id) || HoldsEditFilesOf(jFolder, IdOf(NameOf(j)))) {
                report.Waiting.insert(jFolder);
                return Outcome::Kept;
            }
            s.Folders[jFolder] = ActionAllowed::None;
            (found == Found::Nothing ? s.Quiet : s.Waiting).insert(jFolder);
            break;
        }
    }
    report.Absent = s.Absent;
    report.Waiting.insert(s.Waiting.begin(), s.Waiting.end());
    if (decision == Decision::Unknown) {
        // The deciding journal is out of reach, or gone without its done mark: nothing may be undone or
        // completed. Only a change that never moved a file anywhere can go (its new versions with it).
        const bool moved = std::any_of(plan.Files.begin(), plan.Files.end(), [&](const FilePlan &f) { return Exists(f.Old); });
        if (moved || !s.Absent.empty() || !s.Waiting.empty())
            return Outcome::Kept;
        for (auto &[f, reach] : s.Folders)
            if (reach == ActionAllowed::Full)
                reach = ActionAllowed::RemovalsOnly;
    }
    const bool stands = decision == Decision::Stands;
    for (const FilePlan &f : plan.Files)
        if (s.AllowedIn(f.Target) != ActionAllowed::None && !IsOwnContent(f, stands, report.NotItsVersion)) {
            // A set-aside version that is a measurement of another patient is told as such.
            QString code;
            uint32_t stamp = 0;
            if (report.NotItsVersion == f.Old && FormOf("file", NameOf(f.Target))->Check == Content::Measurement &&
                MeasurementIdentity(f.Old, false, code, stamp) && !OfTheChange(plan, code))
                report.OtherPatient = code;
            return Outcome::Kept;
        }
    report.NotItsVersion.clear();
    if (!OfTheChangesPatient(s, report.NotItsVersion, report.OtherPatient, report.Missing))
        return Outcome::Kept;
    report.NotItsVersion.clear();
    report.OtherPatient.clear();
    if (s.NeedsRenameWhereItMayNot(stands))
        return Outcome::Kept;
    if (!stands && NamesMoved(plan))
        for (const RenamePlan &c : plan.Cards)
            if (s.AllowedIn(c.From) == ActionAllowed::Full && NameMovedAway(plan, c) &&
                !MayRenameBack(s, c, report.NotItsVersion))
                return Outcome::Kept;

    if (stands)
        RollForward(s);
    else
        RollBack(s);
    if (RemoveJournals(s))
        return Outcome::Resolved;
    report.What = KeptReport::Kind::Acted;
    report.Stands = stands;
    for (const auto &[f, reach] : s.Folders)
        if (reach != ActionAllowed::None)
            report.Acted.insert(f);
    report.NotInPlace = s.NotInPlace;
    report.Failed = s.Failed;
    report.FailedError = s.FailedError;
    return Outcome::Kept;
}

// A change another program may still be making (its journal young and unlocked where a lock cannot be
// told): whether the patient's files show part of it now (a file set aside, a name moved), and whose.
bool ShowsPartOfAChange(const QByteArray &folder, const QByteArray &name, int fd, QStringList &codes)
{
    QByteArray text;
    ChangePlan plan;
    if (IsDoneName(name) || !ReadWholeFile(fd, text, kLargestJournal) || ParseJournal(text, folder, plan) != Parsed::Plan ||
        !IsOwnPlan(plan, JournalName(folder, IdOf(name))) || Exists(DoneName(plan.Journals.front())))
        return false;
    bool part = std::any_of(plan.Files.begin(), plan.Files.end(), [](const FilePlan &f) { return Exists(f.Old); });
    for (const RenamePlan &c : plan.Cards) {
        const QByteArray between = LetterCaseStep(plan, c);
        part = part || NameMovedAway(plan, c) || (!between.isEmpty() && Exists(between));
    }
    if (part)
        codes = CodesOf(plan);
    return part;
}

int Recover(const QString &folder, const Ages &ages)
{
    if (folder.isEmpty())
        return 0;
    const QByteArray folderBytes = FileNameBytes(QFileInfo(folder).absoluteFilePath());
    // The journal's paths are taken against the folder's real path: ".." then leads where the kernel's does.
    char *real = ::realpath(folderBytes.constData(), nullptr);
    if (!real)
        return 0;
    const QByteArray realFolder(real);
    std::free(real);
    const int dirFd = ::open(realFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    QList<QByteArray> names;
    if (const int listFd = ::dup(dirFd); listFd >= 0) {
        if (DIR *dir = ::fdopendir(listFd)) {
            while (const dirent *e = ::readdir(dir)) {
                const QByteArray name(e->d_name);
                if (IsJournalName(name) || IsDoneName(name))
                    names.append(name);
            }
            ::closedir(dir);
        } else {
            ::close(listFd);
        }
    }
    std::sort(names.begin(), names.end());
    const long long age = ages.For(dirFd);
    int resolved = 0;
    KeptChangesBox box(folder, realFolder);
    for (const QByteArray &name : names) {
        const int fd = LockStaleFile(dirFd, name.constData(), age);
        if (fd < 0) {
            // Where a lock cannot be told, a young journal no program here holds may be another machine's
            // change under way, or one interrupted a moment ago: it waits for the age rule, and the user
            // hears once that the patients' files may show part of it meanwhile.
            if (age >= 0 && !ages.Given)
                if (const int young = LockStaleFile(dirFd, name.constData(), -1); young >= 0) {
                    QStringList codes;
                    if (ShowsPartOfAChange(realFolder, name, young, codes) && FirstReport(Join(realFolder, name) + "/young"))
                        box.UnderWay(codes);
                    ::close(young);
                }
            continue;
        }
        KeptReport report;
        const Outcome outcome = RecoverJournal(realFolder, name, fd, ages, age, report);
        ::close(fd);
        if (outcome == Outcome::Resolved)
            ++resolved;
        // Once per program run: the folder is scanned often, the journal waits for a later run.
        else if (outcome == Outcome::Kept && FirstReport(Join(realFolder, name)))
            box.Kept(report);
    }
    ::close(dirFd);
    box.Tell();
    return resolved;
}

} // namespace

} // namespace patientchange

using namespace patientchange;

long long PatientChangeJournalAge() { return kStaleFileAgeSeconds; }

int RecoverPatientChanges(const QString &folder) { return Recover(folder, Ages{}); }

int RecoverPatientChanges(const QString &folder, long long ageSeconds) { return Recover(folder, Ages{ageSeconds}); }

void SetPatientChangeLocksSeen(std::function<bool(int dirFd)> seen) { LocksSeen() = std::move(seen); }
