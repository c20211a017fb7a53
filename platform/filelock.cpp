#include "platform/filelock.h"

#include <atomic>
#include <fcntl.h>

namespace {

std::atomic<TBeforeLockHook> g_beforeLock{nullptr};

struct flock WholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however the file grows
    lock.l_pid = 0; // an open file's lock names no process
    return lock;
}

} // namespace

int LockWholeFile(int fd, bool wait)
{
    if (const TBeforeLockHook hook = g_beforeLock.load())
        hook(fd);
    // The write lock first: one call for a descriptor open for writing, as every save's is. The kernel
    // refuses it to one open only for reading (EBADF, before it looks at any other lock), which then takes
    // the read lock; a descriptor that is not open at all fails both ways with EBADF.
    struct flock lock = WholeFile(F_WRLCK);
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return 0;
        if (errno == EBADF && lock.l_type == F_WRLCK) {
            lock = WholeFile(F_RDLCK);
            continue;
        }
        if (errno != EINTR)
            return errno;
    }
}

void UnlockWholeFile(int fd)
{
    struct flock lock = WholeFile(F_UNLCK);
    (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

int LockedElsewhere(int fd)
{
    // A write lock would conflict with any lock another holds: the kernel names the first one, or none.
    struct flock probe = WholeFile(F_WRLCK);
    int got;
    do
        got = ::fcntl(fd, F_OFD_GETLK, &probe);
    while (got != 0 && errno == EINTR);
    if (got != 0)
        return -1;
    return probe.l_type == F_UNLCK ? 0 : 1;
}

TBeforeLockHook SetBeforeLockHook(TBeforeLockHook hook) { return g_beforeLock.exchange(hook); }
