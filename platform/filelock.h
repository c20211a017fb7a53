#pragma once
// The one kind of lock the program takes and tests on every file it locks: a whole-file record lock of the
// open file description (F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK). Such a lock belongs to the open file, as a
// lock of flock does (two opens of one file in one program exclude each other; closing the descriptor lets it
// go), and it is a record lock: it conflicts with the classic POSIX record locks (fcntl F_SETLK) that a file
// server places on a file for its clients (nfsd and lockd, smbd), and a network file system's client carries
// it to the server. flock is never used: it sees none of those.
//
// A descriptor open for writing takes the write lock; one open only for reading takes the read lock, the
// kind that works on it, which still excludes every writer (another program's write lock waits for it) but
// not another reader: a save always takes the write lock (CFileReplaceLock), never a read lock.
// Whether a lock of any kind, ours or a server's, lies on a file is told by LockedElsewhere.
#include <cerrno>

// Locks the whole file open at fd: a write lock when fd is open for writing, else a read lock. wait: blocks
// until granted; else tries once. 0 when locked, else the error: IsLockHeldError(err) when another holder
// keeps a lock that conflicts, any other error when the file system refuses locks (ENOLCK, EINVAL,
// EOPNOTSUPP) or the descriptor is bad. An interrupted wait is resumed.
int LockWholeFile(int fd, bool wait);
// Lets the lock taken on fd go (closing the descriptor does too).
void UnlockWholeFile(int fd);
// Whether another open file or another process holds a lock of any kind (read or write, record lock of a
// process or of an open file) on the file open at fd; a lock fd itself holds is not counted. 1: held, 0:
// free, -1: cannot be told (errno).
int LockedElsewhere(int fd);
// The error of a lock held by another (EAGAIN, EACCES: what fcntl gives for a conflict).
inline bool IsLockHeldError(int err) { return err == EAGAIN || err == EACCES || err == EWOULDBLOCK; }

// A test seam: called with the descriptor just before every LockWholeFile takes its lock (empty: none).
// A test lets another program act in that instant.
using TBeforeLockHook = void (*)(int fd);
TBeforeLockHook SetBeforeLockHook(TBeforeLockHook hook);
