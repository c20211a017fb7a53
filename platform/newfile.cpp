#include "platform/newfile.h"

#include "platform/filecalls.h"
#include "platform/stalefiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The file system has no such call at all (rather than this call failing).
bool CallMissing(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP; }

// The name `target` is another name of the open file fd: a link that was made although the call reported
// EEXIST (NFS retries a link whose reply was lost, and the retry finds the name the first call gave).
bool LinkedAlready(int fd, const QByteArray &target)
{
    const int err = errno; // the link's error stays for the caller
    struct stat mine {};
    const bool linked = ::fstat(fd, &mine) == 0 && mine.st_nlink > 1 && StillNamed(AT_FDCWD, target.constData(), fd);
    errno = err;
    return linked;
}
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
    return SetNewFilePermissionBits(Fd) && WriteAllBytes(Fd, bytes.constData(), bytes.size()) && FileFsync(Fd) == 0;
}

bool CNewFile::Patch(long long offset, const char *data, long long size)
{
    return ::lseek(Fd, off_t(offset), SEEK_SET) == off_t(offset) && WriteAllBytes(Fd, data, size) && FileFsync(Fd) == 0;
}

bool CNewFile::Rewrite(const QByteArray &bytes)
{
    return ::ftruncate(Fd, 0) == 0 && ::lseek(Fd, 0, SEEK_SET) == 0 &&
           WriteAllBytes(Fd, bytes.constData(), bytes.size()) && FileFsync(Fd) == 0;
}

CNewFile::Outcome CNewFile::Publish(const QByteArray &target)
{
    if (FileRenameNoReplace(Temp.constData(), target.constData()) == 0) {
        Done = true;
        return FlushFolderOf(target) ? Outcome::Published : Outcome::Unflushed;
    }
    int err = errno;
    if (err == EEXIST)
        return Outcome::Taken;
    if (!CallMissing(err))
        return Outcome::Failed;
    if (FileLink(Temp.constData(), target.constData()) == 0 || (errno == EEXIST && LinkedAlready(Fd, target))) {
        Done = true;
        ::unlink(Temp.constData());
        return FlushFolderOf(target) ? Outcome::Published : Outcome::Unflushed;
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
    // The claim is told for ours by the temporary file of its very name beside it (a kill before the rename
    // below leaves both): a temporary named for an earlier stamp that was taken takes this one's name first.
    const QByteArray named = SaveTempPattern(target).chopped(6) + Temp.right(6);
    struct stat st {};
    if (named != Temp && ::lstat(named.constData(), &st) != 0 && errno == ENOENT &&
        FileRename(Temp.constData(), named.constData()) == 0)
        Temp = named;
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
    return FlushFolderOf(target) ? Outcome::Published : Outcome::Unflushed;
}
