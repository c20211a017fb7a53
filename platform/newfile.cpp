#include "platform/newfile.h"

#include "platform/filecalls.h"
#include "platform/stalefiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The file system has no such call at all (rather than this call failing).
bool CallMissing(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }
} // namespace

CNewFile::~CNewFile()
{
    if (!Done && !Temp.isEmpty() && Fd >= 0)
        ::unlink(Temp.constData());
    if (Fd >= 0)
        ::close(Fd); // lets its lock go
}

bool CNewFile::Write(const QByteArray &target, const QByteArray &bytes)
{
    Temp = SaveTempPattern(target);
    Fd = CreateLockedFile(Temp);
    if (Fd < 0)
        return false;
    return SetNewFilePermissionBits(Fd) && WriteAllBytes(Fd, bytes.constData(), bytes.size()) && ::fsync(Fd) == 0;
}

bool CNewFile::Patch(long long offset, const char *data, long long size)
{
    return ::lseek(Fd, off_t(offset), SEEK_SET) == off_t(offset) && WriteAllBytes(Fd, data, size) && ::fsync(Fd) == 0;
}

CNewFile::Outcome CNewFile::Publish(const QByteArray &target)
{
    if (FileRenameNoReplace(Temp.constData(), target.constData()) == 0) {
        Done = true;
        return Outcome::Published;
    }
    int err = errno;
    if (err == EEXIST)
        return Outcome::Taken;
    if (!CallMissing(err))
        return Outcome::Failed;
    if (FileLink(Temp.constData(), target.constData()) == 0) {
        Done = true;
        ::unlink(Temp.constData());
        return Outcome::Published;
    }
    err = errno;
    if (err == EEXIST)
        return Outcome::Taken;
    if (!FileSystemLacksIt(err) && err != EMLINK) {
        errno = err;
        return Outcome::Failed;
    }
    const int claim = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (claim < 0)
        return errno == EEXIST ? Outcome::Taken : Outcome::Failed;
    CWriterLock lock(claim);
    const bool renamed = FileRename(Temp.constData(), target.constData()) == 0;
    err = errno;
    if (!renamed)
        ::unlink(target.constData()); // the empty claim, still ours under its lock
    lock.Release();
    ::close(claim);
    if (!renamed) {
        errno = err;
        return Outcome::Failed;
    }
    Done = true;
    return Outcome::Published;
}
