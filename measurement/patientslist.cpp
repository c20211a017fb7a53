#include "measurement/patientslist.h"

#include "platform/stalefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "measurement/measurementfolder.h"
#include "measurement/patientchange.h"
#include "platform/codepage.h"
#include "platform/regularfile.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

namespace {

constexpr int kNoBaseFolder = 134;
constexpr int kOpeningError = 158;
constexpr int kDataMismatch = 2638;

std::mutex g_flagsMutex;
std::function<unsigned()> g_flagsReader;

thread_local TScanProgress *g_scanProgress = nullptr;

// Shows a numbered text formatted with one argument, as the file functions raise it.
void ShowText(int id, const QString &arg)
{
    try {
        RaiseOSErrorText(id, arg);
    } catch (const EOSError &e) {
        DeliverMessage(MessageKind::Message, e.Text);
    }
}

bool SameText(const char *a, const char *b, size_t size)
{
    const size_t n = ::strnlen(a, size);
    return n == ::strnlen(b, size) && std::memcmp(a, b, n) == 0;
}

// Reads the key of the file name inside the folder dirFd (AT_FDCWD: name is a path).
bool ReadPatientKeyAt(int dirFd, const char *name, const QString &path, PATIENT_KEY &key)
{
    if (ReadPatientKeyQuietly(dirFd, name, key))
        return true;
    ShowText(kOpeningError, path);
    return false;
}

uint64_t Mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// One file's part of a folder's signature: its name and, when it names a regular file (st non-null),
// that file's identity, size and times. The parts are added up, so the order of the listing counts not.
uint64_t EntrySignature(const char *name, const struct stat *st)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char *c = name; *c; ++c)
        h = (h ^ uint8_t(*c)) * 0x100000001b3ull;
    h = Mix(h);
    if (st) {
        for (const uint64_t v : {uint64_t(st->st_dev), uint64_t(st->st_ino), uint64_t(st->st_size),
                                 uint64_t(st->st_mtim.tv_sec), uint64_t(st->st_mtim.tv_nsec),
                                 uint64_t(st->st_ctim.tv_sec), uint64_t(st->st_ctim.tv_nsec)})
            h = Mix(h ^ v);
    }
    return h;
}

// The stat of the regular file a name of the folder names (links followed); false for anything else.
bool RegularFileStat(int dirFd, const char *name, struct stat &st)
{
    return ::fstatat(dirFd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool SamePatient(const PATIENT_KEY &a, const PATIENT_KEY &b)
{
    return SameText(a.PatientName, b.PatientName, sizeof a.PatientName) &&
           SameText(a.PatientCode, b.PatientCode, sizeof a.PatientCode) && a.BirthDay.Get() == b.BirthDay.Get() &&
           a.BirthMonth == b.BirthMonth && a.BirthYear.Get() == b.BirthYear.Get();
}

// The lookup key of a code: its case-folded text in UTF-8.
std::string LookupKey(const QString &code)
{
    const QByteArray folded = code.toCaseFolded().toUtf8();
    return std::string(folded.constData(), size_t(folded.size()));
}

// The same key straight from a key's code bytes: ASCII codes (the usual case) need no conversion.
void LookupKey(const PATIENT_KEY &key, std::string &out)
{
    const size_t n = ::strnlen(key.PatientCode, sizeof key.PatientCode);
    out.assign(key.PatientCode, n);
    for (char &c : out) {
        if (uchar(c) >= 0x80) {
            out = LookupKey(PatientKeyCode(key));
            return;
        }
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
}

// A code read as a number: other characters than digits and '.' count as '0'; '.' is the decimal point.
bool CodeNumber(const QString &code, double &value)
{
    std::string text;
    text.reserve(size_t(code.size()));
    for (QChar ch : code)
        text.push_back((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('.') ? char(ch.unicode()) : '0');
    if (text.empty())
        return false;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return ec == std::errc() && ptr == end;
}

} // namespace

void SetStartFlagsReader(std::function<unsigned()> reader)
{
    std::lock_guard lock(g_flagsMutex);
    g_flagsReader = std::move(reader);
}

unsigned CurrentStartFlags()
{
    std::function<unsigned()> reader;
    {
        std::lock_guard lock(g_flagsMutex);
        reader = g_flagsReader;
    }
    return reader ? reader() : 0u;
}

QString PatientKeyCode(const PATIENT_KEY &key)
{
    const QByteArray bytes = FieldText(key.PatientCode);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    return ascii ? QString::fromLatin1(bytes) : cp936::ToUnicode(bytes);
}

bool ReadPatientKeyQuietly(int dirFd, const char *name, PATIENT_KEY &key, struct stat *seen)
{
    // Only a regular file is read: a FIFO named like a measurement would block the scan for good.
    RegularFileStatus status;
    const int fd = OpenRegularFileDescriptor(dirFd, name, status, seen);
    if (fd < 0)
        return false;
    IZMER_HEADER header;
    std::memset(static_cast<void *>(&header), 0, sizeof header);
    auto *to = reinterpret_cast<char *>(&header);
    size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, to + got, sizeof header - got);
        if (n > 0)
            got += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // end of a short file (or a read error): the rest of the key stays zero
    }
    ::close(fd);
    key.FromHeader(header);
    return true;
}

bool ReadPatientKey(const QString &path, PATIENT_KEY &key)
{
    return ReadPatientKeyAt(AT_FDCWD, FileNameBytes(path).constData(), path, key);
}

void TPatientsList::ClearAll()
{
    Codes.clear();
    Paths.clear();
    Keys.clear();
    Stamps.clear();
    Lookup.clear();
    SelectedIndex = -1;
}

int TPatientsList::IndexOf(const QString &code) const
{
    const auto found = Lookup.find(LookupKey(code));
    return found == Lookup.end() ? -1 : found->second;
}

std::optional<unsigned long long> MeasurementFolderSignature(const QString &folder, bool *journals)
{
    const MeasurementFolder dir(FileNameBytes(folder));
    if (folder.isEmpty() || !dir.IsOpen())
        return std::nullopt;
    const MeasurementFolder::Names names = dir.List();
    if (journals)
        *journals = names.Journals;
    uint64_t signature = names.size();
    struct stat st;
    for (size_t n = 0; n < names.size(); ++n) {
        const char *name = names.At(n);
        signature += EntrySignature(name, RegularFileStat(dir.Handle(), name, st) ? &st : nullptr);
    }
    return signature;
}

bool TPatientsList::UpToDate(const QString &folder) const
{
    if (folder != Folder)
        return false;
    bool journals = false;
    const std::optional<unsigned long long> now = MeasurementFolderSignature(folder, &journals);
    if (!now) {
        // Nothing can be listed there: only a number of files that differs is a change.
        QDir dir(folder);
        if (folder.isEmpty() || !dir.exists())
            return FileCount == 0;
        dir.setNameFilters({QStringLiteral("*.tdb")});
        dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
        return int(dir.entryList().size()) == FileCount;
    }
    // An unfinished change of patient data is completed or undone by the next scan.
    return SignatureValid && !journals && *now == Signature;
}

TScanProgress::TScanProgress(Step step) : FStep(std::move(step)), FOuter(g_scanProgress) { g_scanProgress = this; }

TScanProgress::~TScanProgress() { g_scanProgress = FOuter; }

const TScanProgress::Step *TScanProgress::Current()
{
    return g_scanProgress && g_scanProgress->FStep ? &g_scanProgress->FStep : nullptr;
}

void TPatientsList::ScanFolder(const QString &folder, unsigned startFlags)
{
    Folder = folder;
    SignatureValid = false;
    const MeasurementFolder dir(FileNameBytes(folder));
    if (folder.isEmpty() || !dir.IsOpen()) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // The folder is there but cannot be read: no measurement can be listed from it.
            ClearAll();
            FileCount = 0;
            return;
        }
        if (!(startFlags & kStartFlagPatientsBaseMissing))
            ShowText(kNoBaseFolder, folder);
        return;
    }
    // Temporary files of saves killed half-way, abandoned long enough, go (never one a save still holds,
    // never a name without our temporary mark: a person's own hidden files, ".x.tdb.backup" too, stay).
    // First the empty claim a new measurement's or result file's save killed on FAT left under its name,
    // told by its temporary beside it (a person's empty "123.tdb" or "126.xml" has none and stays); the
    // temporary of a claim not yet abandoned stays with it.
    RemoveStaleClaims(folder, IsNewFileName);
    RemoveStaleSaveTemps(folder, IsArchiveFileName, kStaleFileAgeSeconds, IsNewFileName);
    RemoveStaleSaveTemps(QDir(folder).filePath(QLatin1String(k3DViewFolder)), Is3DViewFileName);
    MeasurementFolder::Names names = dir.List();
    // A change of patient data that was cut off is completed or undone first, so that the list sees
    // every file of a patient with one identity.
    if (names.Journals && RecoverPatientChanges(folder) > 0)
        names = dir.List();
    ClearAll();
    FileCount = 0;
    // Every path is the folder's prefix and a name: built in one reused buffer, decoded once. A name that
    // is not UTF-8 (copied from Windows) keeps its bytes, so the listed path opens.
    QByteArray pathBytes = FileNameBytes(folder);
    if (!pathBytes.endsWith('/'))
        pathBytes.append('/');
    const qsizetype prefixSize = pathBytes.size();
    PATIENT_KEY key;
    std::string lookup;
    // The signature of the files as they were read, so that a later look sees whether they changed since.
    uint64_t signature = names.size();
    struct stat st;
    const TScanProgress::Step *progress = TScanProgress::Current();
    const qsizetype total = qsizetype(names.Order.size());
    for (size_t n = 0; n < names.Order.size(); ++n) {
        const char *name = names.At(n);
        ++FileCount;
        if (progress && n % 16 == 0)
            (*progress)(qsizetype(n), total);
        pathBytes.truncate(prefixSize);
        pathBytes.append(name);
        const bool read = ReadPatientKeyQuietly(dir.Handle(), name, key, &st);
        signature += EntrySignature(name, read || RegularFileStat(dir.Handle(), name, st) ? &st : nullptr);
        if (!read) {
            ShowText(kOpeningError, FileNameFromBytes(pathBytes));
            continue;
        }
        const QString path = FileNameFromBytes(pathBytes);
        LookupKey(key, lookup);
        const auto found = Lookup.find(lookup);
        if (found == Lookup.end()) {
            Lookup.emplace(lookup, int(Codes.size()));
            Codes.append(PatientKeyCode(key));
            Paths.push_back(QStringList{path});
            Keys.push_back(key);
            Stamps.push_back({key.MeasurementStamp.Get()});
            continue;
        }
        const int i = found->second;
        if (!SamePatient(key, Keys[size_t(i)]))
            ShowText(kDataMismatch, PatientKeyCode(key));
        Paths[size_t(i)].append(path);
        Stamps[size_t(i)].push_back(key.MeasurementStamp.Get());
    }
    Signature = signature;
    SignatureValid = true;
    if (progress)
        (*progress)(total, total);
}

int ComparePatientCodes(const QString &a, const QString &b)
{
    double x = 0, y = 0;
    if (!CodeNumber(a, x) || !CodeNumber(b, y))
        x = y = 0;
    return x == y ? 0 : (x > y ? 1 : -1);
}

int ComparePatientCodes(const QStringList &list, int i, int j) { return ComparePatientCodes(list.at(i), list.at(j)); }

bool NormBaseIsEmpty(const QString &folder)
{
    if (folder.isEmpty())
        return true;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.fileName().endsWith(QLatin1String(".tdb"), Qt::CaseInsensitive) && info.isFile())
            return false;
    }
    return true;
}
