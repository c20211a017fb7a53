#pragma once
// Another program holding a file's lock: a child process that opens the file, takes a whole-file write lock
// and keeps it until it is killed (the object's end kills it), as a program in the middle of its save would.
// The lock is of either kind a program meets: an open file's lock (F_OFD_SETLK: another program of this
// machine, this program's own kind) or a process's record lock (F_SETLK: what a file server holds on the
// file for its network client, nfsd and lockd, smbd). A file it may not write gets the read lock. And a
// save's bound on that wait, shortened for a test.
#include "platform/regularfile.h"

#include <QByteArray>

#include <chrono>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

enum class THeldLock {
    OpenFile, // F_OFD_SETLK: another program on the same machine
    Record,   // F_SETLK: a file server for its client
};

// The lock of the given kind on the whole file open at fd, taken in a child after fork (only calls that are
// safe there): true when taken.
inline bool TakeHeldLock(int fd, THeldLock kind)
{
    if (fd < 0)
        return false;
    const int mode = ::fcntl(fd, F_GETFL);
    struct flock lock {};
    lock.l_type = (mode & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    return mode >= 0 && ::fcntl(fd, kind == THeldLock::Record ? F_SETLKW : F_OFD_SETLKW, &lock) == 0;
}

// The file opened as the other program opens it: for writing where it may, else for reading.
inline int OpenToHold(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 ? fd : ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

inline const char *HeldLockName(THeldLock kind) { return kind == THeldLock::Record ? "record lock" : "open file lock"; }

class TLockHolder {
public:
    explicit TLockHolder(const QByteArray &path, THeldLock kind = THeldLock::OpenFile)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe after fork in a program with threads.
            const int fd = OpenToHold(path.constData());
            const char ok = TakeHeldLock(fd, kind) ? 'y' : 'n';
            (void)::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 'n';
        if (pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y')
            Pid = pid;
        else if (pid > 0)
            Reap(pid);
        ::close(ready[0]);
    }
    ~TLockHolder() { Release(); }
    TLockHolder(const TLockHolder &) = delete;
    TLockHolder &operator=(const TLockHolder &) = delete;

    // The child holds the lock (false: it could not be started or could not lock).
    bool Holding() const { return Pid > 0; }
    pid_t Process() const { return Pid; }
    // Ends the child: the lock is free.
    void Release()
    {
        if (Pid > 0)
            Reap(Pid);
        Pid = -1;
    }

private:
    static void Reap(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t Pid = -1;
};

// The bound of a save's lock wait (CFileReplaceLock::SaveLockWait) for the life of the object.
class TSaveLockWait {
public:
    explicit TSaveLockWait(std::chrono::milliseconds bound) : Previous(CFileReplaceLock::SetSaveLockWait(bound)) {}
    ~TSaveLockWait() { CFileReplaceLock::SetSaveLockWait(Previous); }
    TSaveLockWait(const TSaveLockWait &) = delete;
    TSaveLockWait &operator=(const TSaveLockWait &) = delete;

private:
    std::chrono::milliseconds Previous;
};
