#include "measurement/patientchange.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "measurement/codefilename.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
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
constexpr int kChangedElsewhere = 30291;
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

// ---- the journal

// Paths in a journal are relative to the journal's folder, so that a stick mounted elsewhere the next
// time is still set right; each is percent-encoded (names may hold spaces or bytes that are no UTF-8).
QByteArray EncodePath(const QByteArray &journalFolder, const QByteArray &path)
{
    const QString relative = QDir(FileNameFromBytes(journalFolder)).relativeFilePath(FileNameFromBytes(path));
    return FileNameBytes(relative).toPercentEncoding("/.-_~");
}

// A path of a journal, made absolute against the journal's folder; false for what the change never
// writes (an absolute path, an empty one, a NUL, a path that ends in a folder).
bool DecodePath(const QByteArray &journalFolder, const QByteArray &text, QByteArray &path)
{
    const QByteArray relative = QByteArray::fromPercentEncoding(text);
    if (relative.isEmpty() || relative.startsWith('/') || relative.endsWith('/') || relative.contains('\0'))
        return false;
    const QByteArray name = NameOf(relative);
    if (name == "." || name == "..")
        return false;
    path = FileNameBytes(QDir::cleanPath(FileNameFromBytes(Join(journalFolder, relative))));
    return true;
}

struct FilePlan {
    QByteArray Target, New, Old;
    bool operator==(const FilePlan &) const = default;
};

// A file that only changes its name: the card, and the patient's other files named by the code.
struct RenamePlan {
    QByteArray From, To;
    bool operator==(const RenamePlan &) const = default;
};

struct ChangePlan {
    // The journals, the first one decides: its done mark means the change stands.
    std::vector<QByteArray> Journals;
    std::vector<FilePlan> Files;
    std::vector<RenamePlan> Cards; // empty: the card does not move
    bool operator==(const ChangePlan &) const = default;
};

QByteArray DoneName(const QByteArray &journal)
{
    return Join(FolderOf(journal), kDonePrefix + NameOf(journal).mid(kJournalPrefix.size()));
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
    for (const RenamePlan &c : plan.Cards)
        text += "card " + EncodePath(folder, c.From) + ' ' + EncodePath(folder, c.To) + '\n';
    text += "end\n";
    return text;
}

enum class Parsed {
    Plan,
    CutOff,  // no whole journal: cut off while it was written (or damaged)
    Foreign, // whole, but naming a path the change never writes
};

Parsed ParseJournal(const QByteArray &text, const QByteArray &folder, ChangePlan &plan)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != kJournalMagic)
        return Parsed::CutOff;
    bool foreign = false;
    const auto decode = [&](const QByteArray &word) {
        QByteArray path;
        foreign = !DecodePath(folder, word, path) || foreign;
        return path;
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> words = lines.at(i).split(' ');
        const QByteArray &kind = words.first();
        if (kind == "end") {
            if (plan.Journals.empty() || i + 2 != lines.size() || !lines.last().isEmpty())
                return Parsed::CutOff;
            return foreign ? Parsed::Foreign : Parsed::Plan;
        }
        if (kind == "journal" && words.size() == 2)
            plan.Journals.push_back(decode(words.at(1)));
        else if (kind == "file" && words.size() == 4)
            plan.Files.push_back({decode(words.at(1)), decode(words.at(2)), decode(words.at(3))});
        else if (kind == "card" && words.size() == 3)
            plan.Cards.push_back({decode(words.at(1)), decode(words.at(2))});
        else
            return Parsed::CutOff;
    }
    return Parsed::CutOff;
}

// ---- the names a change writes

bool IsIdByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// prefix + six letters or digits (the mkstemp pattern's).
bool HasIdAfter(const QByteArray &name, const QByteArray &prefix)
{
    return name.size() == prefix.size() + 6 && name.startsWith(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(), IsIdByte);
}

bool IsJournalName(const QByteArray &name) { return HasIdAfter(name, kJournalPrefix); }
bool IsDoneName(const QByteArray &name) { return HasIdAfter(name, kDonePrefix); }

// The id of a journal or its done mark: the six characters the names of its change's files carry.
QByteArray IdOf(const QByteArray &journalName) { return journalName.right(6); }

QByteArray EditName(const QByteArray &target, const QByteArray &id, const char *kind)
{
    return Join(FolderOf(target), '.' + NameOf(target) + '.' + id + kind);
}

// What a set-aside or new file must be before recovery puts it in place.
enum class Content {
    None,        // nothing is put in place: the name only moves
    Measurement, // a measurement (magic) whose stamp (header bytes 385-388) is the target's
    XmlDocument, // a regular file whose first non-blank byte is '<' (a set-aside one may be a link to it)
};

// Every name a journal may list besides the journals and the ".edit-old" / ".edit-new" names beside a
// file: the line that lists it, the name's extension (any letter case; a card line keeps the same one on
// both sides) and what a file must be before it is put in place.
struct NameForm {
    const char *Line;
    const char *Extension;
    Content Check;
};
constexpr NameForm kNameForms[] = {
    {"file", ".tdb", Content::Measurement}, // a measurement of the patient
    {"file", ".xml", Content::XmlDocument}, // the patient's examination protocol, moved by a card line
    {"card", ".crd", Content::None},        // the medical card
    {"card", ".xml", Content::None},        // the examination protocol
    {"card", ".prt", Content::None},        // the attachment list
};

// The form of name on a line of the given kind (nullptr: no name the change writes). A name never starts
// with '.' (the change's own leftovers do); a code's file stem holds no '.'.
const NameForm *FormOf(const char *line, const QByteArray &name)
{
    for (const NameForm &form : kNameForms) {
        const QByteArray extension(form.Extension);
        if (std::strcmp(form.Line, line) != 0 || name.size() <= extension.size() || name.startsWith('.') ||
            name.right(extension.size()).toLower() != extension)
            continue;
        if (form.Check != Content::Measurement && name.left(name.size() - extension.size()).contains('.'))
            return nullptr;
        return &form;
    }
    return nullptr;
}

QByteArray StemOf(const QByteArray &name) { return name.left(name.lastIndexOf('.')); }

// One code's file stem: the change finds a code's files in any letter case ("AB.crd" and "ab.xml" are
// both the files of code "ab").
bool SameCodeStem(const QByteArray &a, const QByteArray &b)
{
    return FileNameFromBytes(a).compare(FileNameFromBytes(b), Qt::CaseInsensitive) == 0;
}

// The plan names only what its change writes, each inside a folder of one of its journals; self (the
// journal read) is one of them.
bool IsOwnPlan(const ChangePlan &plan, const QByteArray &self)
{
    std::set<QByteArray> folders;
    for (const QByteArray &j : plan.Journals)
        if (!IsJournalName(NameOf(j)) || !folders.insert(FolderOf(j)).second)
            return false;
    if (std::find(plan.Journals.begin(), plan.Journals.end(), self) == plan.Journals.end())
        return false;
    const QByteArray id = IdOf(NameOf(plan.Journals.front()));
    std::set<QByteArray> targets;
    for (const FilePlan &f : plan.Files) {
        const NameForm *form = FormOf("file", NameOf(f.Target));
        if (!form || !folders.count(FolderOf(f.Target)) || !targets.insert(f.Target).second ||
            f.New != EditName(f.Target, id, ".edit-new") || f.Old != EditName(f.Target, id, ".edit-old"))
            return false;
        // The protocol is rewritten only as it moves to the new code.
        if (form->Check == Content::XmlDocument &&
            std::none_of(plan.Cards.begin(), plan.Cards.end(), [&](const RenamePlan &c) { return c.From == f.Target; }))
            return false;
    }
    for (const RenamePlan &c : plan.Cards) {
        const QByteArray from = NameOf(c.From), to = NameOf(c.To);
        const NameForm *form = FormOf("card", from);
        const qsizetype extension = qsizetype(std::strlen(form ? form->Extension : ""));
        if (!form || FormOf("card", to) != form || from.right(extension) != to.right(extension) ||
            FolderOf(c.From) != FolderOf(c.To) || !folders.count(FolderOf(c.From)))
            return false;
        // One code to another, the same for every file moved.
        const RenamePlan &first = plan.Cards.front();
        if (SameCodeStem(StemOf(from), StemOf(to)) || !SameCodeStem(StemOf(from), StemOf(NameOf(first.From))) ||
            StemOf(to) != StemOf(NameOf(first.To)) || FolderOf(c.From) != FolderOf(first.From))
            return false;
    }
    return true;
}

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

bool MeasurementStamp(const QByteArray &path, bool mayBeLink, uint32_t &stamp)
{
    QByteArray head;
    if (!ReadHead(path, mayBeLink, head, kIzmerHeaderSize) || head.size() < kIzmerHeaderSize)
        return false;
    IZMER_HEADER header;
    std::memcpy(static_cast<void *>(&header), head.constData(), sizeof header);
    if (!HasIzmerMagic(header))
        return false;
    stamp = header.MeasurementStamp.Get();
    return true;
}

bool IsXmlDocument(const QByteArray &path, bool mayBeLink)
{
    QByteArray head;
    if (!ReadHead(path, mayBeLink, head, 4096))
        return false;
    for (const char c : head)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return c == '<';
    return false;
}

// A set-aside or new file that recovery may put in place is one the change wrote: checked for every
// file of the plan before anything moves. A set-aside measurement may be a link (the target was one).
bool IsOwnContent(const FilePlan &f)
{
    const bool hasOld = Exists(f.Old), hasNew = Exists(f.New);
    if (!hasOld && !hasNew)
        return true; // nothing to put in place
    switch (FormOf("file", NameOf(f.Target))->Check) {
    case Content::XmlDocument:
        // A set-aside protocol may be a link (the protocol was one); its new version never is.
        return (!hasOld || IsXmlDocument(f.Old, true)) && (!hasNew || IsXmlDocument(f.New, false));
    case Content::Measurement: {
        struct Side {
            const QByteArray &Path;
            bool There, MayBeLink;
        };
        const Side sides[] = {{f.Target, Exists(f.Target), true}, {f.Old, hasOld, true}, {f.New, hasNew, false}};
        std::vector<uint32_t> stamps;
        for (const Side &side : sides) {
            uint32_t stamp = 0;
            if (!side.There)
                continue;
            if (!MeasurementStamp(side.Path, side.MayBeLink, stamp))
                return false;
            stamps.push_back(stamp);
        }
        return std::adjacent_find(stamps.begin(), stamps.end(), std::not_equal_to<>()) == stamps.end();
    }
    case Content::None:
        break;
    }
    return false;
}

// Whether folder holds a ".<name>.<id>.edit-old" or ".edit-new" of a change with that id.
bool HoldsEditFilesOf(const QByteArray &folder, const QByteArray &id)
{
    const QByteArray oldEnd = '.' + id + ".edit-old", newEnd = '.' + id + ".edit-new";
    bool found = false;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name.startsWith('.') && (name.endsWith(oldEnd) || name.endsWith(newEnd)))
                found = true;
        }
        ::closedir(dir);
    }
    return found;
}

// ---- undoing and completing

// How recovery may act in one folder of a change.
enum class Reach {
    None,         // the folder cannot be reached (a stick pulled, a share down): nothing is done there
    RemovalsOnly, // its journal is gone: only the change's own ".edit-*" names may go
    Full,
};

// Settling a change: which folders it may act in, and which stay unsettled.
struct Settling {
    explicit Settling(const ChangePlan &plan) : Plan(plan)
    {
        for (const QByteArray &j : plan.Journals)
            Folders[FolderOf(j)] = Reach::Full;
    }
    Reach ReachOf(const QByteArray &path) const
    {
        const auto found = Folders.find(FolderOf(path));
        return found == Folders.end() ? Reach::None : found->second;
    }
    void NotSettled(const QByteArray &path)
    {
        if (Failed.isEmpty())
            Failed = path;
        Unsettled.insert(FolderOf(path));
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
            if (ReachOf(f.Target) == Reach::RemovalsOnly &&
                (stands ? !Placed(f) && (Exists(f.New) || Exists(f.Old)) : Exists(f.Old)))
                return true;
        for (const RenamePlan &c : Plan.Cards)
            if (ReachOf(c.From) == Reach::RemovalsOnly && !stands && !Exists(c.From) && Exists(c.To))
                return true;
        return false;
    }

    const ChangePlan &Plan;
    std::map<QByteArray, Reach> Folders;
    std::set<QByteArray> Unsettled;
    QByteArray Failed; // the first path that could not be set right
    // Journals of the change in a folder that was never touched, cut off while they were written.
    std::vector<QByteArray> Damaged;
};

// A moved name goes back only when this change moved it. The names move after every measurement of the
// change is in place: a measurement still set aside has the code the names moved to in place, one put
// back (or never moved) the code they came from (a card line naming another patient's card never takes
// it). Without a measurement to tell, nothing moves back.
bool MovedByTheChange(const Settling &s, const RenamePlan &c)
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
            return false;
        told = true;
    }
    return told;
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

// Undoes whatever the plan did, last step first: the moved names go back before the files (a protocol
// rewritten, then moved, takes its old name before its old version is put back). The names were moved
// only after every new version was in place: while one still waits, a file under a moved name's new
// name is none of this change's.
void RollBack(Settling &s)
{
    const bool renamed =
        std::none_of(s.Plan.Files.begin(), s.Plan.Files.end(), [](const FilePlan &f) { return Exists(f.New); });
    for (auto c = s.Plan.Cards.rbegin(); c != s.Plan.Cards.rend(); ++c) {
        const Reach reach = s.ReachOf(c->From);
        if (reach == Reach::None || (renamed && !Exists(c->From) && Exists(c->To) &&
                                     (reach != Reach::Full || ::rename(c->To.constData(), c->From.constData()) != 0)))
            s.NotSettled(c->From);
    }
    for (const FilePlan &f : s.Plan.Files) {
        const Reach reach = s.ReachOf(f.Target);
        if (reach == Reach::None || (Exists(f.Old) && (reach != Reach::Full || !PutBack(f))) || !Unlink(f.New))
            s.NotSettled(f.Target);
    }
}

// Where a file of the plan stands once the change is done: a file that a card line renames, under its
// new name.
QByteArray FinalPath(const ChangePlan &plan, const QByteArray &target)
{
    for (const RenamePlan &c : plan.Cards)
        if (c.From == target)
            return c.To;
    return target;
}

// Completes a change that stands: the set-aside old files go. A file of a folder that cannot be reached
// is not done.
void RollForward(Settling &s)
{
    for (const FilePlan &f : s.Plan.Files) {
        const Reach reach = s.ReachOf(f.Target);
        const QByteArray target = FinalPath(s.Plan, f.Target);
        bool done;
        if (reach == Reach::None)
            done = false;
        else if (s.Placed(f))
            done = Unlink(f.Old) && Unlink(f.New);
        else if (reach != Reach::Full)
            done = false;
        else if (Exists(f.New)) // cannot happen after the done mark; a file is never lost all the same
            done = ::rename(f.New.constData(), target.constData()) == 0 && Unlink(f.Old);
        else
            done = PutBack({target, f.New, f.Old});
        if (!done)
            s.NotSettled(f.Target);
    }
}

// The journal of every settled folder goes; the deciding one, and its done mark, only when every folder
// is settled: while it is there, a later run decides alike. True when the change is settled everywhere.
bool RemoveJournals(Settling &s)
{
    for (const auto &[folder, reach] : s.Folders)
        if (reach == Reach::None)
            s.Unsettled.insert(folder);
    for (const QByteArray &j : s.Damaged)
        if (!s.Unsettled.count(FolderOf(j)) && !Unlink(j))
            s.NotSettled(j);
    for (size_t i = s.Plan.Journals.size(); i-- > 1;) {
        const QByteArray &j = s.Plan.Journals[i];
        if (s.Unsettled.count(FolderOf(j)))
            continue;
        if (!Unlink(j))
            s.NotSettled(j);
        SyncFolder(FolderOf(j));
    }
    if (!s.Unsettled.empty())
        return false;
    const QByteArray &primary = s.Plan.Journals.front();
    if (!Unlink(primary) || !Unlink(DoneName(primary))) {
        s.NotSettled(primary);
        return false;
    }
    SyncFolder(FolderOf(primary));
    return true;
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
        if (!ReadWholeFile(s.Lock->Handle(), old, kLargestFile) || old.size() < kIzmerHeaderSize) {
            Error = Text(kReadingError, s.Shown);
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
                return false;
            }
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
        const QByteArray fromPath = RealFolderPath(FileNameBytes(QFileInfo(from).absoluteFilePath()));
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
    if (s.Lock->Acquire(path) != RegularFileStatus::Opened || !ReadWholeFile(s.Lock->Handle(), old, kLargestProtocol))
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
    for (const RenamePlan &c : Plan.Cards)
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
    Settling settling(Plan);
    RollBack(settling);
    if (RemoveJournals(settling))
        return Fail(text);
    // The journals stay: the next opening of the folder puts the files right.
    return Fail(text + QLatin1Char('\n') + Text(kNotRestored, FileNameFromBytes(settling.Failed)));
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
    for (const RenamePlan &c : Plan.Cards) {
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
    Settling settling(Plan);
    RemoveJournals(settling);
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

// What the journal of another folder of the change says: absent, cut off (removed with its folder, when
// nothing of the change lies beside it), or the same plan as a journal or done mark.
enum class Found { Nothing, CutOff, Journal, Done, Other, Busy };

Found ReadOtherJournal(const QByteArray &journal, const ChangePlan &plan, long long ageSeconds, Held &held)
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
        const int fd = dirFd < 0 ? -1 : LockStaleFile(dirFd, NameOf(path).constData(), ageSeconds);
        if (dirFd >= 0)
            ::close(dirFd);
        if (fd < 0)
            return Found::Busy;
        held.Fds.push_back(fd);
        QByteArray text;
        ChangePlan other;
        if (ReadWholeFile(fd, text, kLargestJournal) && ParseJournal(text, folder, other) == Parsed::Plan)
            found = other == plan ? (path == journal ? Found::Journal : Found::Done) : Found::Other;
        else
            found = path == journal && !HoldsEditFilesOf(folder, IdOf(NameOf(journal))) &&
                            !HoldsEditFilesOf(folder, IdOf(NameOf(plan.Journals.front())))
                        ? Found::CutOff
                        : Found::Other;
    }
    return found;
}

// Settles the change whose journal (or done mark) name lies in folder (its real path), locked as fd.
// Every check comes before the first rename or removal.
Outcome RecoverJournal(const QByteArray &folder, const QByteArray &name, int fd, long long ageSeconds,
                       QByteArray &failed)
{
    const QByteArray path = Join(folder, name);
    QByteArray text;
    ChangePlan plan;
    if (!ReadWholeFile(fd, text, kLargestJournal))
        return Outcome::Kept;
    switch (ParseJournal(text, folder, plan)) {
    case Parsed::Plan:
        break;
    case Parsed::Foreign:
        return Outcome::Kept;
    case Parsed::CutOff:
        // Cut off while it was written, nothing else touched yet: unless a file of its change lies beside
        // it (then it was damaged later, and the files wait for the user).
        if (HoldsEditFilesOf(folder, IdOf(name)))
            return Outcome::Kept;
        return Unlink(path) ? Outcome::Resolved : Outcome::Kept;
    }
    const QByteArray self = Join(folder, kJournalPrefix + IdOf(name));
    if (!IsOwnPlan(plan, self) || (IsDoneName(name) && plan.Journals.front() != self))
        return Outcome::Kept;

    // Every folder of the change: reachable or not, and what its journal says.
    Settling s(plan);
    Held held;
    enum class Decision { Stands, Undone, Unknown } decision = Decision::Unknown;
    for (size_t i = 0; i < plan.Journals.size(); ++i) {
        const QByteArray &j = plan.Journals[i];
        Found found;
        if (j == self) {
            found = IsDoneName(name) ? Found::Done : (Exists(DoneName(j)) ? Found::Other : Found::Journal);
        } else {
            bool linked = false;
            if (!IsRealFolder(FolderOf(j), linked)) {
                if (linked)
                    return Outcome::Kept;
                s.Folders[FolderOf(j)] = Reach::None;
                continue;
            }
            found = ReadOtherJournal(j, plan, ageSeconds, held);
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
            s.Damaged.push_back(j);
            [[fallthrough]];
        case Found::Nothing:
            s.Folders[FolderOf(j)] = Reach::RemovalsOnly;
            break;
        }
    }
    if (decision == Decision::Unknown) {
        // The deciding journal is out of reach, or gone without its done mark: nothing may be undone or
        // completed. Only a change that never moved a file anywhere can go (its new versions with it).
        const bool moved = std::any_of(plan.Files.begin(), plan.Files.end(), [&](const FilePlan &f) { return Exists(f.Old); });
        const bool away = std::any_of(s.Folders.begin(), s.Folders.end(), [](const auto &f) { return f.second == Reach::None; });
        if (moved || away)
            return Outcome::Kept;
        for (auto &[folder, reach] : s.Folders)
            reach = Reach::RemovalsOnly;
    }
    const bool stands = decision == Decision::Stands;
    for (const FilePlan &f : plan.Files)
        if (s.ReachOf(f.Target) != Reach::None && !IsOwnContent(f))
            return Outcome::Kept;
    if (s.NeedsRenameWhereItMayNot(stands))
        return Outcome::Kept;
    if (!stands)
        for (const RenamePlan &c : plan.Cards)
            if (s.ReachOf(c.From) == Reach::Full && !Exists(c.From) && Exists(c.To) && !MovedByTheChange(s, c))
                return Outcome::Kept;

    if (stands)
        RollForward(s);
    else
        RollBack(s);
    if (RemoveJournals(s))
        return Outcome::Resolved;
    failed = s.Failed;
    return Outcome::Kept;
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
    int resolved = 0;
    for (const QByteArray &name : names) {
        const int fd = LockStaleFile(dirFd, name.constData(), ageSeconds);
        if (fd < 0)
            continue;
        QByteArray failed;
        const Outcome outcome = RecoverJournal(realFolder, name, fd, ageSeconds, failed);
        ::close(fd);
        if (outcome == Outcome::Resolved)
            ++resolved;
        // Once per program run: the folder is scanned often, the journal waits for a later run.
        else if (outcome == Outcome::Kept && FirstReport(Join(realFolder, name)))
            DeliverMessage(MessageKind::Message,
                           Text(kNotRecovered, folder) +
                               (failed.isEmpty() ? QString()
                                                 : QLatin1Char('\n') + Text(kRecordingError, FileNameFromBytes(failed))));
    }
    ::close(dirFd);
    return resolved;
}
