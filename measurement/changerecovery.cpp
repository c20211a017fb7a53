#include "measurement/changerecovery.h"

#include <QFileInfo>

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

// The box of a scan that leaves a change unsettled, in the order of its lines.
constexpr int kInterrupted = 30243;     // "A change of patient data in the folder %s was interrupted."
constexpr int kCodesConcerned = 30320;  // "Patient codes concerned: %s."
constexpr int kCodesUnknown = 30321;    // "Which patients the change concerned cannot be told."
constexpr int kUnknownForm = 30322;     // "The change was recorded in a form this version ... does not know, ..."
constexpr int kNotItsFiles = 30323;     // "The files the change left are not as the program wrote them, ..."
constexpr int kNotItsVersion = 30249;   // "The file %s is not as the program left it during the change, ..."
constexpr int kChangedNothing = 30329;  // "The program changed nothing."
constexpr int kCompletedIn = 30324;     // "In the folder %s the program has completed the change."
constexpr int kUndoneIn = 30325;        // "In the folder %s the program has put the patient's data back ..."
constexpr int kNotSetRight = 30327;     // "The file %s could not be set right yet."
constexpr int kFolderAbsent = 30247;    // "The change also concerned the folder %s, which cannot be reached now ..."
constexpr int kRecordDamaged = 30248;   // "The program's record of the change in the folder %s is missing or damaged: ..."
constexpr int kAlsoConcerned = 30326;   // "The change also concerned the folder %s."
constexpr int kWhatToDo = 30328;        // "What you can do: open the folder %s in the program again. ... for service:"
constexpr int kNothingToDo = 30500;     // "Nothing else needs to be done now."
constexpr int kTriesAgain = 30501;      // "The program tries again each time it reads the folder %s ... for service:"
constexpr int kForService = 30502;      // "The program cannot set this right by itself. ... for service:"
constexpr int kHeldAside = 30503;       // "The measurement of %s (patient code %s) is held aside as the file %s ..."
constexpr int kOtherPatient = 30504;    // "The file %s is a measurement of another patient (code %s), ..."
constexpr int kUnderWay = 30505;        // "A change of patient data in the folder %s is under way in another program, ..."
constexpr int kUnderWayAdvice = 30506;  // "Until it is finished or set right, ... %d minutes ..."

constexpr qint64 kLargestJournal = 1 << 20;

// A regular file at path (a link only where allowed, then its target), opened without waiting (a FIFO),
// and its first bytes.
bool ReadHead(const QByteArray &path, bool mayBeLink, QByteArray &head, qint64 size)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (mayBeLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        head.resize(qsizetype(std::min<qint64>(size, st.st_size)));
        ok = ReadFileAt(fd, 0, head.data(), head.size()) == head.size();
    }
    ::close(fd);
    return ok;
}

// The patient code and stamp a measurement's record carries (a regular file, through a link only where
// allowed); false for anything that is no measurement.
bool MeasurementIdentity(const QByteArray &path, bool mayBeLink, QString &code, uint32_t &stamp)
{
    QByteArray head;
    if (!ReadHead(path, mayBeLink, head, kIzmerHeaderSize) || head.size() < kIzmerHeaderSize)
        return false;
    IZMER_HEADER header;
    std::memcpy(static_cast<void *>(&header), head.constData(), sizeof header);
    if (!HasIzmerMagic(header))
        return false;
    PATIENT_KEY key;
    key.FromHeader(header);
    code = PatientKeyCode(key);
    stamp = header.MeasurementStamp.Get();
    return true;
}

// The stamp a measurement's record carries; false for anything that is no measurement.
bool MeasurementStamp(const QByteArray &path, bool mayBeLink, uint32_t &stamp)
{
    QString code;
    return MeasurementIdentity(path, mayBeLink, code, stamp);
}

// Whether the folder lists an entry of exactly that name (a file system that ignores letter case finds a
// name in any spelling, and lists the one it keeps).
bool Listed(const QByteArray &path)
{
    bool found = false;
    if (DIR *dir = ::opendir(FolderOf(path).constData())) {
        const QByteArray name = NameOf(path);
        while (const dirent *e = ::readdir(dir))
            if (name == e->d_name) {
                found = true;
                break;
            }
        ::closedir(dir);
    }
    return found;
}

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
        if (s.ReachOf(f.Target) == Reach::None || FormOf("file", NameOf(f.Target))->Check != Content::Measurement ||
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
            if (s.ReachOf(c->From) != Reach::Full || !moved || *moved != c->Moved ||
                ::rename(between.constData(), c->From.constData()) != 0)
                s.NotSettled(c->From);
            continue;
        }
        if (!renamed || !NameMovedAway(s.Plan, *c))
            continue;
        // A change of letter case goes back through the change's own name too: a file system that
        // ignores letter case may take a direct rename for no change at all.
        const bool back = s.ReachOf(c->From) == Reach::Full &&
                          (between.isEmpty() ? ::rename(c->To.constData(), c->From.constData()) == 0
                                             : !Exists(between) && ::rename(c->To.constData(), between.constData()) == 0 &&
                                                   ::rename(between.constData(), c->From.constData()) == 0);
        if (!back)
            s.NotSettled(c->From);
    }
    for (const FilePlan &f : s.Plan.Files) {
        if (!s.Acts(f.Target))
            continue;
        if ((Exists(f.Old) && (s.ReachOf(f.Target) != Reach::Full || !PutBack(f))) || !Unlink(f.New))
            s.NotSettled(f.Target);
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
        const Reach reach = s.ReachOf(f.Target);
        const QByteArray target = FinalPath(s.Plan, f.Target);
        bool done;
        if (s.Placed(f))
            done = Unlink(f.Old) && Unlink(f.New);
        else if (reach != Reach::Full)
            done = false;
        else if (Exists(f.New)) // cannot happen after the done mark; a file is never lost all the same
            done = ::rename(f.New.constData(), target.constData()) == 0 && Unlink(f.Old);
        else
            done = PutBack({target, f.New, f.Old, {}, {}});
        if (!done)
            s.NotSettled(f.Target);
    }
}

} // namespace

bool RemoveJournals(Settling &s)
{
    for (const auto &[folder, reach] : s.Folders)
        if (reach == Reach::None && !s.Quiet.count(folder))
            s.Unsettled.insert(folder);
    for (size_t i = s.Plan.Journals.size(); i-- > 1;) {
        const QByteArray &j = s.Plan.Journals[i];
        if (s.Unsettled.count(FolderOf(j)) || s.ReachOf(j) == Reach::None)
            continue;
        if (!Unlink(j))
            s.NotSettled(j);
        (void)FlushFolder(FolderOf(j));
    }
    if (!s.Unsettled.empty())
        return false;
    const QByteArray &primary = s.Plan.Journals.front();
    if (s.ReachOf(primary) == Reach::None)
        return true; // its folder holds neither journal nor done mark
    if (!Unlink(primary) || !Unlink(DoneName(primary))) {
        s.NotSettled(primary);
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
    // it: nothing of its change has happened yet, and it is left alone.
    bool YoungCutOff(int fd) const
    {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && (long long)(::time(nullptr) - st.st_mtime) <= (Given ? *Given : kStaleFileAgeSeconds);
    }
};

// What the journal of another folder of the change says: absent, cut off (settled when that folder is
// opened itself), or the same plan as a journal or done mark.
enum class Found { Nothing, CutOff, Journal, Done, Other, Busy };

Found ReadOtherJournal(const QByteArray &journal, const ChangePlan &plan, const Ages &ages, Held &held)
{
    const QByteArray folder = FolderOf(journal);
    Found found = Found::Nothing;
    for (const QByteArray &path : {journal, DoneName(journal)}) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) || found != Found::Nothing)
            return Found::Other;
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int fd = dirFd < 0 ? -1 : LockStaleFile(dirFd, NameOf(path).constData(), ages.For(dirFd));
        if (dirFd >= 0)
            ::close(dirFd);
        if (fd < 0)
            return Found::Busy;
        held.Fds.push_back(fd);
        QByteArray text;
        ChangePlan other;
        if (ReadWholeFile(fd, text, kLargestJournal) && ParseJournal(text, folder, other) == Parsed::Plan)
            found = other == plan ? (path == journal ? Found::Journal : Found::Done) : Found::Other;
        else if (path == journal && ages.YoungCutOff(fd))
            return Found::Busy;
        else
            found = path == journal ? Found::CutOff : Found::Other;
    }
    return found;
}

// The patient codes a change names: those its names move between, else those its measurements in place
// carry.
QStringList CodesOf(const ChangePlan &plan)
{
    QStringList codes;
    const auto add = [&](const QString &code) {
        if (!code.isEmpty() && !codes.contains(code))
            codes << code;
    };
    for (const RenamePlan &c : plan.Cards) {
        add(FileNameFromBytes(StemOf(NameOf(c.From))));
        add(FileNameFromBytes(StemOf(NameOf(c.To))));
    }
    if (codes.isEmpty())
        for (const FilePlan &f : plan.Files) {
            PATIENT_KEY key;
            uint32_t stamp = 0;
            // Only a regular measurement is read (never a FIFO named like one).
            if (FormOf("file", NameOf(f.Target))->Check == Content::Measurement &&
                MeasurementStamp(f.Target, true, stamp) && ReadPatientKey(FileNameFromBytes(f.Target), key))
                add(PatientKeyCode(key));
        }
    return codes;
}

// The patient codes of a journal that is not acted on, as far as they can be told without trusting it:
// the codes its card lines in folder move between, those of the measurements in folder its file lines
// name and of the change's files there of the ids given, with the measurements they stand for. Only a
// regular measurement (no link) is read.
QStringList CodesInFolder(const QByteArray &folder, const ChangePlan &plan, const std::set<QByteArray> &ids)
{
    QStringList codes;
    const auto add = [&](const QString &code) {
        if (!code.isEmpty() && !codes.contains(code))
            codes << code;
    };
    for (const RenamePlan &c : plan.Cards)
        if (FolderOf(c.From) == folder && FolderOf(c.To) == folder && FormOf("card", NameOf(c.From)) &&
            FormOf("card", NameOf(c.To)) == FormOf("card", NameOf(c.From))) {
            add(FileNameFromBytes(StemOf(NameOf(c.From))));
            add(FileNameFromBytes(StemOf(NameOf(c.To))));
        }
    std::set<QByteArray> paths;
    for (const FilePlan &f : plan.Files)
        if (FolderOf(f.Target) == folder)
            paths.insert(f.Target);
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            if (!ids.count(EditFileId(entry)))
                continue;
            // ".<name>.<id>.edit-old": the name between the first '.' and the id's.
            paths.insert(Join(folder, entry));
            paths.insert(Join(folder, entry.mid(1, entry.size() - 17)));
        }
        ::closedir(dir);
    }
    for (const QByteArray &path : paths) {
        const QByteArray name = NameOf(path);
        const NameForm *form = FormOf("file", name.startsWith('.') ? name.mid(1, name.size() - 17) : name);
        PATIENT_KEY key;
        uint32_t stamp = 0;
        if (form && form->Check == Content::Measurement && MeasurementStamp(path, false, stamp) &&
            ReadPatientKeyQuietly(AT_FDCWD, path.constData(), key))
            add(PatientKeyCode(key));
    }
    codes.sort();
    return codes;
}

// The change writes one identity into every measurement it rewrites, and changes nothing else in them:
// its new versions carry one code, and each set-aside version is the very examination (the same stamp)
// its new version is, or carries a code one of those does. Any other set-aside measurement (another
// patient's, a file that is no measurement) is neither put in place nor removed: bad and code take the
// file and the patient code its record carries. Read from the records themselves, in reach only.
bool OfTheChangesPatient(const Settling &s, QByteArray &bad, QString &code)
{
    std::set<QString> codes;
    QString newCode;
    std::vector<std::pair<QByteArray, QString>> unproven; // set-aside versions, and their codes
    for (const FilePlan &f : s.Plan.Files) {
        if (s.ReachOf(f.Target) == Reach::None || FormOf("file", NameOf(f.Target))->Check != Content::Measurement)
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
            unproven.emplace_back(f.Old, oldCode);
    }
    for (const auto &[path, oldCode] : unproven)
        if (!codes.count(oldCode)) {
            bad = path;
            code = oldCode;
            return false;
        }
    return true;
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
Outcome RecoverJournal(const QByteArray &folder, const QByteArray &name, int fd, const Ages &ages,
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
        if (ages.YoungCutOff(fd))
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
    const QByteArray self = Join(folder, kJournalPrefix + IdOf(name));
    if (!IsOwnPlan(plan, self) || (IsDoneName(name) && plan.Journals.front() != self))
        return untrusted(KeptReport::Kind::NotActed);
    report.Codes = CodesOf(plan);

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
            found = IsDoneName(name) ? Found::Done : (Exists(DoneName(j)) ? Found::Other : Found::Journal);
        } else {
            bool linked = false;
            if (!IsRealFolder(jFolder, linked)) {
                if (linked)
                    return Outcome::Kept;
                s.Folders[jFolder] = Reach::None;
                s.Absent.insert(jFolder);
                continue;
            }
            found = ReadOtherJournal(j, plan, ages, held);
        }
        switch (found) {
        case Found::Busy:
            return Outcome::Later;
        case Found::Other:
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
            s.Folders[jFolder] = Reach::None;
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
            if (reach == Reach::Full)
                reach = Reach::RemovalsOnly;
    }
    const bool stands = decision == Decision::Stands;
    for (const FilePlan &f : plan.Files)
        if (s.ReachOf(f.Target) != Reach::None && !IsOwnContent(f, stands, report.NotItsVersion))
            return Outcome::Kept;
    report.NotItsVersion.clear();
    if (!OfTheChangesPatient(s, report.NotItsVersion, report.OtherPatient))
        return Outcome::Kept;
    report.NotItsVersion.clear();
    report.OtherPatient.clear();
    if (s.NeedsRenameWhereItMayNot(stands))
        return Outcome::Kept;
    if (!stands && NamesMoved(plan))
        for (const RenamePlan &c : plan.Cards)
            if (s.ReachOf(c.From) == Reach::Full && NameMovedAway(plan, c) &&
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
        if (reach != Reach::None)
            report.Acted.insert(f);
    report.Failed = s.Failed;
    return Outcome::Kept;
}

// The measurements of the changes with these ids held aside in folder as the change's own files alone
// (no file under their names): the doctor hears which examination waits for service, by its date and time.
QStringList HeldAsideLines(const QByteArray &folder, const std::set<QByteArray> &ids)
{
    QStringList lines;
    std::vector<std::pair<uint32_t, QString>> held;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            if (!ids.count(EditFileId(entry)) || !entry.endsWith(".edit-old"))
                continue;
            // ".<name>.<id>.edit-old": the name between the first '.' and the id's.
            const QByteArray target = entry.mid(1, entry.size() - 17);
            const NameForm *form = FormOf("file", target);
            QString code;
            uint32_t stamp = 0;
            if (form && form->Check == Content::Measurement && !Exists(Join(folder, target)) &&
                MeasurementIdentity(Join(folder, entry), false, code, stamp))
                held.emplace_back(stamp, FormatNumberedText(LoadText(kHeldAside),
                                                            {MeasurementDateText(stamp), code, FileNameFromBytes(Join(folder, entry))}));
        }
        ::closedir(dir);
    }
    std::sort(held.begin(), held.end());
    for (const auto &[stamp, line] : held)
        lines << line;
    return lines;
}

// What the user can do about a change kept, the most the changes of one box need.
enum class Advice {
    Nothing, // the program set right all it reaches; the rest waits for a folder away, which the box tells
    Again,   // a file could not be set right yet: the program tries again
    Service, // the program will never act on what is there: service must
};

// The lines that tell of a change kept: whose data it concerns, what the program did, and why it waits.
// The user hears of patients, folders and files, never of the program's journals. advice: raised to what
// this change needs.
QStringList KeptLines(const QByteArray &folder, const KeptReport &r, Advice &advice)
{
    const auto path = [](const QByteArray &f) { return FileNameFromBytes(f); };
    const auto need = [&](Advice a) { advice = std::max(advice, a); };
    QStringList lines{r.Codes.isEmpty() ? LoadText(kCodesUnknown) : Text(kCodesConcerned, r.Codes.join(QStringLiteral(", ")))};
    // A measurement held aside only as the change's file is named, where the box would say that nothing
    // changed.
    QStringList held;
    held << HeldAsideLines(folder, r.Ids);
    for (const QByteArray &f : r.Waiting)
        if (f != folder)
            held << HeldAsideLines(f, r.Ids);
    for (const QByteArray &f : r.Others)
        if (f != folder && !r.Waiting.count(f))
            held << HeldAsideLines(f, r.Ids);
    const QStringList changedNothing = held.isEmpty() ? QStringList{LoadText(kChangedNothing)} : held;
    switch (r.What) {
    case KeptReport::Kind::Unknown:
        lines << LoadText(kUnknownForm) << held;
        need(Advice::Service);
        break;
    case KeptReport::Kind::NotActed:
        if (!r.NotItsVersion.isEmpty()) {
            lines << (r.OtherPatient.isEmpty() ? Text(kNotItsVersion, path(r.NotItsVersion))
                                               : FormatNumberedText(LoadText(kOtherPatient), {path(r.NotItsVersion), r.OtherPatient}))
                  << held;
            need(Advice::Service);
        } else if (r.Absent.empty() && r.Waiting.empty()) {
            lines << LoadText(kNotItsFiles) << held;
            need(Advice::Service);
        } else {
            lines << changedNothing;
            need(r.Waiting.empty() ? Advice::Nothing : Advice::Service);
        }
        break;
    case KeptReport::Kind::Damaged:
        lines << changedNothing;
        need(Advice::Service);
        break;
    case KeptReport::Kind::Acted:
        for (const QByteArray &f : r.Acted)
            lines << Text(r.Stands ? kCompletedIn : kUndoneIn, path(f));
        lines << held;
        if (!r.Failed.isEmpty()) {
            lines << Text(kNotSetRight, path(r.Failed));
            need(Advice::Again);
        }
        need(r.Waiting.empty() ? Advice::Nothing : Advice::Service);
        break;
    }
    for (const QByteArray &f : r.Absent)
        lines << Text(kFolderAbsent, path(f));
    for (const QByteArray &f : r.Waiting)
        lines << Text(kRecordDamaged, path(f));
    for (const QByteArray &f : r.Others)
        lines << Text(kAlsoConcerned, path(f));
    return lines;
}

// The files of the changes with these ids in folder, by name: the journals, done marks and the files
// they set aside or wrote anew.
QStringList ChangeFilesIn(const QByteArray &folder, const std::set<QByteArray> &ids)
{
    QStringList names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            if (((IsJournalName(entry) || IsDoneName(entry)) && ids.count(IdOf(entry))) || ids.count(EditFileId(entry)))
                names << FileNameFromBytes(entry);
        }
        ::closedir(dir);
    }
    names.sort();
    return names;
}

// Whether folder (a real path) is a base the program reads by itself (the patients base, the norm base):
// opening it again is no advice there, the program reads it again at each list and start.
bool IsProgramsBase(const QByteArray &folder)
{
    if (!ProgramSettings)
        return false;
    for (const QString &base : {ProgramSettings->PatientsBase, ProgramSettings->NormBase}) {
        if (base.isEmpty())
            continue;
        char *real = ::realpath(FileNameBytes(QFileInfo(base).absoluteFilePath()).constData(), nullptr);
        if (!real)
            continue;
        const bool same = folder == real;
        std::free(real);
        if (same)
            return true;
    }
    return false;
}

// A change another program may still be making (its journal young and unlocked where a lock cannot be
// told): whether the patient's files show part of it now (a file set aside, a name moved), and whose.
bool ShowsPartOfAChange(const QByteArray &folder, const QByteArray &name, int fd, QStringList &codes)
{
    QByteArray text;
    ChangePlan plan;
    if (IsDoneName(name) || !ReadWholeFile(fd, text, kLargestJournal) || ParseJournal(text, folder, plan) != Parsed::Plan ||
        !IsOwnPlan(plan, Join(folder, kJournalPrefix + IdOf(name))) || Exists(DoneName(plan.Journals.front())))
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
    QStringList told;       // a paragraph for each change kept
    QStringList underWay;   // the codes of changes that may still be under way, shown part-made
    std::set<QByteArray> ids;
    Advice advice = Advice::Nothing;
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
                        for (const QString &code : codes)
                            if (!underWay.contains(code))
                                underWay << code;
                    ::close(young);
                }
            continue;
        }
        KeptReport report;
        const Outcome outcome = RecoverJournal(realFolder, name, fd, ages, report);
        ::close(fd);
        if (outcome == Outcome::Resolved)
            ++resolved;
        // Once per program run: the folder is scanned often, the journal waits for a later run.
        else if (outcome == Outcome::Kept && FirstReport(Join(realFolder, name))) {
            told << KeptLines(realFolder, report, advice).join(QLatin1Char('\n'));
            ids.insert(report.Ids.begin(), report.Ids.end());
        }
    }
    ::close(dirFd);
    if (!underWay.isEmpty())
        DeliverMessage(MessageKind::Message,
                       Text(kUnderWay, folder) + QLatin1Char('\n') + Text(kCodesConcerned, underWay.join(QStringLiteral(", "))) +
                           QLatin1Char('\n') + FormatNumberedText(LoadText(kUnderWayAdvice), {int(PatientChangeJournalAge() / 60)}));
    // One box for every change kept in the folder, a paragraph each, and what to do: when that needs
    // service or another try, the names of the files service needs follow, one to a line.
    if (told.isEmpty())
        return resolved;
    QString box = Text(kInterrupted, folder) + QLatin1Char('\n') + told.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n");
    switch (advice) {
    case Advice::Nothing:
        DeliverMessage(MessageKind::Message, box + LoadText(kNothingToDo));
        return resolved;
    case Advice::Again:
        box += IsProgramsBase(realFolder) ? Text(kTriesAgain, folder) : Text(kWhatToDo, folder);
        break;
    case Advice::Service:
        box += LoadText(kForService);
        break;
    }
    DeliverMessage(MessageKind::Message, box + QLatin1Char('\n') + ChangeFilesIn(realFolder, ids).join(QLatin1Char('\n')));
    return resolved;
}

} // namespace

} // namespace patientchange

using namespace patientchange;

long long PatientChangeJournalAge() { return kStaleFileAgeSeconds; }

int RecoverPatientChanges(const QString &folder) { return Recover(folder, Ages{}); }

int RecoverPatientChanges(const QString &folder, long long ageSeconds) { return Recover(folder, Ages{ageSeconds}); }

void SetPatientChangeLocksSeen(std::function<bool(int dirFd)> seen) { LocksSeen() = std::move(seen); }
