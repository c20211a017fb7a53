/*
 * Tells kinds of files apart by the spelling of their names alone, and lists the measurement files
 * of one folder. The folder object keeps a single directory stream from construction to
 * destruction. A listing rewinds that stream, gathers the names into one buffer and sorts only
 * their offsets.
 */
#include "measurement/measurementfolder.h"

#include "measurement/patientchange.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

bool IsTdbName(const char *name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && strncasecmp(name + n - 4, ".tdb", 4) == 0;
}

bool IsArchiveFileName(const QByteArray &name)
{
    if (IsTdbName(name.constData()))
        return true;
    const qsizetype n = name.size();
    // "<stem>.<ext>" with no other dot: card, attachment list, protocol, computerized result.
    if (n > 4 && name.indexOf('.') == n - 4) {
        const QByteArray extension = name.right(3).toLower();
        if (extension == "crd" || extension == "prt" || extension == "xml")
            return true;
    }
    if (n > 4 && name.endsWith(".att"))
        return true;
    // Accepts endings such as "_N3.xls", with a digit from 1 to 7; unlike the .tdb test, case
    // matters.
    return n >= 7 && name.endsWith(".xls") && name.at(n - 7) == '_' && name.at(n - 6) == 'N' && name.at(n - 5) >= '1' &&
           name.at(n - 5) <= '7';
}

bool IsNewFileName(const QByteArray &name)
{
    if (IsTdbName(name.constData()))
        return true;
    const qsizetype stem = name.size() - 4;
    if (stem < 1 || !name.endsWith(".xml"))
        return false;
    // The stem must be all digits: "120.xml" passes, "120a.xml" does not.
    for (qsizetype i = 0; i < stem; ++i)
        if (name.at(i) < '0' || name.at(i) > '9')
            return false;
    return true;
}

bool Is3DViewFileName(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    for (const char *extension : {".jpg", ".jpeg", ".bmp", ".avi"})
        if (lower.size() > qsizetype(std::strlen(extension)) && lower.endsWith(extension))
            return true;
    return false;
}

MeasurementFolder::MeasurementFolder(const QByteArray &dir) : Dir(::opendir(dir.constData())) {}

MeasurementFolder::~MeasurementFolder()
{
    if (Dir)
        ::closedir(Dir);
}

// Dir must be open, since it is used here unchecked.
MeasurementFolder::Names MeasurementFolder::List() const
{
    Names names;
    ::rewinddir(Dir);
    while (const dirent *e = ::readdir(Dir)) {
        if (e->d_name[0] == '.' && IsPatientChangeJournalName(e->d_name))
            names.Journals = true;
        if (!IsTdbName(e->d_name) || e->d_type == DT_DIR)
            continue;
        // Links and entries of unknown type need a stat that follows links: a link to a folder is
        // dropped, a broken link stays listed.
        if (e->d_type != DT_REG) {
            struct stat st;
            if (::fstatat(Handle(), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                continue;
        }
        // An offset stays valid when the growing buffer moves; a pointer would not.
        names.Order.push_back(names.Buffer.size());
        names.Buffer.append(e->d_name);
        names.Buffer.push_back('\0');
    }
    // Sorted by their first eight bytes as one number, then by the whole names: the same order as strcmp.
    const char *base = names.Buffer.data();
    struct Sorted {
        uint64_t Head;
        size_t Offset;
    };
    std::vector<Sorted> sorted;
    sorted.reserve(names.Order.size());
    for (size_t offset : names.Order) {
        uint64_t head = 0;
        const char *name = base + offset;
        // The first byte lands highest and a short name is padded with zeros, so "12.tdb" gives
        // 0x31322E7464620000. Once the terminator is met, nothing behind it counts.
        for (int i = 0, end = 0; i < 8; ++i) {
            end = end || name[i] == 0;
            head = head << 8 | (end ? 0u : uint8_t(name[i]));
        }
        sorted.push_back({head, offset});
    }
    std::sort(sorted.begin(), sorted.end(), [base](const Sorted &a, const Sorted &b) {
        // Names such as "1234567890.tdb" and "1234567891.tdb" share a head, so strcmp decides.
        return a.Head != b.Head ? a.Head < b.Head : std::strcmp(base + a.Offset, base + b.Offset) < 0;
    });
    for (size_t i = 0; i < sorted.size(); ++i)
        names.Order[i] = sorted[i].Offset;
    return names;
}
