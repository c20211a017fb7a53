#include "measurement/changefiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    int err = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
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
