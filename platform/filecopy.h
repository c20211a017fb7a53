#pragma once
// Copying files the way every copy command of the program does: through a temporary file and a rename, a
// read-only target made writable first, the system's own error text on failure; and emptying a staging
// folder without ever following a link out of it.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <ctime>
#include <utility>
#include <vector>

// "System Error.  Code: %d." and, on the next line, the system's description of the error number.
QString SystemErrorText(int code);
// The system's description of the error number alone (the last line of SystemErrorText).
QString SystemErrorReason(int code);
[[noreturn]] void RaiseSystemError(int code);

// Makes an existing file writable for its owner (the read-only attribute cleared). Throws the system error.
void ClearReadOnly(const QString &path);
// Copies the plain file source over target through a temporary file in the target's folder and a rename:
// a failure leaves an existing target as it was. Throws the system error (a source that is no plain file,
// such as a FIFO, fails without being read).
void CopyFileReplacing(const QString &source, const QString &target);

// A file (or folder) a copy command left out, and why: the system's description of the error or the
// program's own sentence.
struct TCopyFailure {
    QString Path;
    QString Reason;
};

// Copies many files at the speed of the medium: each is written to a marked temporary file beside its target
// (SaveTempPattern, locked while the copy holds it) and no flush is made per file. Every so many files (and
// at Commit) the written temporaries are flushed together, then each gets its name by a rename, and then
// each folder that got a name is flushed once. The flush of a group waits for the copy's own files: one
// syncfs of a file system on a local disk while other programs leave little unwritten (cheapest: one cache
// flush of the medium), else each temporary's fsync, several at once (a busy machine: a syncfs would wait
// for every other program's writes too; and a FUSE or network file system, which may not pass syncfs on).
// Finish ends with one more syncfs of the file systems flushed by syncfs, so that a copy told done is on the
// medium whole, folders made included.
// A temporary waiting for its name is as young as its last write: the source's times are given only when
// it is named (where locks are seen, just before the group's flush, which carries them; elsewhere, and
// where a rename stamps the file anew, after its name, with a flush of the file before its folder's).
// A kill at any point leaves, under a target's name, either what was there before or the whole copy; the
// rest are marked temporaries, which a later copy's leftover rule removes (at once where locks are seen,
// kAgeUnlessLocksSeen). A power cut leaves the same: renamed files whose folder was not yet flushed may show
// their old contents or still be temporaries.
class CCopyBatch {
public:
    CCopyBatch() = default;
    // Gives the copies still waiting their names (Commit); a failure then is dropped: call Finish.
    ~CCopyBatch();
    CCopyBatch(const CCopyBatch &) = delete;
    CCopyBatch &operator=(const CCopyBatch &) = delete;

    // Writes the plain file source into a temporary beside target (its folder must exist; a link at target
    // is followed to its final target, as a save does). The bytes are copied by the kernel where it can
    // (copy_file_range), else read and written here. A new file gets the permission bits the umask allows,
    // a replaced one keeps its own where the file system keeps them at all; either never grants the
    // group or others reading or writing the source does not grant them. The copy keeps the source's
    // times (last change and access), given when it is named: a file system that refuses bits or times
    // fails nothing. 0 when written, else the error number; nothing of it stays then (a source that is no
    // plain file, such as a FIFO, fails with EINVAL without being read). May give earlier copies their names first (Commit). With
    // readOnlyStays a read-only file at target is left as it is: kReadOnlyTarget then.
    int Add(const QString &source, const QString &target, bool readOnlyStays = false);
    static constexpr int kReadOnlyTarget = -1;
    // The same with the bytes of the new file; without throughLinks a link at target is replaced by the file
    // (a file of an archive is never written through a link).
    int AddBytes(const QByteArray &bytes, const QString &target, bool throughLinks = true);
    // A folder the copy made: its own name is flushed with the rest. What the copy writes into it is new
    // there (nothing is asked of a name in it before it is written: a copy into a new folder makes no
    // failing lookup per file).
    void FolderMade(const QString &folder);
    // A folder that held nothing when the copy began (made for it just before, or found empty): as in a
    // folder the copy made, nothing is asked of a name in it before it is written.
    void NewFolder(const QString &folder);
    // Flushes the temporaries written, renames each over its target, flushes each folder named into.
    void Commit();
    // Commit, then a flush of every file system written: on return all is on the medium.
    void Finish();

    // The copies whose flush or rename failed since the last call (each target as it was given to Add or
    // AddBytes: the destination failed, never the source; and the system's reason); their temporaries are
    // removed. (A copy whose times could not be given or
    // flushed after its name is among them too: it stays whole under its name.)
    QList<TCopyFailure> TakeFailures();
    // The copies that got their names, but whose folder's flush (or, in Finish, their file system's) failed
    // since the last call, or that of a folder made above them: each target and the system's reason. They are
    // in place as far as the system tells, the disk did not confirm that they are stored. Counted in
    // Committed.
    QList<TCopyFailure> TakeUnconfirmed();
    // The error number of the last failure.
    int LastError() const { return FLastError; }
    // Whether the last Add or AddBytes that failed failed at its source (no plain file, missing, not to be
    // opened or read); else the destination failed (its folder, the temporary, a write).
    bool SourceAtFault() const { return FSourceAtFault; }
    // The file a failure of that Add names: source when the source is at fault, else target.
    const QString &FailedFile(const QString &source, const QString &target) const
    {
        return FSourceAtFault ? source : target;
    }
    // How many files got their names.
    qsizetype Committed() const { return FCommitted; }
    // How many copies are written and wait for their names.
    qsizetype Pending() const { return qsizetype(FPending.size()); }

    // The bounds of a group: so many files or bytes written before they are flushed and named together.
    // Each temporary stays open (and locked) until named: where the descriptor limit leaves less room, a
    // group holds fewer files (an eighth of the limit, at least 8, is kept free for the rest of the
    // program), and a copy that finds no descriptor left names its group first. Each group costs a flush of
    // its files (a syncfs: a commit of the file system's journal and a cache flush of the medium, whatever
    // the group holds) and one of each folder named into: many small files go in few large groups (under
    // the usual limit of 1,024 descriptors, some 950 files).
    static constexpr int kGroupFiles = 1024;
    static constexpr long long kGroupBytes = 128ll << 20;

private:
    struct TPending {
        QByteArray Temp, Target;
        QString Named; // the target as given (a failure names it)
        int Fd = -1;
        unsigned long long Device = 0;
        struct timespec Times[2] = {}; // the source's last access and change, for a copy of a file
        bool KeepsTimes = false;
    };
    // What the copy knows of a file system it writes to (by device).
    struct TMedium {
        bool LocksSeen = true;        // every writer's lock is seen there (LocksSeenByEveryWriter)
        bool RenameKeepsTimes = true; // a rename leaves the file's times as they were (FAT through FUSE: no)
        bool Syncfs = false;          // its syncfs writes every file of it to the medium
    };
    int Write(const QString &source, const QByteArray *bytes, const QString &target, bool throughLinks,
              bool readOnlyStays);
    void Fail(const TPending &p, int err);
    static QString FailedPath(const TPending &p);
    void NotConfirmed(const QByteArray &folder, size_t namedFrom, const QSet<QByteArray> &made, int err);
    void NotConfirmed(const QByteArray &target, int err);
    std::vector<TPending> FPending;
    QSet<QByteArray> FPendingTargets;
    QList<TCopyFailure> FFailures;
    QList<TCopyFailure> FUnconfirmed;
    QSet<QByteArray> FUnconfirmedTargets;
    QHash<QByteArray, int> FUnconfirmedFolders; // folders made whose names were not confirmed, and why
    std::vector<std::pair<unsigned long long, QByteArray>> FNamed; // every copy named: its device, its target
    QSet<QByteArray> FFoldersMade;  // made since the last Commit, whose names wait for their flush
    QSet<QByteArray> FMadeFolders;  // every folder the copy made, or found empty
    std::vector<int> FSyncFds; // one open folder of every file system flushed by syncfs, again by Finish
    std::vector<QByteArray> FSyncFolders;
    QSet<unsigned long long> FSyncDevices;
    QHash<unsigned long long, TMedium> FMedia;
    long long FPendingBytes = 0;
    qsizetype FCommitted = 0;
    int FLastError = 0;
    bool FSourceAtFault = false;
    QByteArray FBuffer;
    int FMask = -1;      // the umask, read once
    int FGroupFiles = 0; // the files of a group here (kGroupFiles, or fewer for the descriptor limit)
};

// The steps of a copy where a test may stop it (a kill there leaves what a power cut would): the
// temporaries flushed, each rename, each folder flushed.
enum class TCopyStep { FlushFiles, Rename, FlushFolder, FlushFileSystem };
using TCopyStepHook = void (*)(TCopyStep step);
// For tests: installs the hook (before any copy), returns the one replaced.
TCopyStepHook SetCopyStepHook(TCopyStepHook hook);
// What a copy's group flush asks to know how much all programs hold unwritten (bytes); nullptr: the
// system's own count (/proc/meminfo). For tests: installs the probe (before any copy), returns the one
// replaced.
using TUnwrittenBytesProbe = long long (*)();
TUnwrittenBytesProbe SetUnwrittenBytesProbe(TUnwrittenBytesProbe probe);

// A copy that the full destination ended (no space left, or the quota used up): how many files were copied,
// how many were not, and how many bytes more the destination would need for them.
struct TCopyNoSpace {
    bool Full = false;
    qsizetype Copied = 0, NotCopied = 0;
    long long BytesNeeded = 0;
};
// The bytes the files of bytes still need on destination beyond its free space (at least 1: the file that
// did not fit needs more than there is).
long long BytesStillNeeded(const QString &destination, long long bytes);

// Whether err (after a failed write) says the medium is full: no space left, or the user's quota used up.
bool IsNoSpaceError(int err);

// The reason of a failure from the text of the error it raised (its last line: the system's description
// after the "System Error" line).
QString CopyFailureReason(const QString &errorText);
// The line a message gives a file that failed: "<path>: <reason>".
QString FailedFileLine(const QString &path, const QString &reason);

// Removes everything inside folder (sub-folders with their contents; links are removed, never followed).
// Does nothing unless folder is an existing folder that is not a link.
void EmptyFolder(const QString &folder);

// Removes each of folders that is empty, in the order given (the deepest first): one that holds anything
// stays as it is. For the folders a failed copy made and left empty.
void RemoveEmptyFolders(const QStringList &folders);
