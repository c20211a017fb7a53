#pragma once
// Files that come from outside (archives, the settings file, the language module): opened for reading
// only when they are regular files, never blocking on a FIFO or a device. Their names are kept as the file
// system's own bytes (platform/filenames.h, included here for every reader of such names).
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

#include "platform/filenames.h"

class QFile;
struct stat;

// Busy comes only from a lock wait with a bound (CFileReplaceLock): another holder kept the lock.
enum class RegularFileStatus { Opened, Missing, NotRegular, Failed, Busy };

// Opens the file (relative to the folder handle dirFd, or AT_FDCWD) for reading when it is a regular
// file, following links; never waits for a FIFO's writer or a device. Returns the descriptor (close it)
// or -1 with the reason in status; seen (when given) takes the opened file's stat.
int OpenRegularFileDescriptor(int dirFd, const char *name, RegularFileStatus &status, struct stat *seen = nullptr);
// Reads up to size bytes at offset of an open descriptor (interrupted reads resumed); returns how many bytes
// were read, fewer only at the end of the file or on an error.
long long ReadFileAt(int fd, long long offset, void *to, long long size);
// Reads a whole open file of at most limit bytes into out; false when it is larger or cannot be read whole.
bool ReadWholeFile(int fd, QByteArray &out, long long limit);
// The same into a QFile (read-only, the QFile closes the descriptor).
RegularFileStatus OpenRegularFile(QFile &file, const QString &path);

// The path a save should replace: a symbolic link is followed to its final target (a relative target
// is taken from the link's folder), so that saving replaces the target and keeps the link. Any other
// path is returned as it is.
QByteArray ReplacementTarget(const QByteArray &path);

// A save's temporary file beside its target: named by SaveTempPattern (the mark by which a later clean-up
// knows a killed save's leftover, RemoveStaleSaveTemps), locked while it lives, and renamed over the target
// only once written whole and flushed. Removed when it goes unpublished (a failure, an exception).
class CSaveTemp {
public:
    CSaveTemp() = default;
    ~CSaveTemp();
    CSaveTemp(const CSaveTemp &) = delete;
    CSaveTemp &operator=(const CSaveTemp &) = delete;

    // Makes the temporary beside path. False with errno set: an existing regular file at path this user may
    // not write is never replaced (errno from access: EACCES, EROFS), though the rename would need only its
    // folder; or the temporary could not be made (nothing is left behind).
    bool Create(const QByteArray &path);
    // The temporary, open for reading and writing (-1 before Create succeeded), and its name.
    int Handle() const { return Fd; }
    const QByteArray &Name() const { return Temp; }
    // Gives the written temporary the permission bits of the file it replaces (or those the umask allows),
    // flushes it, renames it over the target and flushes the target's folder. False with errno set when a
    // step fails: the temporary is gone and the target as it was, except with named set (the new version has
    // its name; only the folder's flush failed: it may not keep it through a power cut).
    bool Publish(bool *named = nullptr);

private:
    QByteArray Target, Temp;
    int Fd = -1;
    bool Replaces = false;
    mode_t OldMode = 0;
};

// Writes the whole new contents into the open temporary file fd (from its start); false with errno set when
// it could not.
using TFileWriter = std::function<bool(int fd)>;

// Replaces the file's contents through a CSaveTemp: what write puts in the temporary becomes the file once
// flushed and renamed; false when any step fails (errno tells why), and the previous file is then as it was,
// except after a failed flush of the folder that follows the rename (an I/O error): the new version then has
// its name but may not be on the disk. The path is taken as it is: a link there is replaced by a regular
// file (resolve links with ReplacementTarget first to save through them). A new file gets the permissions
// the umask allows, an existing one keeps its own where the file system keeps permission bits at all. An
// existing regular file this user may not write is never replaced (false, errno from access: EACCES,
// EROFS). created (when given) tells whether the temporary file could be made; named (when given) whether
// the new version got its name (false returned with named set: only the folder's flush failed).
bool ReplaceFileWith(const QByteArray &path, const TFileWriter &write, bool *created = nullptr, bool *named = nullptr);
// ReplaceFileWith writing bytes.
bool ReplaceFileBytes(const QByteArray &path, const QByteArray &bytes, bool *created = nullptr,
                      bool *named = nullptr);

// The program's write lock (platform/filelock.h) on an existing regular file for the time of a
// read-and-replace: two programs that save the same file (two workstations on one archive) take turns, and
// the one that waited sees what the other renamed into place, never the file it replaced. The file is
// opened for writing: one this user may not write (another account's file in a shared folder, a read-only
// mark, a read-only medium) is Failed with errno telling why (EACCES, EPERM, EROFS), and a save must then
// leave it as it is: a read lock would not keep a second such saver out.
class CFileReplaceLock {
public:
    CFileReplaceLock() = default;
    ~CFileReplaceLock();
    CFileReplaceLock(const CFileReplaceLock &) = delete;
    CFileReplaceLock &operator=(const CFileReplaceLock &) = delete;
    // Locks the file the path names once the lock is granted (a file renamed over the path while
    // waiting is locked anew). Missing: there is no file, nothing is locked. Waits as long as another
    // holder keeps the lock.
    RegularFileStatus Acquire(const QByteArray &path);
    // The same, but waits at most `bound` for another holder: Busy then, and nothing is locked. While it
    // waits, the lock-wait notice is told (the program shows its wait cursor); it never runs the event
    // queue.
    RegularFileStatus Acquire(const QByteArray &path, std::chrono::milliseconds bound);
    // Acquire with the bound of a save (SaveLockWait): what every save of a user's window takes, so that
    // another program holding the file never freezes the window for longer.
    RegularFileStatus AcquireForSave(const QByteArray &path) { return Acquire(path, SaveLockWait()); }

    // How long a save waits for another program's lock: 5 s unless set (tests shorten it). Set returns
    // the previous bound.
    static std::chrono::milliseconds SaveLockWait();
    static std::chrono::milliseconds SetSaveLockWait(std::chrono::milliseconds bound);
    // The locked file, open for reading and writing (-1 when nothing is locked).
    int Handle() const { return Fd; }

private:
    RegularFileStatus Acquire(const QByteArray &path, std::optional<std::chrono::steady_clock::time_point> deadline);
    int Fd = -1;
};

// Told on the waiting thread when a bounded lock wait finds the lock held and begins to wait (true) and
// when that wait ends, granted or not (false). Returns the previous notice; an empty one tells nobody.
using TLockWaitNotice = std::function<void(bool waiting)>;
TLockWaitNotice SetLockWaitNotice(TLockWaitNotice notice);

// What a program sees of a file without reading it: its identity, size and last modification (links are
// followed). Another program that replaced or rewrote the file since gives another stamp.
struct TFileStamp {
    bool Exists = false;
    unsigned long long Device = 0, Inode = 0;
    long long Size = 0, ModifiedNs = 0;
    bool operator==(const TFileStamp &) const = default;
};
TFileStamp FileStampOf(const QByteArray &path);
