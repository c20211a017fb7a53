#include "measurement/codefilename.h"

#include "platform/regularfile.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <dirent.h>

QString PatientCodeFileStem(const QString &code)
{
    QString stem = CutAtDot(code);
    for (QChar &ch : stem) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch.unicode() == 0)
            ch = QLatin1Char('_');
    }
    return stem;
}

bool CodeStemChanged(const QString &opened, const QString &now)
{
    const QString stem = PatientCodeFileStem(now);
    return !stem.isEmpty() && stem != PatientCodeFileStem(opened);
}

namespace {
// The lookup's rule for a name that is exactly the one asked for: whatever has it is the patient's file
// when it is there, a link only when it leads somewhere. type: the entry's type in a listing of its folder
// (DT_UNKNOWN when there is none, or the listing does not tell): the file system is asked only when the
// type leaves it open.
bool ExactNameFound(const QString &path, unsigned char type = DT_UNKNOWN)
{
    return (type != DT_LNK && type != DT_UNKNOWN) || QFileInfo::exists(path);
}
} // namespace

QString PatientCodeFilePath(const QString &folder, const QString &code, const QString &extension)
{
    const QString stem = PatientCodeFileStem(code);
    if (stem.isEmpty())
        return QString();
    // The exact name without a listing of the folder; only a name in another letter case needs one.
    const QString exact = QDir(folder).filePath(stem + extension);
    if (ExactNameFound(exact))
        return exact;
    return TPatientFileLookup().CodeFilePath(folder, code, extension);
}

QString PatientFilePath(const QString &folder, const QString &code, const QString &extension)
{
    const QString path = PatientCodeFilePath(folder, code, extension);
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

const TPatientFileLookup::TListing &TPatientFileLookup::ListingOf(const QString &folder)
{
    const auto known = FFolders.constFind(folder);
    if (known != FFolders.cend())
        return *known;
    TListing listing;
    if (DIR *dir = ::opendir(folder.isEmpty() ? "." : FileNameBytes(folder).constData())) {
        while (const dirent *e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            const QString name = FileNameFromBytes(QByteArray(e->d_name));
            listing.ByFoldedName[name.toCaseFolded()].append({name, e->d_type});
        }
        ::closedir(dir);
    }
    return *FFolders.insert(folder, std::move(listing));
}

QString TPatientFileLookup::Find(const QString &folder, const QString &name, const TEntry **entry)
{
    *entry = nullptr;
    const TListing &listing = ListingOf(folder);
    const auto found = listing.ByFoldedName.constFind(name.toCaseFolded());
    if (found == listing.ByFoldedName.cend())
        return QString();
    const QDir dir(folder);
    for (const TEntry &e : *found)
        if (e.Name == name && ExactNameFound(dir.filePath(e.Name), e.Type)) {
            *entry = &e;
            return e.Name;
        }
    // Else the first name in another letter case that is no folder. The names are compared one by one:
    // the code never acts as a wildcard pattern.
    for (const TEntry &e : *found) {
        if (e.Type == DT_DIR || e.Name.compare(name, Qt::CaseInsensitive) != 0 || (*entry && (*entry)->Name < e.Name))
            continue;
        if ((e.Type == DT_LNK || e.Type == DT_UNKNOWN) && QFileInfo(dir.filePath(e.Name)).isDir())
            continue;
        *entry = &e;
    }
    return *entry ? (*entry)->Name : QString();
}

QString TPatientFileLookup::CodeFilePath(const QString &folder, const QString &code, const QString &extension)
{
    const QString stem = PatientCodeFileStem(code);
    if (stem.isEmpty())
        return QString();
    const TEntry *entry = nullptr;
    const QString found = Find(folder, stem + extension, &entry);
    return QDir(folder).filePath(found.isEmpty() ? stem + extension : found);
}

QString TPatientFileLookup::ExistingFile(const QString &folder, const QString &code, const QString &extension)
{
    const QString stem = PatientCodeFileStem(code);
    if (stem.isEmpty())
        return QString();
    const TEntry *entry = nullptr;
    const QString found = Find(folder, stem + extension, &entry);
    if (found.isEmpty())
        return QString(); // not in the listing: no file, and no system call to tell it
    const QString path = QDir(folder).filePath(found);
    return entry->Type == DT_REG || QFileInfo(path).isFile() ? path : QString();
}

QString SafeFolderName(const QString &name, const QString &code)
{
    QString safe = name;
    for (QChar &c : safe)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = PatientCodeFileStem(code);
    return safe;
}

QString DriveDestination(const QString &root, const QString &folder)
{
    QString r = root;
    if (!r.endsWith(QLatin1Char('/')))
        r += QLatin1Char('/');
    return r + folder;
}
