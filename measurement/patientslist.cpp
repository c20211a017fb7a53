#include "measurement/patientslist.h"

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

#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"

namespace {

constexpr int kNoBaseFolder = 134;
constexpr int kOpeningError = 158;
constexpr int kDataMismatch = 2638;

std::mutex g_flagsMutex;
std::function<unsigned()> g_flagsReader;

void ShowText(int id, const QString &arg)
{
    QString text = LoadText(id);
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, arg);
    DeliverMessage(MessageKind::Message, text);
}

bool IsTdbName(const char *name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && strncasecmp(name + n - 4, ".tdb", 4) == 0;
}

// The names of the non-folder entries of dir that match "*.tdb" (any case), in byte order of the names.
// Returns false when dir is no readable folder.
bool ListMeasurementFiles(const QByteArray &dir, std::vector<QByteArray> &names)
{
    DIR *d = ::opendir(dir.constData());
    if (!d)
        return false;
    while (const dirent *e = ::readdir(d)) {
        if (!IsTdbName(e->d_name))
            continue;
        if (e->d_type == DT_DIR)
            continue;
        if (e->d_type != DT_REG) {
            // Links and file systems without entry types: only a folder is left out; a broken link counts
            // as a file that cannot be opened.
            struct stat st;
            const QByteArray full = dir + '/' + e->d_name;
            if (::stat(full.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

bool SamePatient(const PATIENT_KEY &a, const PATIENT_KEY &b)
{
    return FieldText(a.PatientName) == FieldText(b.PatientName) &&
           FieldText(a.PatientCode) == FieldText(b.PatientCode) && a.BirthDay.Get() == b.BirthDay.Get() &&
           a.BirthMonth == b.BirthMonth && a.BirthYear.Get() == b.BirthYear.Get();
}

QString LookupKey(const QString &code) { return code.toCaseFolded(); }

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

bool ReadPatientKey(const QString &path, PATIENT_KEY &key)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ShowText(kOpeningError, path);
        return false;
    }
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

void TPatientsList::ClearAll()
{
    Codes.clear();
    Paths.clear();
    Keys.clear();
    Lookup.clear();
    SelectedIndex = -1;
}

int TPatientsList::IndexOf(const QString &code) const { return Lookup.value(LookupKey(code), -1); }

void TPatientsList::ScanFolder(const QString &folder, unsigned startFlags)
{
    Folder = folder;
    const QByteArray dir = QFile::encodeName(folder);
    std::vector<QByteArray> names;
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || !ListMeasurementFiles(dir, names)) {
        if (!(startFlags & kStartFlagPatientsBaseMissing))
            ShowText(kNoBaseFolder, folder);
        return;
    }
    ClearAll();
    FileCount = 0;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    PATIENT_KEY key;
    for (const QByteArray &name : names) {
        ++FileCount;
        const QString path = prefix + QFile::decodeName(name);
        if (!ReadPatientKey(path, key))
            continue;
        const QString code = PatientKeyCode(key);
        const auto found = Lookup.constFind(LookupKey(code));
        if (found == Lookup.constEnd()) {
            Lookup.insert(LookupKey(code), int(Codes.size()));
            Codes.append(code);
            Paths.push_back(QStringList{path});
            Keys.push_back(key);
            continue;
        }
        const int i = found.value();
        if (!SamePatient(key, Keys[size_t(i)]))
            ShowText(kDataMismatch, code);
        Paths[size_t(i)].append(path);
    }
}

int ComparePatientCodes(const QString &a, const QString &b)
{
    double x = 0, y = 0;
    if (!CodeNumber(a, x) || !CodeNumber(b, y))
        x = y = 0;
    return x == y ? 0 : (x > y ? 1 : -1);
}

int ComparePatientCodes(const QStringList &list, int i, int j) { return ComparePatientCodes(list.at(i), list.at(j)); }
