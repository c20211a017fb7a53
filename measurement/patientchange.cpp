#include "measurement/patientchange.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "measurement/changefiles.h"
#include "measurement/changejournal.h"
#include "measurement/changenames.h"
#include "measurement/changerecovery.h"
#include "measurement/codefilename.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

using namespace patientchange;

namespace patientchange {

namespace {

constexpr int kReadingError = 156;
constexpr int kRecordingError = 157;
constexpr int kOpeningError = 158;
constexpr int kUnknownFormat = 2634;
constexpr int kChangedElsewhere = 30291;
constexpr int kNotChanged = 30240;      // "The patient's data were not changed."
constexpr int kCardNotRenamed = 30241;  // "The medical card %s could not be renamed."
constexpr int kNotRestored = 30242;     // "... will be set right when the folder is opened again."
constexpr int kFilesKept = 30244;       // "These files of the patient keep the old code, ... %s has such files ..."
constexpr int kWrittenByAnotherProgram = 30292; // "%s is being written by another program. Nothing was saved; ..."
constexpr int kChangeNotOnDisk = 30631;  // "The patient's data were changed in the folder %s, but the disk did not confirm ..."
constexpr int kTooLarge = 30310;         // "%s is %s bytes long; the program takes files of at most %s bytes."
constexpr int kFolderNotWritten = 30830; // "Nothing could be written in the patient's folder %s."
constexpr int kFolderNotRestored = 30831; // "The patient's files in the folder %s could not all be set back yet; ..."

// The system's reason a step the test seam fails gives: a full disk's.
constexpr int kSeamError = ENOSPC;

// A measurement file is 456,909 bytes; anything far larger is no measurement.
constexpr qint64 kLargestFile = 4 * kMeasurementFileSize;

// A folder of the patient's files in which the change could not write its journal (a folder this user may
// not write, a full disk, a failing flush), named with the system's reason: the journal is the change's
// own hidden file, which the user never sees, and on a folder that refuses new files it never existed.
QString FolderNotWritten(const QByteArray &folder, int err)
{
    return TextWithReason(kFolderNotWritten, FileNameFromBytes(folder), err);
}

// A file too large for the change to take, named with its size and the limit.
QString TooLargeText(const QString &path, qint64 size, qint64 limit)
{
    const QLocale english(QLocale::English);
    return FormatNumberedText(LoadText(kTooLarge), {path, english.toString(size), english.toString(limit)});
}

struct FileStep {
    FilePlan Plan;
    QString Shown; // the path as the caller named it
    QByteArray Bytes;
    mode_t Mode = 0644;
    std::unique_ptr<CFileReplaceLock> Lock;
};

struct JournalFile {
    QByteArray Path;
    int Fd = -1;
    ~JournalFile()
    {
        if (Fd >= 0)
            ::close(Fd); // lets the lock go
    }
};

// Absolute path of a measurement file as the panels name it (relative: under the program's folder). A file
// of the archive that is a link is read through it but replaced, never written through: the link itself is
// the path the change renames.
// The folder is taken by its real path: the journal's relative paths then lead where recovery, which
// starts from a folder's real path, looks, and one folder reached by two spellings gets one journal.
QByteArray RealFolderPath(const QByteArray &path)
{
    char *real = ::realpath(FolderOf(path).constData(), nullptr);
    if (!real)
        return path;
    const QByteArray joined = Join(QByteArray(real), NameOf(path));
    std::free(real);
    return joined;
}

QByteArray AbsoluteTarget(const QString &path)
{
    QString file = path;
    const QString program = ProgramFilePath();
    if (!path.isEmpty() && QDir::isRelativePath(path) && !program.isEmpty())
        file = QFileInfo(program).dir().filePath(path);
    return RealFolderPath(FileNameBytes(QFileInfo(file).absoluteFilePath()));
}

// Whether path names a file other than the one at own. A file system that ignores letter case may go on
// showing a name moved away in another letter case as the file itself for a moment (FAT through FUSE).
bool IsAnotherFile(const QByteArray &path, const QByteArray &own)
{
    struct stat st {}, ownSt {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return ::lstat(own.constData(), &ownSt) != 0 || st.st_dev != ownSt.st_dev || st.st_ino != ownSt.st_ino;
}

bool IsLink(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A name the change writes a measurement under, and the path as the caller named it.
struct NamedTarget {
    QByteArray Target;
    QString Shown;
};

// Each file of the paths once (PatientChangeTargets), in the order first met.
std::vector<NamedTarget> ChangeTargets(const QStringList &paths)
{
    struct Known {
        NamedTarget Named;
        bool Identified = false;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    std::vector<Known> known;
    for (const QString &path : paths) {
        Known k{{AbsoluteTarget(path), path}};
        struct stat st {};
        if (::stat(k.Named.Target.constData(), &st) == 0) {
            k.Identified = true;
            k.Device = st.st_dev;
            k.Inode = st.st_ino;
        }
        const auto same = std::find_if(known.begin(), known.end(), [&](const Known &o) {
            return o.Named.Target == k.Named.Target ||
                   (k.Identified && o.Identified && o.Device == k.Device && o.Inode == k.Inode);
        });
        if (same == known.end())
            known.push_back(k);
        else if (IsLink(same->Named.Target) && !IsLink(k.Named.Target))
            same->Named = k.Named; // its own name: the links then lead to the new version
    }
    std::vector<NamedTarget> targets;
    for (const Known &k : known)
        targets.push_back(k.Named);
    return targets;
}

class RunningChange {
public:
    explicit RunningChange(const PatientChangeRequest &r) : Request(r) {}
    PatientChangeResult Run();

private:
    // The seam's word on the next step.
    PatientChangeStep Next(const char *what)
    {
        const int step = StepNumber++;
        return Seam() ? Seam()(step, what) : PatientChangeStep::Go;
    }
    bool Prepare();
    // Locks every file of the change, each once (the measurements' Steps, and the patient's files named by
    // the code that move: PatientFiles, PatientFileHandles).
    bool LockAll();
    bool LockMeasurement(FileStep &s);
    bool LockPatientFile(size_t i);
    bool PreparePatientFiles();
    bool PrepareProtocol(const QByteArray &path, const QString &shown, int fd);
    // Locks a file of the change. Other programs' locks are waited for as long as one save waits, for all
    // the files together: the bound of a save (CFileReplaceLock::SaveLockWait) from the first lock on.
    RegularFileStatus LockForChange(CFileReplaceLock &lock, const QByteArray &path)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!LockDeadline)
            LockDeadline = now + CFileReplaceLock::SaveLockWait();
        return lock.Acquire(path, std::max(std::chrono::milliseconds(0),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(*LockDeadline - now)));
    }
    // The file open at fd is one the change holds locked from now on.
    void NoteHeld(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            Held.push_back({st.st_dev, st.st_ino});
    }
    // Whether the file path leads to (links followed) is one the change holds locked already: another name
    // of it (a link, a hard link) is not locked again, which would wait for the change's own lock.
    bool HoldsAlready(const QByteArray &path) const
    {
        struct stat st {};
        return ::stat(path.constData(), &st) == 0 && std::any_of(Held.begin(), Held.end(), [&](const HeldFile &h) {
                   return h.Device == st.st_dev && h.Inode == st.st_ino;
               });
    }
    // Another program holds the lock of the file shown longer than a save waits: the change stops.
    bool Busy(const QString &shown)
    {
        Error = Text(kWrittenByAnotherProgram, shown);
        HeldOffByAnotherProgram = true;
        return false;
    }
    // The open file is larger than limit: the change stops, naming its size.
    bool TooLarge(int fd, const QString &shown, qint64 limit)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size <= limit)
            return false;
        Error = TooLargeText(shown, st.st_size, limit);
        return true;
    }
    bool WriteJournals();
    // Flushes a folder the change wrote in. A flush that fails (a failing disk) does not stop the change,
    // which the journals keep whole or undo through a power cut; the first such folder and the system's
    // reason are kept for the user (PatientChangeResult::NotOnDisk).
    void Flush(const QByteArray &folder)
    {
        if (!FlushFolder(folder) && UnflushedError == 0) {
            UnflushedError = errno;
            UnflushedFolder = folder;
        }
    }
    PatientChangeResult Fail(const QString &text);
    PatientChangeResult Undo(const QString &text);

    const PatientChangeRequest &Request;
    std::vector<FileStep> Steps;
    // Every file the change holds locked, by device and inode.
    struct HeldFile {
        dev_t Device;
        ino_t Inode;
    };
    std::vector<HeldFile> Held;
    // The locks of the patient's files named by the code that move (a protocol rewritten too), and of the
    // measurements that need no new version.
    std::vector<std::unique_ptr<CFileReplaceLock>> MoveLocks;
    // The patient's files named by the code (PatientFilesThatMove), and each one's locked handle open for
    // reading (-1: not locked by its own lock).
    std::vector<PatientFileMove> PatientFiles;
    std::vector<int> PatientFileHandles;
    // A file of the patient carries a code other than the old and the new one: another program changed
    // the patient meanwhile, and the user's entries, made on what this program read, are no longer tried.
    bool ChangedElsewhere = false;
    std::vector<std::unique_ptr<JournalFile>> Journals;
    ChangePlan Plan;
    QString Error;
    // Another program held a file's lock longer than a save waits (Busy): nothing was touched.
    bool HeldOffByAnotherProgram = false;
    std::optional<std::chrono::steady_clock::time_point> LockDeadline;
    QString MovedCard, Notice;
    int StepNumber = 0;
    // Tells the request's follower that one more part of the work is done: each measurement read, each
    // new version written, the renames, the commit.
    void Advance()
    {
        if (Request.Progress)
            Request.Progress(Done++, Total);
    }
    qsizetype Done = 0;
    qsizetype Total = 2 * qsizetype(Request.Files.size()) + 2;
    // The first folder whose flush failed, and why (0: none failed).
    QByteArray UnflushedFolder;
    int UnflushedError = 0;
};

// Reads every file under its lock and makes its new version; nothing on disk changes here.
bool RunningChange::Prepare()
{
    // A file reached by several names is changed once: a second lock on it would wait for our own.
    for (const NamedTarget &t : ChangeTargets(Request.Files)) {
        FileStep s;
        s.Plan.Target = t.Target;
        s.Shown = t.Shown;
        Steps.push_back(std::move(s));
    }
    // The journal lists them, and the change moves them, in the order of their paths.
    std::sort(Steps.begin(), Steps.end(), [](const FileStep &a, const FileStep &b) { return a.Plan.Target < b.Plan.Target; });
    if (!LockAll())
        return false;
    for (auto it = Steps.begin(); it != Steps.end();) {
        Advance();
        FileStep &s = *it;
        // A read-only file system says so here, before anything is written.
        if (::access(s.Plan.Target.constData(), W_OK) != 0) {
            Error = TextWithReason(kOpeningError, s.Shown, errno);
            return false;
        }
        QByteArray old;
        if (TooLarge(s.Lock->Handle(), s.Shown, kLargestFile))
            return false;
        errno = 0;
        if (!ReadWholeFile(s.Lock->Handle(), old, kLargestFile) || old.size() < kIzmerHeaderSize) {
            Error = TextWithReason(kReadingError, s.Shown, errno);
            return false;
        }
        IZMER_HEADER header;
        std::memcpy(static_cast<void *>(&header), old.constData(), sizeof header);
        if (!HasIzmerMagic(header)) {
            Error = Text(kUnknownFormat, s.Shown);
            return false;
        }
        // The patient as this program read it: a file that another program has meanwhile given a third
        // code (its own change of this patient) is not changed over, or the patient would be split from
        // the card that change moved.
        if (!Request.OldCode.isEmpty()) {
            PATIENT_KEY key;
            key.FromHeader(header);
            const QString code = PatientKeyCode(key);
            if (code != Request.OldCode && code != Request.NewCode) {
                Error = Text(kChangedElsewhere, s.Shown);
                ChangedElsewhere = true;
                return false;
            }
        }
        WritePatientIdentity(header, Request.Entries);
        s.Bytes = old;
        std::memcpy(s.Bytes.data(), &header, sizeof header);
        if (s.Bytes == old) { // already the new identity; still held, as another name of it may move
            MoveLocks.push_back(std::move(s.Lock));
            it = Steps.erase(it);
            continue;
        }
        s.Plan.OldVersion = VersionDigest(s.Plan.Target, old);
        s.Plan.NewVersion = DigestOf(s.Bytes);
        struct stat st {};
        if (::fstat(s.Lock->Handle(), &st) == 0)
            s.Mode = st.st_mode;
        ++it;
    }
    return PreparePatientFiles();
}

// Every lock of the change, in one order for every program: the files' (device, inode), the same whatever
// names lead to them, so that two changes of the same files (through hard links named in another order)
// never wait for each other's second lock; a file's measurement name before its other names. Then the one
// wait is spent waiting, not reading.
bool RunningChange::LockAll()
{
    PatientFiles = PatientFilesThatMove(Request);
    PatientFileHandles.assign(PatientFiles.size(), -1);
    struct Turn {
        dev_t Device = 0;
        ino_t Inode = 0;
        bool PatientFile = false;
        size_t Index = 0;
        const QByteArray *Path = nullptr;
    };
    std::vector<Turn> turns;
    const auto add = [&turns](const QByteArray &path, bool patientFile, size_t index) {
        Turn t{0, 0, patientFile, index, &path};
        struct stat st {};
        if (::stat(path.constData(), &st) == 0) {
            t.Device = st.st_dev;
            t.Inode = st.st_ino;
        }
        turns.push_back(t);
    };
    for (size_t i = 0; i < Steps.size(); ++i)
        add(Steps[i].Plan.Target, false, i);
    for (size_t i = 0; i < PatientFiles.size(); ++i)
        if (PatientFiles[i].Moving())
            add(PatientFiles[i].From, true, i);
    std::sort(turns.begin(), turns.end(), [](const Turn &a, const Turn &b) {
        return std::tie(a.Device, a.Inode, a.PatientFile, *a.Path) < std::tie(b.Device, b.Inode, b.PatientFile, *b.Path);
    });
    for (const Turn &t : turns)
        if (!(t.PatientFile ? LockPatientFile(t.Index) : LockMeasurement(Steps[t.Index])))
            return false;
    return true;
}

bool RunningChange::LockMeasurement(FileStep &s)
{
    s.Lock = std::make_unique<CFileReplaceLock>();
    const RegularFileStatus locked = LockForChange(*s.Lock, s.Plan.Target);
    const int lockError = locked == RegularFileStatus::Missing ? ENOENT : locked == RegularFileStatus::Failed ? errno : 0;
    if (locked == RegularFileStatus::Busy)
        return Busy(s.Shown);
    if (locked != RegularFileStatus::Opened) {
        Error = TextWithReason(kOpeningError, s.Shown, lockError);
        return false;
    }
    NoteHeld(s.Lock->Handle());
    return true;
}

bool RunningChange::LockPatientFile(size_t i)
{
    const PatientFileMove &file = PatientFiles[i];
    // A second name of a file the change holds (a protocol that is a link to one of the measurements)
    // is that file, held already. With no regular file to lock (a link leading nowhere) there is no
    // save of it to wait for.
    if (HoldsAlready(file.From))
        return true;
    auto lock = std::make_unique<CFileReplaceLock>();
    const RegularFileStatus locked = LockForChange(*lock, file.From);
    if (locked == RegularFileStatus::Busy)
        return Busy(file.Found);
    // A file this user may not write (another account's card, a read-only mark) takes no lock that keeps
    // another saver out: the change stops before anything moves, and says why.
    if (locked == RegularFileStatus::Failed) {
        Error = TextWithReason(kOpeningError, file.Found, errno);
        return false;
    }
    if (locked == RegularFileStatus::Opened) {
        PatientFileHandles[i] = lock->Handle();
        NoteHeld(lock->Handle());
        MoveLocks.push_back(std::move(lock));
    }
    return true;
}

// The patient's files named by the code (PatientFilesThatMove): a file that moves is renamed in the
// unit; one that stays because the new code has its own is named to the user; the others stay silently.
bool RunningChange::PreparePatientFiles()
{
    QStringList kept;
    for (size_t i = 0; i < PatientFiles.size(); ++i) {
        const PatientFileMove &file = PatientFiles[i];
        if (file.What == PatientFileMove::Fate::NewCodeHasOwn)
            kept << file.Found;
        if (!file.Moving())
            continue;
        // Locked (LockAll): a save of it under way (another workstation's card) has ended, and
        // what it saved is what moves. A second name of one of the change's files moves as it is.
        const int fd = PatientFileHandles[i];
        // The journal records what is renamed: a protocol rewritten on the way is its new version.
        const size_t steps = Steps.size();
        if (file.Extension == QLatin1String(".xml") && fd >= 0 && !PrepareProtocol(file.From, file.Found, fd))
            return false;
        std::optional<Digest> moved;
        errno = 0;
        if (Steps.size() > steps)
            moved = Steps.back().Plan.NewVersion;
        else
            moved = EntryDigest(file.From);
        if (!moved) {
            // The journal records what it renames: a file too large to read is not taken.
            const int err = errno;
            struct stat st {};
            Error = ::stat(file.From.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLargestProtocol
                        ? TooLargeText(file.Found, st.st_size, kLargestProtocol)
                        : TextWithReason(kReadingError, file.Found, err);
            return false;
        }
        Plan.Cards.push_back({file.From, file.To, *moved});
        if (file.Extension == QLatin1String(".crd"))
            MovedCard = FileNameFromBytes(file.To);
    }
    if (!kept.isEmpty())
        Notice = FormatNumberedText(LoadText(kFilesKept),
                                    {PatientCodeFileStem(Request.NewCode), kept.join(QLatin1Char('\n'))});
    return true;
}

// The protocol names its code inside: its new version (a file entry like a measurement's) names the new
// one. The protocol is open at fd under the change's lock. A protocol that cannot be read or rewritten
// moves as it is; one too large to take stops the change (false).
bool RunningChange::PrepareProtocol(const QByteArray &path, const QString &shown, int fd)
{
    FileStep s;
    s.Plan.Target = path;
    s.Shown = FileNameFromBytes(path);
    QByteArray old;
    if (TooLarge(fd, shown, kLargestProtocol))
        return false;
    if (!ReadWholeFile(fd, old, kLargestProtocol))
        return true;
    const std::optional<QByteArray> rewritten = Request.ProtocolCode(old, CutAtDot(Request.NewCode));
    if (!rewritten || *rewritten == old)
        return true;
    s.Bytes = *rewritten;
    s.Plan.OldVersion = VersionDigest(path, old);
    s.Plan.NewVersion = DigestOf(s.Bytes);
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        s.Mode = st.st_mode;
    Steps.push_back(std::move(s));
    return true;
}

// One journal in every folder the change touches, the first one deciding; all are whole before any
// temporary file exists.
bool RunningChange::WriteJournals()
{
    std::vector<QByteArray> folders;
    for (const FileStep &s : Steps)
        if (std::find(folders.begin(), folders.end(), FolderOf(s.Plan.Target)) == folders.end())
            folders.push_back(FolderOf(s.Plan.Target));
    for (const RenamePlan &c : Plan.Cards)
        if (std::find(folders.begin(), folders.end(), FolderOf(c.From)) == folders.end())
            folders.push_back(FolderOf(c.From));
    for (const QByteArray &folder : folders) {
        auto j = std::make_unique<JournalFile>();
        QByteArray pattern = JournalName(folder, kNewJournalId);
        // Locked before it bears a name a scan acts on, or not made (a file system that refuses locks).
        j->Fd = CreateLockedFile(pattern, LockRefused::NotMade);
        if (j->Fd < 0) {
            Error = FolderNotWritten(folder, errno);
            return false;
        }
        // Readable by the other workstations that may have to finish it.
        (void)SetNewFilePermissionBits(j->Fd);
        j->Path = pattern;
        Plan.Journals.push_back(pattern);
        Journals.push_back(std::move(j));
    }
    // The codes, for what recovery tells the user: no file left may show one (a join keeps no card of its
    // own, a measurement may be moved away).
    Plan.Codes = {Request.OldCode.toUtf8()};
    if (Request.NewCode != Request.OldCode)
        Plan.Codes.push_back(Request.NewCode.toUtf8());
    const QByteArray id = IdOf(NameOf(Plan.Journals.front()));
    for (FileStep &s : Steps) {
        s.Plan.New = EditName(s.Plan.Target, id, PatientChangeEdit::New);
        s.Plan.Old = EditName(s.Plan.Target, id, PatientChangeEdit::Old);
        Plan.Files.push_back(s.Plan);
    }
    for (const auto &j : Journals) {
        const QByteArray text = JournalText(Plan, j->Path);
        if (!WriteAllBytes(j->Fd, text.constData(), text.size()) || FileFsync(j->Fd) != 0) {
            Error = FolderNotWritten(FolderOf(j->Path), errno);
            return false;
        }
        Flush(FolderOf(j->Path));
    }
    return true;
}

PatientChangeResult RunningChange::Fail(const QString &text)
{
    PatientChangeResult r;
    r.Message = LoadText(kNotChanged) + QLatin1Char('\n') + text;
    r.Retry = !ChangedElsewhere;
    return r;
}

PatientChangeResult RunningChange::Undo(const QString &text)
{
    Settling settling(Plan);
    RollBack(settling);
    if (RemoveJournals(settling))
        return Fail(text);
    // The journals stay: the next opening of the folder puts the files right. The user hears of the
    // patient's file that is not back yet, or of its folder where only the change's own journal stayed.
    const QByteArray &failed = settling.Failed;
    const QString left = IsPatientChangeJournalName(NameOf(failed).constData())
                             ? Text(kFolderNotRestored, FileNameFromBytes(FolderOf(failed)))
                             : Text(kNotRestored, FileNameFromBytes(failed));
    PatientChangeResult r = Fail(text + QLatin1Char('\n') + left);
    r.Retry = false;
    return r;
}

PatientChangeResult RunningChange::Run()
{
    const bool prepared = Prepare();
    if (!prepared && HeldOffByAnotherProgram) {
        // Nothing was touched: the saves' own message, and the change can be tried again as it is.
        PatientChangeResult busy;
        busy.Message = Error;
        busy.Busy = true;
        busy.Retry = true;
        return busy;
    }
    if (!prepared)
        return Fail(Error);
    if (Steps.empty() && Plan.Cards.empty())
        return PatientChangeResult{true, {}, {}, Notice, {}};

    switch (Next("journal")) {
    case PatientChangeStep::Stop:
        return {};
    case PatientChangeStep::Fail:
        return Fail(FolderNotWritten(FolderOf(Steps.empty() ? Plan.Cards.front().From : Steps.front().Plan.Target),
                                     kSeamError));
    case PatientChangeStep::Go:
        break;
    }
    if (!WriteJournals()) {
        // The deciding journal goes last: until then another folder's journal still finds it.
        for (auto j = Journals.rbegin(); j != Journals.rend(); ++j)
            Unlink((*j)->Path);
        return Fail(Error);
    }

    // Every new version in full, under its temporary name: the step that needs space.
    for (FileStep &s : Steps) {
        Advance();
        const PatientChangeStep next = Next("write");
        if (next == PatientChangeStep::Stop)
            return {};
        errno = kSeamError;
        const Written written = next == PatientChangeStep::Fail ? Written::No : WriteNewFile(s.Plan.New, s.Bytes, s.Mode);
        if (written == Written::Stopped)
            return {};
        if (written == Written::No)
            return Undo(TextWithReason(kRecordingError, s.Shown, errno));
        s.Bytes.clear();
    }
    for (const FileStep &s : Steps)
        Flush(FolderOf(s.Plan.Target));

    // Renames only from here on.
    Advance();
    for (FileStep &s : Steps) {
        PatientChangeStep next = Next("set aside");
        if (next == PatientChangeStep::Stop)
            return {};
        if (next == PatientChangeStep::Fail || ::rename(s.Plan.Target.constData(), s.Plan.Old.constData()) != 0)
            return Undo(TextWithReason(kRecordingError, s.Shown, next == PatientChangeStep::Fail ? kSeamError : errno));
        next = Next("put in place");
        if (next == PatientChangeStep::Stop)
            return {};
        if (next == PatientChangeStep::Fail || ::rename(s.Plan.New.constData(), s.Plan.Target.constData()) != 0)
            return Undo(TextWithReason(kRecordingError, s.Shown, next == PatientChangeStep::Fail ? kSeamError : errno));
    }
    for (const RenamePlan &c : Plan.Cards) {
        const PatientChangeStep next = Next("card");
        if (next == PatientChangeStep::Stop)
            return {};
        // The text of the failure, with the system's reason (a name that appeared meanwhile: it exists).
        const auto failed = [&c](int err) {
            return TextWithReason(c.From.toLower().endsWith(".crd") ? kCardNotRenamed : kRecordingError,
                                  FileNameFromBytes(c.From), err);
        };
        if (next == PatientChangeStep::Fail)
            return Undo(failed(kSeamError));
        const QByteArray between = LetterCaseStep(Plan, c);
        if (between.isEmpty()) {
            // Never over a file that appeared meanwhile.
            if (Exists(c.To))
                return Undo(failed(EEXIST));
            if (::rename(c.From.constData(), c.To.constData()) != 0)
                return Undo(failed(errno));
            continue;
        }
        // A change of letter case: through the change's own name, then to the new one (which, away from
        // the old name, is no file on any file system unless one appeared meanwhile).
        if (Exists(between))
            return Undo(failed(EEXIST));
        if (::rename(c.From.constData(), between.constData()) != 0)
            return Undo(failed(errno));
        const PatientChangeStep half = Next("card letter case");
        if (half == PatientChangeStep::Stop)
            return {};
        if (half == PatientChangeStep::Fail)
            return Undo(failed(kSeamError));
        if (IsAnotherFile(c.To, between))
            return Undo(failed(EEXIST));
        if (::rename(between.constData(), c.To.constData()) != 0)
            return Undo(failed(errno));
    }
    for (const QByteArray &folder : [&] {
             std::vector<QByteArray> f;
             for (const QByteArray &j : Plan.Journals)
                 f.push_back(FolderOf(j));
             return f;
         }())
        Flush(folder);

    // The change stands from this rename on.
    Advance();
    {
        const PatientChangeStep next = Next("commit");
        if (next == PatientChangeStep::Stop)
            return {};
        const QByteArray &primary = Plan.Journals.front();
        if (next == PatientChangeStep::Fail || ::rename(primary.constData(), DoneName(primary).constData()) != 0)
            return Undo(FolderNotWritten(FolderOf(primary), next == PatientChangeStep::Fail ? kSeamError : errno));
        Flush(FolderOf(primary));
    }

    PatientChangeResult done{true, {}, MovedCard, Notice, {}};
    if (UnflushedError != 0)
        done.NotOnDisk = TextWithReason(kChangeNotOnDisk, FileNameFromBytes(UnflushedFolder), UnflushedError);
    // Tidying up: what is left here is taken away the next time the folder is opened.
    for (const FileStep &s : Steps) {
        if (Next("remove old") == PatientChangeStep::Stop)
            return done;
        Unlink(s.Plan.Old);
    }
    if (Next("remove journals") == PatientChangeStep::Stop)
        return done;
    Settling settling(Plan);
    RemoveJournals(settling);
    return done;
}

// Whether the folder of file holds, besides file itself, an entry named name in any letter case (a file
// system that ignores letter case finds file itself under name: the same entry, not another).
bool HasAnotherOfName(const QByteArray &file, const QByteArray &name)
{
    struct stat own {};
    if (::lstat(file.constData(), &own) != 0)
        return true;
    bool found = false;
    if (DIR *dir = ::opendir(FolderOf(file).constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray other(e->d_name);
            struct stat st {};
            if (other == NameOf(file) || !SameCodeStem(other, name))
                continue;
            if (::lstat(Join(FolderOf(file), other).constData(), &st) != 0 || st.st_dev != own.st_dev ||
                st.st_ino != own.st_ino)
                found = true;
        }
        ::closedir(dir);
    }
    return found;
}

// The entry at path under the name its folder lists (a change undone must put back the spelling the folder
// had), or path itself where there is no entry or the spelling cannot be told.
QByteArray ListedName(const QByteArray &path)
{
    if (!Exists(path))
        return path;
    const QByteArray listed = ListedSpelling(path);
    return listed.isEmpty() ? path : listed;
}

} // namespace

} // namespace patientchange

// Found as the card window finds the card (any letter case). A code with a '.' shares the files with the
// other codes of its stem, which keep them; a file moves only when the new code has none of its kind yet
// (else both stay, and the user hears of it); the protocol only when the change can name the new code
// inside it.
std::vector<PatientFileMove> PatientFilesThatMove(const PatientChangeRequest &request)
{
    std::vector<PatientFileMove> files;
    const QString oldStem = PatientCodeFileStem(request.OldCode), newStem = PatientCodeFileStem(request.NewCode);
    if (request.CardFolder.isEmpty() || oldStem.isEmpty())
        return files;
    // A change of letter case only ("ab12" to "AB12"): the new code's file found in any letter case is this
    // very file, no file of the new code's own.
    const bool caseOnly = oldStem != newStem && oldStem.compare(newStem, Qt::CaseInsensitive) == 0;
    for (const char *kind : {".crd", ".xml", ".prt"}) {
        PatientFileMove file;
        file.Extension = QString::fromLatin1(kind);
        file.Found = PatientFilePath(request.CardFolder, request.OldCode, file.Extension);
        if (file.Found.isEmpty())
            continue;
        file.From = ListedName(RealFolderPath(FileNameBytes(QFileInfo(file.Found).absoluteFilePath())));
        const QByteArray name = NameOf(file.From);
        // The extension in the letter case found.
        const QByteArray to = Join(FolderOf(file.From), FileNameBytes(newStem) + name.mid(name.size() - 4));
        if (request.OldCode.contains(QLatin1Char('.')))
            file.What = PatientFileMove::Fate::SharedByStem;
        else if (newStem.isEmpty() || oldStem == newStem)
            file.What = PatientFileMove::Fate::NoNewName;
        else if (file.Extension == QLatin1String(".xml") && !request.ProtocolCode)
            file.What = PatientFileMove::Fate::ProtocolStays;
        else if (caseOnly ? HasAnotherOfName(file.From, NameOf(to))
                          : !PatientFilePath(request.CardFolder, request.NewCode, file.Extension).isEmpty() || Exists(to))
            file.What = PatientFileMove::Fate::NewCodeHasOwn;
        else
            file.To = to;
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<QByteArray> PatientChangeTargets(const QStringList &files)
{
    std::vector<QByteArray> targets;
    for (const NamedTarget &t : ChangeTargets(files))
        targets.push_back(t.Target);
    return targets;
}

bool LeadsToPatientChangeTarget(const QString &path, const std::vector<QByteArray> &targets)
{
    QByteArray at = AbsoluteTarget(path);
    // A chain of links ends within the kernel's own limit.
    for (int hop = 0; hop < 40; ++hop) {
        if (std::find(targets.begin(), targets.end(), at) != targets.end())
            return true;
        char link[PATH_MAX];
        struct stat st {};
        if (::lstat(at.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return false;
        const ssize_t n = ::readlink(at.constData(), link, sizeof link);
        if (n <= 0 || size_t(n) >= sizeof link)
            return false;
        QByteArray next(link, qsizetype(n));
        if (!next.startsWith('/'))
            next = Join(FolderOf(at), next);
        at = RealFolderPath(next);
    }
    return false;
}

PatientChangeResult ChangePatientFiles(const PatientChangeRequest &request)
{
    RunningChange runner(request);
    return runner.Run();
}

void SetPatientChangeSeam(PatientChangeSeam seam) { Seam() = std::move(seam); }
