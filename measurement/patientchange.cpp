#include "measurement/patientchange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <climits>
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
#include "platform/filecalls.h"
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
constexpr int kFilesKept = 30244;       // "These files of the patient keep the old code, ... %s has such files ..."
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
constexpr int kWrittenByAnotherProgram = 30292; // "%s is being written by another program. Nothing was saved; ..."
constexpr int kTooLarge = 30310;         // "%s is %s bytes long; the program takes files of at most %s bytes."

// A measurement file is 456,909 bytes; anything far larger is no measurement.
constexpr qint64 kLargestFile = 4 * kMeasurementFileSize;
constexpr qint64 kLargestJournal = 1 << 20;
// More than the protocol reader takes: a larger protocol moves as it is.
constexpr qint64 kLargestProtocol = 16 << 20;

const QByteArray kJournalPrefix = QByteArrayLiteral(".edit-journal-");
const QByteArray kDonePrefix = QByteArrayLiteral(".edit-done-");
// The first line of a journal: the first version names the files; the second also records the size and
// SHA-256 of every version it moves.
const QByteArray kJournalMagic1 = QByteArrayLiteral("patient-change 1");
const QByteArray kJournalMagic = QByteArrayLiteral("patient-change 2");
// A new file is written in parts of this size.
constexpr qint64 kWritePart = 64 << 10;

PatientChangeSeam &Seam()
{
    static PatientChangeSeam seam;
    return seam;
}

QString Text(int id, const QString &arg) { return FormatNumberedText(LoadText(id), {arg}); }

// A file too large for the change to take, named with its size and the limit.
QString TooLargeText(const QString &path, qint64 size, qint64 limit)
{
    const QLocale english(QLocale::English);
    return FormatNumberedText(LoadText(kTooLarge), {path, english.toString(size), english.toString(limit)});
}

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

// The seam inside the writing of a new file (after it is made, after each part): no step of its own.
bool StopsInsideWrite(const char *what)
{
    return Seam() && Seam()(-1, what) == PatientChangeStep::Stop;
}

enum class Written { Yes, No, Stopped };

// Writes a new file in full, in parts, and flushes it; a refused permission bit (FAT) is no failure. On
// failure nothing is left behind; stopped by the seam, the file stays as a killed program leaves it.
Written WriteNewFile(const QByteArray &path, const QByteArray &bytes, mode_t mode)
{
    int fd;
    do
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Written::No;
    bool ok = true;
    if (StopsInsideWrite("new file made")) {
        ::close(fd);
        return Written::Stopped;
    }
    (void)::fchmod(fd, mode & 07777);
    for (qint64 done = 0; ok && done < bytes.size(); done += kWritePart) {
        ok = WriteAll(fd, bytes.constData() + done, std::min(kWritePart, bytes.size() - done));
        if (ok && done + kWritePart < bytes.size() && StopsInsideWrite("new file part written")) {
            ::close(fd);
            return Written::Stopped;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path.constData());
    return ok ? Written::Yes : Written::No;
}

// ---- what a journal records of a file: its size and SHA-256

struct Digest {
    qint64 Size = -1;
    QByteArray Sha; // empty: not recorded (a journal of the first version)
    bool operator==(const Digest &) const = default;
};

Digest DigestOf(const QByteArray &bytes) { return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)}; }

// The bytes of an entry as a journal records them: a link by the text it points with (the link itself is
// what the change renames), a regular file by its contents; nothing for anything else or a file larger
// than any the change moves.
std::optional<QByteArray> EntryBytes(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n < 0 || size_t(n) >= sizeof target)
            return std::nullopt;
        return QByteArrayLiteral("link:") + QByteArray(target, qsizetype(n));
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kLargestProtocol)
        return std::nullopt;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    const bool read = ReadWholeFile(fd, bytes, kLargestProtocol);
    ::close(fd);
    if (!read)
        return std::nullopt;
    return bytes;
}

std::optional<Digest> EntryDigest(const QByteArray &path)
{
    const std::optional<QByteArray> bytes = EntryBytes(path);
    if (!bytes)
        return std::nullopt;
    return DigestOf(*bytes);
}

// The digest of a file read as bytes: a link counts by its text, as recovery will see it.
Digest VersionDigest(const QByteArray &path, const QByteArray &bytes)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        if (const std::optional<Digest> link = EntryDigest(path))
            return *link;
    return DigestOf(bytes);
}

QByteArray DigestText(const Digest &d) { return QByteArray::number(d.Size) + ' ' + d.Sha.toHex(); }

bool ParseDigest(const QByteArray &size, const QByteArray &hex, Digest &d)
{
    bool ok = false;
    d.Size = size.toLongLong(&ok);
    if (!ok || d.Size < 0 || hex.size() != 64 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    d.Sha = QByteArray::fromHex(hex);
    return true;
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
    Digest OldVersion, NewVersion; // the version set aside, the version put in its place
    bool operator==(const FilePlan &) const = default;
};

// A file that only changes its name: the card, and the patient's other files named by the code.
struct RenamePlan {
    QByteArray From, To;
    Digest Moved; // the file renamed
    bool operator==(const RenamePlan &) const = default;
};

struct ChangePlan {
    int Version = 2; // the journal's (a journal of the first version records no digests)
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
                EncodePath(folder, f.Old) + ' ' + DigestText(f.OldVersion) + ' ' + DigestText(f.NewVersion) + '\n';
    for (const RenamePlan &c : plan.Cards)
        text += "card " + EncodePath(folder, c.From) + ' ' + EncodePath(folder, c.To) + ' ' + DigestText(c.Moved) + '\n';
    text += "end\n";
    return text;
}

enum class Parsed {
    Plan,
    CutOff,  // no whole journal: cut off while it was written (or damaged)
    Foreign, // whole, but naming a path the change never writes
    Unknown, // no journal this program writes: its first line is none it knows (a version it does not write)
};

Parsed ParsePlanLines(const QList<QByteArray> &lines, const QByteArray &folder, ChangePlan &plan);

// A journal's plan; a cut-off or foreign one leaves in plan what it read before it stopped. A journal of the
// first version, whole or not, is Unknown: read as far as it goes only to tell the user whose data it
// names (recovery never acts on it).
Parsed ParseJournal(const QByteArray &text, const QByteArray &folder, ChangePlan &plan)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() != kJournalMagic && lines.first() != kJournalMagic1)
        // Cut off before its first line was whole (an empty file: killed before the first byte), or
        // something else named like a journal.
        return lines.size() == 1 && kJournalMagic.startsWith(lines.first()) ? Parsed::CutOff : Parsed::Unknown;
    plan.Version = lines.first() == kJournalMagic ? 2 : 1;
    const Parsed parsed = ParsePlanLines(lines, folder, plan);
    return plan.Version == 2 ? parsed : Parsed::Unknown;
}

// The lines after the first one of a journal of plan's version.
Parsed ParsePlanLines(const QList<QByteArray> &lines, const QByteArray &folder, ChangePlan &plan)
{
    // The second version adds the digests: two to a file line, one to a card line.
    const qsizetype digestWords = plan.Version == 2 ? 2 : 0;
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
        if (kind == "journal" && words.size() == 2) {
            plan.Journals.push_back(decode(words.at(1)));
        } else if (kind == "file" && words.size() == 4 + 2 * digestWords) {
            FilePlan f{decode(words.at(1)), decode(words.at(2)), decode(words.at(3)), {}, {}};
            if (digestWords && (!ParseDigest(words.at(4), words.at(5), f.OldVersion) ||
                                !ParseDigest(words.at(6), words.at(7), f.NewVersion)))
                return Parsed::CutOff;
            plan.Files.push_back(f);
        } else if (kind == "card" && words.size() == 3 + digestWords) {
            RenamePlan c{decode(words.at(1)), decode(words.at(2)), {}};
            if (digestWords && !ParseDigest(words.at(3), words.at(4), c.Moved))
                return Parsed::CutOff;
            plan.Cards.push_back(c);
        } else {
            return Parsed::CutOff;
        }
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

// What a file line's file is (what is put in place is told by its digest).
enum class Content {
    None,        // nothing is put in place: the name only moves
    Measurement, // a measurement of the patient
    XmlDocument, // the patient's examination protocol
};

// Every name a journal may list besides the journals and the ".edit-old" / ".edit-new" names beside a
// file: the line that lists it, the name's extension (any letter case; a card line keeps the same one on
// both sides) and what its file is.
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

// A name that changes its letter case only ("ab12.crd" to "AB12.crd") moves in two renames, through this
// name of the change, ".<name>.<id>.edit-case" (a file system that ignores letter case may take a direct
// rename for no change at all). A name of its own: the protocol's ".edit-old" and ".edit-new" are the same
// names in any letter case. Empty for any other rename.
QByteArray LetterCaseStep(const ChangePlan &plan, const RenamePlan &c)
{
    const QByteArray from = StemOf(NameOf(c.From)), to = StemOf(NameOf(c.To));
    if (from == to || !SameCodeStem(from, to) || plan.Journals.empty())
        return {};
    return EditName(c.From, IdOf(NameOf(plan.Journals.front())), ".edit-case");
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
        // One code to another (or to another letter case of it), the same for every file moved.
        const RenamePlan &first = plan.Cards.front();
        if (StemOf(from) == StemOf(to) || !SameCodeStem(StemOf(from), StemOf(NameOf(first.From))) ||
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

// The id in a ".<name>.<id>.edit-old", ".edit-new" or ".edit-case" name of a file a change writes
// (empty: no such name; a person's ".notes.txt.abcdef.edit-old" is none).
QByteArray EditFileId(const QByteArray &name)
{
    // Set-aside and new versions stand beside a file line's file, the name between two spellings beside a
    // card line's file.
    const struct {
        const char *End, *Line;
    } kinds[] = {{".edit-old", "file"}, {".edit-new", "file"}, {".edit-case", "card"}};
    for (const auto &kind : kinds) {
        const qsizetype n = name.size() - qsizetype(std::strlen(kind.End)) - 6;
        if (n >= 2 && name.startsWith('.') && name.endsWith(kind.End) && name.at(n - 1) == '.' &&
            std::all_of(name.begin() + n, name.begin() + n + 6, IsIdByte) && FormOf(kind.Line, name.mid(1, n - 2)))
            return name.mid(n, 6);
    }
    return {};
}

// Whether folder holds a ".<name>.<id>.edit-old" or ".edit-new" of a change with that id (empty: of any
// change).
bool HoldsEditFilesOf(const QByteArray &folder, const QByteArray &id)
{
    bool found = false;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray of = EditFileId(QByteArray(e->d_name));
            if (!of.isEmpty() && (id.isEmpty() || of == id))
                found = true;
        }
        ::closedir(dir);
    }
    return found;
}

// ---- undoing and completing

// How recovery may act in one folder of a change. It acts in a folder only while the folder holds a
// whole journal of the change (or is the one recovery started from).
enum class Reach {
    None,         // not acted on: out of reach, or no whole journal of the change there
    RemovalsOnly, // nothing was moved anywhere: only the change's own ".edit-new" names may go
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
    // Whether recovery acts on path; a folder it may not act in stays unsettled, unless the change is
    // settled there already (no journal, nothing of the change left).
    bool Acts(const QByteArray &path)
    {
        if (ReachOf(path) != Reach::None)
            return true;
        if (!Quiet.count(FolderOf(path)))
            Unsettled.insert(FolderOf(path));
        return false;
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
    std::set<QByteArray> Quiet;   // no journal of the change there and nothing of it left: settled already
    std::set<QByteArray> Absent;  // cannot be reached (a stick pulled, a share down)
    std::set<QByteArray> Waiting; // holds a damaged journal of the change: settled when it is opened itself
};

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

// Undoes whatever the plan did, last step first: the moved names go back before the files (a protocol
// rewritten, then moved, takes its old name before its old version is put back). Each folder's
// ".edit-*" files go before its journal.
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
        if (renamed && !Exists(c->From) && Exists(c->To) &&
            (s.ReachOf(c->From) != Reach::Full || ::rename(c->To.constData(), c->From.constData()) != 0))
            s.NotSettled(c->From);
    }
    for (const FilePlan &f : s.Plan.Files) {
        if (!s.Acts(f.Target))
            continue;
        if ((Exists(f.Old) && (s.ReachOf(f.Target) != Reach::Full || !PutBack(f))) || !Unlink(f.New))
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

// The journal of every settled folder goes (never in a folder recovery may not act in); the deciding one,
// and its done mark, only when every folder is settled: while it is there, a later run decides alike.
// True when the change is settled everywhere.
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
        SyncFolder(FolderOf(j));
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
    bool PreparePatientFiles();
    bool PrepareProtocol(const QByteArray &path, const QString &shown);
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
    // Another program holds the lock of the file shown longer than a save waits: the change stops.
    bool Busy(const QString &shown)
    {
        Error = Text(kWrittenByAnotherProgram, shown);
        LockedElsewhere = true;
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
    PatientChangeResult Fail(const QString &text);
    PatientChangeResult Undo(const QString &text);

    const PatientChangeRequest &Request;
    std::vector<FileStep> Steps;
    std::vector<std::unique_ptr<JournalFile>> Journals;
    ChangePlan Plan;
    QString Error;
    bool LockedElsewhere = false;
    std::optional<std::chrono::steady_clock::time_point> LockDeadline;
    QString MovedCard, Notice;
    int StepNumber = 0;
};

// Reads every file under its lock and makes its new version; nothing on disk changes here.
bool Runner::Prepare()
{
    // A file reached by several names is changed once: a second lock on it would wait for our own.
    for (const NamedTarget &t : ChangeTargets(Request.Files)) {
        FileStep s;
        s.Plan.Target = t.Target;
        s.Shown = t.Shown;
        Steps.push_back(std::move(s));
    }
    // One order for every program, so two changes of overlapping files never wait for each other.
    std::sort(Steps.begin(), Steps.end(), [](const FileStep &a, const FileStep &b) { return a.Plan.Target < b.Plan.Target; });
    for (auto it = Steps.begin(); it != Steps.end();) {
        FileStep &s = *it;
        s.Lock = std::make_unique<CFileReplaceLock>();
        const RegularFileStatus locked = LockForChange(*s.Lock, s.Plan.Target);
        if (locked == RegularFileStatus::Busy)
            return Busy(s.Shown);
        if (locked != RegularFileStatus::Opened || ::access(s.Plan.Target.constData(), W_OK) != 0) {
            Error = Text(kOpeningError, s.Shown);
            return false;
        }
        QByteArray old;
        if (TooLarge(s.Lock->Handle(), s.Shown, kLargestFile))
            return false;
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
        s.Plan.OldVersion = VersionDigest(s.Plan.Target, old);
        s.Plan.NewVersion = DigestOf(s.Bytes);
        struct stat st {};
        if (::fstat(s.Lock->Handle(), &st) == 0)
            s.Mode = st.st_mode;
        ++it;
    }
    return PreparePatientFiles();
}

// The patient's files named by the code (PatientFilesThatMove): a file that moves is renamed in the
// unit; one that stays because the new code has its own is named to the user; the others stay silently.
bool Runner::PreparePatientFiles()
{
    QStringList kept;
    for (const PatientFileMove &file : PatientFilesThatMove(Request)) {
        if (file.What == PatientFileMove::Fate::NewCodeHasOwn)
            kept << file.Found;
        if (!file.Moving())
            continue;
        // The journal records what is renamed: a protocol rewritten on the way is its new version.
        const size_t steps = Steps.size();
        if (file.Extension == QLatin1String(".xml") && !PrepareProtocol(file.From, file.Found))
            return false;
        std::optional<Digest> moved;
        if (Steps.size() > steps)
            moved = Steps.back().Plan.NewVersion;
        else
            moved = EntryDigest(file.From);
        if (!moved) {
            // The journal records what it renames: a file too large to read is not taken.
            struct stat st {};
            Error = ::stat(file.From.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLargestProtocol
                        ? TooLargeText(file.Found, st.st_size, kLargestProtocol)
                        : Text(kReadingError, file.Found);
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
// one. A protocol that cannot be read or rewritten moves as it is; one that another program is saving, or
// one too large to take, stops the change (false).
bool Runner::PrepareProtocol(const QByteArray &path, const QString &shown)
{
    FileStep s;
    s.Plan.Target = path;
    s.Shown = FileNameFromBytes(path);
    s.Lock = std::make_unique<CFileReplaceLock>();
    QByteArray old;
    const RegularFileStatus locked = LockForChange(*s.Lock, path);
    if (locked == RegularFileStatus::Busy)
        return Busy(shown);
    if (locked != RegularFileStatus::Opened)
        return true;
    if (TooLarge(s.Lock->Handle(), shown, kLargestProtocol))
        return false;
    if (!ReadWholeFile(s.Lock->Handle(), old, kLargestProtocol))
        return true;
    const std::optional<QByteArray> rewritten = Request.ProtocolCode(old, CutAtDot(Request.NewCode));
    if (!rewritten || *rewritten == old)
        return true;
    s.Bytes = *rewritten;
    s.Plan.OldVersion = VersionDigest(path, old);
    s.Plan.NewVersion = DigestOf(s.Bytes);
    struct stat st {};
    if (::fstat(s.Lock->Handle(), &st) == 0)
        s.Mode = st.st_mode;
    Steps.push_back(std::move(s));
    return true;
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
        (void)SetNewFilePermissionBits(j->Fd);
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
    if (!prepared && LockedElsewhere) {
        // Nothing was touched: the saves' own message, and the change can be tried again as it is.
        PatientChangeResult busy;
        busy.Message = Error;
        busy.Busy = true;
        return busy;
    }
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
        // The deciding journal goes last: until then another folder's journal still finds it.
        for (auto j = Journals.rbegin(); j != Journals.rend(); ++j)
            Unlink((*j)->Path);
        return Fail(Error);
    }

    // Every new version in full, under its temporary name: the step that needs space.
    for (FileStep &s : Steps) {
        const PatientChangeStep next = Next("write");
        if (next == PatientChangeStep::Stop)
            return {};
        const Written written = next == PatientChangeStep::Fail ? Written::No : WriteNewFile(s.Plan.New, s.Bytes, s.Mode);
        if (written == Written::Stopped)
            return {};
        if (written == Written::No)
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
        const QString failed = Text(c.From.toLower().endsWith(".crd") ? kCardNotRenamed : kRecordingError,
                                    FileNameFromBytes(c.From));
        if (next == PatientChangeStep::Fail)
            return Undo(failed);
        const QByteArray between = LetterCaseStep(Plan, c);
        if (between.isEmpty()) {
            // Never over a file that appeared meanwhile.
            if (Exists(c.To) || ::rename(c.From.constData(), c.To.constData()) != 0)
                return Undo(failed);
            continue;
        }
        // A change of letter case: through the change's own name, then to the new one (which, away from
        // the old name, is no file on any file system unless one appeared meanwhile).
        if (Exists(between) || ::rename(c.From.constData(), between.constData()) != 0)
            return Undo(failed);
        const PatientChangeStep half = Next("card letter case");
        if (half == PatientChangeStep::Stop)
            return {};
        if (half == PatientChangeStep::Fail || IsAnotherFile(c.To, between) ||
            ::rename(between.constData(), c.To.constData()) != 0)
            return Undo(failed);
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
    QByteArray Failed;              // a file that could not be set right
};

// What the journal of another folder of the change says: absent, cut off (settled when that folder is
// opened itself), or the same plan as a journal or done mark.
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
Outcome RecoverJournal(const QByteArray &folder, const QByteArray &name, int fd, long long ageSeconds,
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
    if (s.NeedsRenameWhereItMayNot(stands))
        return Outcome::Kept;
    if (!stands && NamesMoved(plan))
        for (const RenamePlan &c : plan.Cards)
            if (s.ReachOf(c.From) == Reach::Full && !Exists(c.From) && Exists(c.To) &&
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

// The lines that tell of a change kept: whose data it concerns, what the program did, and why it waits.
// The user hears of patients, folders and files, never of the program's journals.
QStringList KeptLines(const KeptReport &r)
{
    const auto folder = [](const QByteArray &f) { return FileNameFromBytes(f); };
    QStringList lines{r.Codes.isEmpty() ? LoadText(kCodesUnknown) : Text(kCodesConcerned, r.Codes.join(QStringLiteral(", ")))};
    switch (r.What) {
    case KeptReport::Kind::Unknown:
        lines << LoadText(kUnknownForm);
        break;
    case KeptReport::Kind::NotActed:
        if (!r.NotItsVersion.isEmpty())
            lines << Text(kNotItsVersion, FileNameFromBytes(r.NotItsVersion));
        else
            lines << LoadText(r.Absent.empty() && r.Waiting.empty() ? kNotItsFiles : kChangedNothing);
        break;
    case KeptReport::Kind::Damaged:
        lines << LoadText(kChangedNothing);
        break;
    case KeptReport::Kind::Acted:
        for (const QByteArray &f : r.Acted)
            lines << Text(r.Stands ? kCompletedIn : kUndoneIn, folder(f));
        if (!r.Failed.isEmpty())
            lines << Text(kNotSetRight, FileNameFromBytes(r.Failed));
        break;
    }
    for (const QByteArray &f : r.Absent)
        lines << Text(kFolderAbsent, folder(f));
    for (const QByteArray &f : r.Waiting)
        lines << Text(kRecordDamaged, folder(f));
    for (const QByteArray &f : r.Others)
        lines << Text(kAlsoConcerned, folder(f));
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

} // namespace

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
        file.From = RealFolderPath(FileNameBytes(QFileInfo(file.Found).absoluteFilePath()));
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
    Runner runner(request);
    return runner.Run();
}

bool IsPatientChangeJournalName(const char *name)
{
    const QByteArray n(name);
    return IsJournalName(n) || IsDoneName(n);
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
    QStringList told; // a paragraph for each change
    std::set<QByteArray> ids;
    for (const QByteArray &name : names) {
        const int fd = LockStaleFile(dirFd, name.constData(), ageSeconds);
        if (fd < 0)
            continue;
        KeptReport report;
        const Outcome outcome = RecoverJournal(realFolder, name, fd, ageSeconds, report);
        ::close(fd);
        if (outcome == Outcome::Resolved)
            ++resolved;
        // Once per program run: the folder is scanned often, the journal waits for a later run.
        else if (outcome == Outcome::Kept && FirstReport(Join(realFolder, name))) {
            told << KeptLines(report).join(QLatin1Char('\n'));
            ids.insert(report.Ids.begin(), report.Ids.end());
        }
    }
    ::close(dirFd);
    // One box for every change kept in the folder, a paragraph each; its last line names the files that
    // service needs.
    if (!told.isEmpty())
        DeliverMessage(MessageKind::Message, Text(kInterrupted, folder) + QLatin1Char('\n') +
                                                 told.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") +
                                                 Text(kWhatToDo, folder) + QLatin1Char('\n') +
                                                 ChangeFilesIn(realFolder, ids).join(QStringLiteral(", ")));
    return resolved;
}
