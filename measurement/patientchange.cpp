#include "measurement/patientchange.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "measurement/codefilename.h"
#include "measurement/measurementfile.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"

namespace {

constexpr int kReadingError = 156;
constexpr int kRecordingError = 157;
constexpr int kOpeningError = 158;
constexpr int kUnknownFormat = 2634;
constexpr int kNotChanged = 30240;      // "The patient's data were not changed."
constexpr int kCardNotRenamed = 30241;  // "The medical card %s could not be renamed."
constexpr int kNotRestored = 30242;     // "... will be set right when the folder is opened again."
constexpr int kNotRecovered = 30243;    // "An interrupted change of patient data in %s could not be completed."
constexpr int kFilesKept = 30244;       // "These files of the patient keep the old code, ... %s has such files ..."

// A measurement file is 456,909 bytes; anything far larger is no measurement.
constexpr qint64 kLargestFile = 4 * kMeasurementFileSize;
constexpr qint64 kLargestJournal = 1 << 20;
// More than the protocol reader takes: a larger protocol moves as it is.
constexpr qint64 kLargestProtocol = 16 << 20;

const QByteArray kJournalPrefix = QByteArrayLiteral(".edit-journal-");
const QByteArray kDonePrefix = QByteArrayLiteral(".edit-done-");
const QByteArray kJournalMagic = QByteArrayLiteral("patient-change 1");

PatientChangeSeam &Seam()
{
    static PatientChangeSeam seam;
    return seam;
}

QString Text(int id, const QString &arg) { return FormatNumberedText(LoadText(id), {arg}); }

QByteArray FolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : path.left(slash);
}

QByteArray NameOf(const QByteArray &path) { return path.mid(path.lastIndexOf('/') + 1); }

QByteArray Join(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool Exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

bool Unlink(const QByteArray &path) { return ::unlink(path.constData()) == 0 || errno == ENOENT; }

// Makes the renames and new names of a folder durable; a file system without it (FAT through FUSE) is
// no reason to fail.
void SyncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool WriteAll(int fd, const char *data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes a new file in full and flushes it; a refused permission bit (FAT) is no failure. On failure
// nothing is left behind.
bool WriteNewFile(const QByteArray &path, const QByteArray &bytes, mode_t mode)
{
    int fd;
    do
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    (void)::fchmod(fd, mode & 07777);
    bool ok = WriteAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path.constData());
    return ok;
}

bool ReadAll(int fd, QByteArray &out, qint64 limit)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size > limit)
        return false;
    out.resize(qsizetype(st.st_size));
    return ReadFileAt(fd, 0, out.data(), st.st_size) == st.st_size;
}

// ---- the journal

// Paths in a journal are relative to the journal's folder, so that a stick mounted elsewhere the next
// time is still set right; each is percent-encoded (names may hold spaces or bytes that are no UTF-8).
QByteArray EncodePath(const QByteArray &journalFolder, const QByteArray &path)
{
    const QString relative = QDir(FileNameFromBytes(journalFolder)).relativeFilePath(FileNameFromBytes(path));
    return FileNameBytes(relative).toPercentEncoding("/.-_~");
}

QByteArray DecodePath(const QByteArray &journalFolder, const QByteArray &text)
{
    const QByteArray relative = QByteArray::fromPercentEncoding(text);
    if (relative.startsWith('/'))
        return relative;
    return FileNameBytes(QDir::cleanPath(FileNameFromBytes(Join(journalFolder, relative))));
}

struct FilePlan {
    QByteArray Target, New, Old;
};

// A patient's file that takes the new code's name (the card, the protocol, the attachment list).
struct CardPlan {
    QByteArray From, To;
};

struct ChangePlan {
    // The journals, the first one decides: its done mark means the change stands.
    std::vector<QByteArray> Journals;
    std::vector<FilePlan> Files;
    // Renamed after every file is in place, in this order.
    std::vector<CardPlan> Cards;
};

QByteArray DoneName(const QByteArray &journal)
{
    const QByteArray name = NameOf(journal);
    if (!name.startsWith(kJournalPrefix))
        return journal;
    return Join(FolderOf(journal), kDonePrefix + name.mid(kJournalPrefix.size()));
}

QByteArray JournalText(const ChangePlan &plan, const QByteArray &journal)
{
    const QByteArray folder = FolderOf(journal);
    QByteArray text = kJournalMagic + '\n';
    for (const QByteArray &j : plan.Journals)
        text += "journal " + EncodePath(folder, j) + '\n';
    for (const FilePlan &f : plan.Files)
        text += "file " + EncodePath(folder, f.Target) + ' ' + EncodePath(folder, f.New) + ' ' +
                EncodePath(folder, f.Old) + '\n';
    for (const CardPlan &c : plan.Cards)
        text += "card " + EncodePath(folder, c.From) + ' ' + EncodePath(folder, c.To) + '\n';
    text += "end\n";
    return text;
}

// A journal cut off while it was written is no plan: nothing was touched before every journal was whole.
bool ParseJournal(const QByteArray &text, const QByteArray &folder, ChangePlan &plan)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != kJournalMagic)
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> words = lines.at(i).split(' ');
        const QByteArray &kind = words.first();
        if (kind == "end")
            return !plan.Journals.empty();
        if (kind == "journal" && words.size() == 2)
            plan.Journals.push_back(DecodePath(folder, words.at(1)));
        else if (kind == "file" && words.size() == 4)
            plan.Files.push_back({DecodePath(folder, words.at(1)), DecodePath(folder, words.at(2)),
                                  DecodePath(folder, words.at(3))});
        else if (kind == "card" && words.size() == 3)
            plan.Cards.push_back({DecodePath(folder, words.at(1)), DecodePath(folder, words.at(2))});
        else
            return false;
    }
    return false;
}

// ---- undoing and completing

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

// Undoes whatever the plan did, last step first (a renamed protocol takes its old name before its old
// version is put back); failed: the first path that could not be set right.
bool RollBack(const ChangePlan &plan, QByteArray &failed)
{
    bool ok = true;
    // The cards were renamed only after every new version was in place: while one still waits, a file
    // under a card's new name is none of this change's.
    const bool renamed = std::none_of(plan.Files.begin(), plan.Files.end(), [](const FilePlan &f) { return Exists(f.New); });
    for (auto c = plan.Cards.rbegin(); renamed && c != plan.Cards.rend(); ++c) {
        if (!Exists(c->From) && Exists(c->To) && ::rename(c->To.constData(), c->From.constData()) != 0) {
            if (ok)
                failed = c->From;
            ok = false;
        }
    }
    for (const FilePlan &f : plan.Files) {
        if (!PutBack(f)) {
            if (ok)
                failed = f.Target;
            ok = false;
            continue;
        }
        Unlink(f.New);
    }
    return ok;
}

// Where a file of the plan stands once the change is done: a file that a card line renames, under its
// new name.
QByteArray FinalPath(const ChangePlan &plan, const QByteArray &target)
{
    for (const CardPlan &c : plan.Cards)
        if (c.From == target)
            return c.To;
    return target;
}

// Completes a change that stands: the set-aside old files go.
bool RollForward(const ChangePlan &plan, QByteArray &failed)
{
    bool ok = true;
    for (const FilePlan &f : plan.Files) {
        const QByteArray target = FinalPath(plan, f.Target);
        bool done;
        if (Exists(target))
            done = Unlink(f.Old) && Unlink(f.New);
        else if (Exists(f.New)) // cannot happen after the done mark; a file is never lost all the same
            done = ::rename(f.New.constData(), target.constData()) == 0 && Unlink(f.Old);
        else
            done = PutBack({target, f.New, f.Old});
        if (!done && ok)
            failed = f.Target;
        ok = ok && done;
    }
    return ok;
}

// The other journals first, the deciding one last: while it is there, a later run decides alike.
bool RemoveJournals(const ChangePlan &plan)
{
    bool ok = true;
    for (size_t i = plan.Journals.size(); i-- > 0;) {
        const QByteArray &j = plan.Journals[i];
        ok = Unlink(j) && Unlink(DoneName(j)) && ok;
        SyncFolder(FolderOf(j));
    }
    return ok;
}

// ---- running a change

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
QByteArray AbsoluteTarget(const QString &path)
{
    QString file = path;
    const QString program = ProgramFilePath();
    if (!path.isEmpty() && QDir::isRelativePath(path) && !program.isEmpty())
        file = QFileInfo(program).dir().filePath(path);
    return FileNameBytes(QFileInfo(file).absoluteFilePath());
}

class Runner {
public:
    explicit Runner(const PatientChangeRequest &r) : Request(r) {}
    PatientChangeResult Run();

private:
    // The seam's word on the next step.
    PatientChangeStep Next(const char *what)
    {
        const int step = StepNumber++;
        return Seam() ? Seam()(step, what) : PatientChangeStep::Go;
    }
    bool Prepare();
    void PreparePatientFiles();
    void PrepareProtocol(const QByteArray &path);
    bool WriteJournals();
    PatientChangeResult Fail(const QString &text);
    PatientChangeResult Undo(const QString &text);

    const PatientChangeRequest &Request;
    std::vector<FileStep> Steps;
    std::vector<std::unique_ptr<JournalFile>> Journals;
    ChangePlan Plan;
    QString Error;
    QString MovedCard, Notice;
    int StepNumber = 0;
};

// Reads every file under its lock and makes its new version; nothing on disk changes here.
bool Runner::Prepare()
{
    std::vector<QByteArray> seen;
    for (const QString &path : Request.Files) {
        const QByteArray target = AbsoluteTarget(path);
        if (std::find(seen.begin(), seen.end(), target) != seen.end())
            continue;
        seen.push_back(target);
        FileStep s;
        s.Plan.Target = target;
        s.Shown = path;
        Steps.push_back(std::move(s));
    }
    // One order for every program, so two changes of overlapping files never wait for each other.
    std::sort(Steps.begin(), Steps.end(), [](const FileStep &a, const FileStep &b) { return a.Plan.Target < b.Plan.Target; });
    for (auto it = Steps.begin(); it != Steps.end();) {
        FileStep &s = *it;
        s.Lock = std::make_unique<CFileReplaceLock>();
        if (s.Lock->Acquire(s.Plan.Target) != RegularFileStatus::Opened ||
            ::access(s.Plan.Target.constData(), W_OK) != 0) {
            Error = Text(kOpeningError, s.Shown);
            return false;
        }
        QByteArray old;
        if (!ReadAll(s.Lock->Handle(), old, kLargestFile) || old.size() < kIzmerHeaderSize) {
            Error = Text(kReadingError, s.Shown);
            return false;
        }
        IZMER_HEADER header;
        std::memcpy(static_cast<void *>(&header), old.constData(), sizeof header);
        if (!HasIzmerMagic(header)) {
            Error = Text(kUnknownFormat, s.Shown);
            return false;
        }
        WritePatientIdentity(header, Request.Entries);
        s.Bytes = old;
        std::memcpy(s.Bytes.data(), &header, sizeof header);
        if (s.Bytes == old) { // already the new identity
            it = Steps.erase(it);
            continue;
        }
        struct stat st {};
        if (::fstat(s.Lock->Handle(), &st) == 0)
            s.Mode = st.st_mode;
        ++it;
    }
    PreparePatientFiles();
    return true;
}

// The patient's files named by the code: found as the card window finds the card (any letter case), each
// moved only when the new code has none of its kind yet (else both stay, and the user hears of it); a code
// with a '.' shares them with the other codes of its stem, which keep them.
void Runner::PreparePatientFiles()
{
    if (Request.CardFolder.isEmpty() || Request.OldCode.contains(QLatin1Char('.')))
        return;
    const QString oldStem = PatientCodeFileStem(Request.OldCode), newStem = PatientCodeFileStem(Request.NewCode);
    if (oldStem.isEmpty() || newStem.isEmpty() || oldStem == newStem)
        return;
    QStringList kept;
    for (const char *kind : {".crd", ".xml", ".prt"}) {
        const QString extension = QString::fromLatin1(kind);
        const bool protocol = extension == QLatin1String(".xml");
        if (protocol && !Request.ProtocolCode)
            continue;
        const QString from = PatientFilePath(Request.CardFolder, Request.OldCode, extension);
        if (from.isEmpty())
            continue;
        const QByteArray fromPath = FileNameBytes(QFileInfo(from).absoluteFilePath());
        const QByteArray name = NameOf(fromPath);
        // The extension in the letter case found.
        const QByteArray to = Join(FolderOf(fromPath), FileNameBytes(newStem) + name.mid(name.size() - 4));
        if (!PatientFilePath(Request.CardFolder, Request.NewCode, extension).isEmpty() || Exists(to)) {
            kept << from;
            continue;
        }
        Plan.Cards.push_back({fromPath, to});
        if (extension == QLatin1String(".crd"))
            MovedCard = FileNameFromBytes(to);
        if (protocol)
            PrepareProtocol(fromPath);
    }
    if (!kept.isEmpty())
        Notice = FormatNumberedText(LoadText(kFilesKept), {newStem, kept.join(QLatin1Char('\n'))});
}

// The protocol names its code inside: its new version (a file entry like a measurement's) names the new
// one. A protocol that cannot be read or rewritten moves as it is.
void Runner::PrepareProtocol(const QByteArray &path)
{
    FileStep s;
    s.Plan.Target = path;
    s.Shown = FileNameFromBytes(path);
    s.Lock = std::make_unique<CFileReplaceLock>();
    QByteArray old;
    if (s.Lock->Acquire(path) != RegularFileStatus::Opened || !ReadAll(s.Lock->Handle(), old, kLargestProtocol))
        return;
    const std::optional<QByteArray> rewritten = Request.ProtocolCode(old, CutAtDot(Request.NewCode));
    if (!rewritten || *rewritten == old)
        return;
    s.Bytes = *rewritten;
    struct stat st {};
    if (::fstat(s.Lock->Handle(), &st) == 0)
        s.Mode = st.st_mode;
    Steps.push_back(std::move(s));
}

// One journal in every folder the change touches, the first one deciding; all are whole before any
// temporary file exists.
bool Runner::WriteJournals()
{
    std::vector<QByteArray> folders;
    for (const FileStep &s : Steps)
        if (std::find(folders.begin(), folders.end(), FolderOf(s.Plan.Target)) == folders.end())
            folders.push_back(FolderOf(s.Plan.Target));
    for (const CardPlan &c : Plan.Cards)
        if (std::find(folders.begin(), folders.end(), FolderOf(c.From)) == folders.end())
            folders.push_back(FolderOf(c.From));
    for (const QByteArray &folder : folders) {
        auto j = std::make_unique<JournalFile>();
        QByteArray pattern = Join(folder, kJournalPrefix + "XXXXXX");
        j->Fd = CreateLockedFile(pattern);
        if (j->Fd < 0) {
            Error = Text(kRecordingError, FileNameFromBytes(pattern));
            return false;
        }
        // Readable by the other workstations that may have to finish it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(j->Fd, 0666 & ~mask);
        j->Path = pattern;
        Plan.Journals.push_back(pattern);
        Journals.push_back(std::move(j));
    }
    const QByteArray id = NameOf(Plan.Journals.front()).mid(kJournalPrefix.size());
    for (FileStep &s : Steps) {
        const QByteArray folder = FolderOf(s.Plan.Target), name = NameOf(s.Plan.Target);
        s.Plan.New = Join(folder, '.' + name + '.' + id + ".edit-new");
        s.Plan.Old = Join(folder, '.' + name + '.' + id + ".edit-old");
        Plan.Files.push_back(s.Plan);
    }
    for (const auto &j : Journals) {
        const QByteArray text = JournalText(Plan, j->Path);
        if (!WriteAll(j->Fd, text.constData(), text.size()) || ::fsync(j->Fd) != 0) {
            Error = Text(kRecordingError, FileNameFromBytes(j->Path));
            return false;
        }
        SyncFolder(FolderOf(j->Path));
    }
    return true;
}

PatientChangeResult Runner::Fail(const QString &text)
{
    PatientChangeResult r;
    r.Message = LoadText(kNotChanged) + QLatin1Char('\n') + text;
    return r;
}

PatientChangeResult Runner::Undo(const QString &text)
{
    QByteArray failed;
    if (RollBack(Plan, failed)) {
        RemoveJournals(Plan);
        return Fail(text);
    }
    // The journals stay: the next opening of the folder puts the files right.
    return Fail(text + QLatin1Char('\n') + Text(kNotRestored, FileNameFromBytes(failed)));
}

PatientChangeResult Runner::Run()
{
    const bool prepared = Prepare();
    if (!prepared)
        return Fail(Error);
    if (Steps.empty() && Plan.Cards.empty())
        return PatientChangeResult{true, {}, {}, Notice};

    switch (Next("journal")) {
    case PatientChangeStep::Stop:
        return {};
    case PatientChangeStep::Fail:
        return Fail(Text(kRecordingError, FileNameFromBytes(Join(FolderOf(Steps.empty() ? Plan.Cards.front().From : Steps.front().Plan.Target), kJournalPrefix))));
    case PatientChangeStep::Go:
        break;
    }
    if (!WriteJournals()) {
        for (const auto &j : Journals)
            Unlink(j->Path);
        return Fail(Error);
    }

    // Every new version in full, under its temporary name: the step that needs space.
    for (FileStep &s : Steps) {
        const PatientChangeStep next = Next("write");
        if (next == PatientChangeStep::Stop)
            return {};
        if (next == PatientChangeStep::Fail || !WriteNewFile(s.Plan.New, s.Bytes, s.Mode))
            return Undo(Text(kRecordingError, s.Shown));
        s.Bytes.clear();
    }
    for (const FileStep &s : Steps)
        SyncFolder(FolderOf(s.Plan.Target));

    // Renames only from here on.
    for (FileStep &s : Steps) {
        PatientChangeStep next = Next("set aside");
        if (next == PatientChangeStep::Stop)
            return {};
        if (next == PatientChangeStep::Fail || ::rename(s.Plan.Target.constData(), s.Plan.Old.constData()) != 0)
            return Undo(Text(kRecordingError, s.Shown));
        next = Next("put in place");
        if (next == PatientChangeStep::Stop)
            return {};
        if (next == PatientChangeStep::Fail || ::rename(s.Plan.New.constData(), s.Plan.Target.constData()) != 0)
            return Undo(Text(kRecordingError, s.Shown));
    }
    for (const CardPlan &c : Plan.Cards) {
        const PatientChangeStep next = Next("card");
        if (next == PatientChangeStep::Stop)
            return {};
        // Never over a file that appeared meanwhile.
        if (next == PatientChangeStep::Fail || Exists(c.To) || ::rename(c.From.constData(), c.To.constData()) != 0)
            return Undo(Text(c.From.toLower().endsWith(".crd") ? kCardNotRenamed : kRecordingError,
                             FileNameFromBytes(c.From)));
    }
    for (const QByteArray &folder : [&] {
             std::vector<QByteArray> f;
             for (const QByteArray &j : Plan.Journals)
                 f.push_back(FolderOf(j));
             return f;
         }())
        SyncFolder(folder);

    // The change stands from this rename on.
    {
        const PatientChangeStep next = Next("commit");
        if (next == PatientChangeStep::Stop)
            return {};
        const QByteArray &primary = Plan.Journals.front();
        if (next == PatientChangeStep::Fail || ::rename(primary.constData(), DoneName(primary).constData()) != 0)
            return Undo(Text(kRecordingError, FileNameFromBytes(primary)));
        SyncFolder(FolderOf(primary));
    }

    PatientChangeResult done{true, {}, MovedCard, Notice};
    // Tidying up: what is left here is taken away the next time the folder is opened.
    for (const FileStep &s : Steps) {
        if (Next("remove old") == PatientChangeStep::Stop)
            return done;
        Unlink(s.Plan.Old);
    }
    if (Next("remove journals") == PatientChangeStep::Stop)
        return done;
    RemoveJournals(Plan);
    return done;
}

// Whether a journal that could not be set right is reported now (the first time in this run).
bool FirstReport(const QByteArray &journal)
{
    static std::mutex guard;
    static std::set<QByteArray> reported;
    std::lock_guard lock(guard);
    return reported.insert(journal).second;
}

} // namespace

PatientChangeResult ChangePatientFiles(const PatientChangeRequest &request)
{
    Runner runner(request);
    return runner.Run();
}

bool IsPatientChangeJournalName(const char *name)
{
    return std::strncmp(name, kJournalPrefix.constData(), size_t(kJournalPrefix.size())) == 0 ||
           std::strncmp(name, kDonePrefix.constData(), size_t(kDonePrefix.size())) == 0;
}

void SetPatientChangeSeam(PatientChangeSeam seam) { Seam() = std::move(seam); }

long long PatientChangeJournalAge() { return kStaleFileAgeSeconds; }

int RecoverPatientChanges(const QString &folder) { return RecoverPatientChanges(folder, PatientChangeJournalAge()); }

int RecoverPatientChanges(const QString &folder, long long ageSeconds)
{
    if (folder.isEmpty())
        return 0;
    const QByteArray folderBytes = FileNameBytes(QFileInfo(folder).absoluteFilePath());
    const int dirFd = ::open(folderBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    QList<QByteArray> names;
    if (const int listFd = ::dup(dirFd); listFd >= 0) {
        if (DIR *dir = ::fdopendir(listFd)) {
            while (const dirent *e = ::readdir(dir)) {
                const QByteArray name(e->d_name);
                if (name.startsWith(kJournalPrefix) || name.startsWith(kDonePrefix))
                    names.append(name);
            }
            ::closedir(dir);
        } else {
            ::close(listFd);
        }
    }
    std::sort(names.begin(), names.end());
    int resolved = 0;
    for (const QByteArray &name : names) {
        const int fd = LockStaleFile(dirFd, name.constData(), ageSeconds);
        if (fd < 0)
            continue;
        const QByteArray path = Join(folderBytes, name);
        QByteArray text;
        ChangePlan plan;
        const bool read = ReadAll(fd, text, kLargestJournal);
        if (!read || !ParseJournal(text, folderBytes, plan)) {
            // Cut off while it was written: nothing else had been touched yet.
            if (read && Unlink(path))
                ++resolved;
            ::close(fd);
            continue;
        }
        const QByteArray &primary = plan.Journals.front();
        const bool stands = name.startsWith(kDonePrefix) || Exists(DoneName(primary));
        QByteArray failed;
        const bool ok = stands ? RollForward(plan, failed) : RollBack(plan, failed);
        if (ok && RemoveJournals(plan))
            ++resolved;
        else if (!ok && FirstReport(path))
            // Once per program run: the folder is scanned often, the journal waits for a later run.
            DeliverMessage(MessageKind::Message, Text(kNotRecovered, folder) + QLatin1Char('\n') +
                                                     Text(kRecordingError, FileNameFromBytes(failed)));
        ::close(fd);
    }
    ::close(dirFd);
    return resolved;
}
