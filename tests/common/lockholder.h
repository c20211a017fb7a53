#pragma once
// Another program holding a file's lock: a child process that opens the file, takes its flock and keeps it
// until it is killed (the object's end kills it), as a program in the middle of its save would. And a save's
// bound on that wait, shortened for a test.
#include "platform/regularfile.h"

#include <QByteArray>

#include <chrono>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

class TLockHolder {
public:
    explicit TLockHolder(const QByteArray &path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe after fork in a program with threads.
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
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
