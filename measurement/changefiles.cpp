/*
 * Small POSIX-level helpers on raw byte paths, with a reader for measurement headers and a writer
 * for new files. Reading goes through one bounded head read, and the header's magic is checked
 * before its key and stamp are used. Writing creates the file exclusively, then writes, flushes
 * and closes it, removing it again if a step after creation fails. The shared seam is consulted
 * during writing and can stop it midway, leaving the partial file in place.
 */
#include "measurement/changefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "measurement/izmerdata.h"
#include "measurement/measurementfile.h"
#include "measurement/patientslist.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "platform/filecopy.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

namespace patientchange {

namespace {

// A new file is written in parts of this size.
constexpr qint64 kWritePart = 64 << 10;

} // namespace

PatientChangeSeam &Seam()
{
    static PatientChangeSeam seam;
    return seam;
}

QString Text(int id, const QString &arg) { return FormatNumberedText(LoadText(id), {arg}); }

QString TextWithReason(int id, const QString &arg, int err)
{
    return err == 0 ? Text(id, arg) : Text(id, arg) + QLatin1Char('\n') + SystemErrorReason(err);
}

// For a bare name lastIndexOf gives -1, so mid(0) returns the whole name.
QByteArray NameOf(const QByteArray &path) { return path.mid(path.lastIndexOf('/') + 1); }

QByteArray Join(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool Exists(const QByteArray &path)
{
    // Any lstat failure reads as absent, a folder that may not be searched included.
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

bool Unlink(const QByteArray &path) { return ::unlink(path.constData()) == 0 || errno == ENOENT; }

QByteArray ListedSpelling(const QByteArray &path)
{
    QByteArray listed;
    int others = 0;
    if (DIR *dir = ::opendir(FolderOf(path).constData())) {
        const QByteArray name = NameOf(path);
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            // An exact match wins at once, even if other spellings were counted before it.
            if (entry == name) {
                ::closedir(dir);
                return path;
            }
            if (entry.compare(name, Qt::CaseInsensitive) == 0) {
                listed = Join(FolderOf(path), entry);
                ++others;
            }
        }
        ::closedir(dir);
    }
    // With "AB.crd" and "Ab.crd" both listed, "ab.crd" counts two and yields empty, since neither
    // can be preferred.
    return others == 1 ? listed : QByteArray();
}

namespace {

// A regular file at path (a link only where allowed, then its target), opened without waiting (a FIFO),
// and its first bytes.
bool ReadHead(const QByteArray &path, bool mayBeLink, QByteArray &head, qint64 size)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (mayBeLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    struct stat st {};
    // The type is checked on the open descriptor, so it holds for the very file that is read next.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // A file shorter than size still succeeds with a shorter head, so callers must check its
        // length.
        head.resize(qsizetype(std::min<qint64>(size, st.st_size)));
        ok = ReadFileAt(fd, 0, head.data(), head.size()) == head.size();
    }
    ::close(fd);
    return ok;
}

} // namespace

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

bool MeasurementStamp(const QByteArray &path, bool mayBeLink, uint32_t &stamp)
{
    QString code;
    return MeasurementIdentity(path, mayBeLink, code, stamp);
}

namespace {

// The seam inside the writing of a new file (after it is made, after each part): no step of its own.
bool StopsInsideWrite(const char *what)
{
    return Seam() && Seam()(-1, what) == PatientChangeStep::Stop;
}

} // namespace

Written WriteNewFile(const QByteArray &path, const QByteArray &bytes, mode_t mode)
{
    int fd;
    do
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    // An entry already at path ends here with EEXIST, before the unlink below could touch it.
    if (fd < 0)
        return Written::No;
    bool ok = true;
    if (StopsInsideWrite("new file made")) {
        ::close(fd);
        return Written::Stopped;
    }
    (void)::fchmod(fd, mode & 07777);
    // For 150000 bytes the parts are 65536, 65536 and 18928; the seam is asked after the first two
    // only. Empty bytes skip the loop but are still flushed.
    for (qint64 done = 0; ok && done < bytes.size(); done += kWritePart) {
        ok = WriteAllBytes(fd, bytes.constData() + done, std::min(kWritePart, bytes.size() - done));
        if (ok && done + kWritePart < bytes.size() && StopsInsideWrite("new file part written")) {
            ::close(fd);
            return Written::Stopped;
        }
    }
    // Saved now because the close and unlink below may overwrite errno.
    int err = ok ? 0 : errno;
    if (ok && FileFsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    // A write error may surface only at close, so it counts as a failure, but an earlier error
    // keeps its own number.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(path.constData());
        errno = err;
    }
    return ok ? Written::Yes : Written::No;
}

} // namespace patientchange
