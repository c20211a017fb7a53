#pragma once
// Leftovers of killed writers. A save writes a temporary file next to its target and renames it into
// place; killed half-way, it leaves the temporary file behind. A later scan of the folder may remove such
// a file only when it is certainly abandoned: no one holds a lock of any kind on it (writers hold the
// program's record lock, platform/filelock.h, on it for as long as they write) AND it has not been touched for well longer than any write takes. Both are
// needed: a folder on a network share is written by several workstations, and a lock does not always
// reach across network clients, while a young file may belong to a writer that has not locked it yet.
#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

struct stat;

// Whether the name (relative to the folder handle dirFd, or AT_FDCWD) still leads to the file open at fd:
// no one removed or replaced it since it was opened (same device and inode). followLinks: a link at the
// name counts as the file it leads to; else the name itself must be that file. The program's one such check.
bool StillNamed(int dirFd, const char *name, int fd, bool followLinks = false);

// How old (seconds since the last change) an unlocked leftover must be before it counts as abandoned.
constexpr long long kStaleFileAgeSeconds = 10 * 60;

// The age a removal of leftovers is given to judge each folder by its file system: where every writer's
// lock is seen there (LocksSeenByEveryWriter) an unlocked leftover is abandoned at any age, since every
// writer of the program locks its file before the file is its own (CreateLockedFile); elsewhere (a network
// file system) kStaleFileAgeSeconds.
constexpr long long kAgeUnlessLocksSeen = -2;
// The age in force in the folder open as dirFd for the age given: kAgeUnlessLocksSeen as told above (any
// age is -1), any other as it is.
long long LeftoverAgeIn(int dirFd, long long ageSeconds);

// What a new locked file does where the file system refuses locks: is used unlocked (a save's temporary:
// the age rule keeps it), or is not made (a file that must never be seen unlocked: the change's journal).
enum class LockRefused { Unlocked, NotMade };

// Creates and opens (read-write, close-on-exec) a new file from a mkstemp pattern ending in "XXXXXX"
// (the pattern is changed into the name made), write-locked (platform/filelock.h) for as long as the
// descriptor stays open. The lock is held before the file is handed out under its name: when another
// program's scan seizes the file in the instant between its creation and its lock (holds its lock, or
// removes it), that file goes and a new name is made. The file is made with the permission bits mode as
// the umask leaves them. Returns the descriptor (with made, the file's status as made), or -1 with errno
// set (nothing is left behind then).
int CreateLockedFile(QByteArray &pattern, LockRefused refused = LockRefused::Unlocked, mode_t mode = 0600,
                     struct stat *made = nullptr);

// Holds the write lock (platform/filelock.h) on an open descriptor while it lives (the descriptor is not owned: the lock also
// ends when the descriptor is closed). For a writer that opens its file in its own way.
class CWriterLock {
public:
    CWriterLock() = default;
    // Locks fd without waiting; Locked() tells whether the lock was granted.
    explicit CWriterLock(int fd);
    ~CWriterLock();
    CWriterLock(const CWriterLock &) = delete;
    CWriterLock &operator=(const CWriterLock &) = delete;
    bool Locked() const { return Fd >= 0; }
    // Lets the lock go now.
    void Release();

private:
    int Fd = -1;
};

// Whether a record lock on a file of the folder open as dirFd is seen by every program that may write it.
// On a file system of this machine (also one a file server shares out: nfsd, lockd and smbd place their
// clients' locks on the file as record locks, which ours conflict with), and on a FUSE file system over a
// block device or an image file (the kernel keeps the locks), yes. On a network file system (NFS, SMB/CIFS
// and the like, another FUSE file system) no: a client mounted without locks (nolock, local_lock, nobrl)
// keeps its locks to itself, and another machine's change may run unseen. Only there must a leftover's
// age tell what a lock cannot.
bool LocksSeenByEveryWriter(int dirFd);

// True when name (in the folder open as dirFd, or AT_FDCWD) is an abandoned leftover: a regular file
// (a link is never one), no one holds a lock of any kind on it, and its last change is more than ageSeconds
// ago (a negative age: any; kAgeUnlessLocksSeen: LeftoverAgeIn).
bool IsStaleFile(int dirFd, const char *name, long long ageSeconds = kStaleFileAgeSeconds);
bool IsStaleFile(const QString &folder, const QString &name, long long ageSeconds = kStaleFileAgeSeconds);

// Opens name and locks it (the write lock, or where the file may only be read, the read lock with no other
// lock on the file) when IsStaleFile holds, the age judged under the lock: the
// descriptor (close it to let the lock go), or -1 when the file is not an abandoned leftover (also when
// the name no longer leads to the file locked: its writer renamed or removed it before letting go).
int LockStaleFile(int dirFd, const char *name, long long ageSeconds = kStaleFileAgeSeconds);

// Removes name when IsStaleFile holds, checked again under its lock (a writer that takes the file over
// in between keeps it). True when the file was removed.
bool RemoveStaleFile(int dirFd, const char *name, long long ageSeconds = kStaleFileAgeSeconds);
bool RemoveStaleFile(const QString &folder, const QString &name, long long ageSeconds = kStaleFileAgeSeconds);

// The mark every temporary file the program names itself carries between its target's name and the six
// characters mkstemp fills in. A name is taken for a leftover of ours only with this mark: a person's
// ".notes.xml.backup" or ".tax2025.tdb.backup" beside our files has the shape "." + name + "." + six
// letters too, and must never be taken. Why this mark: the program's name between two '~' and a word
// is nothing a person types into a file name, and every character of it is allowed in a long name on
// FAT and exFAT (none of \ / : * ? " < > |), on ext4 and in the CD's Joliet names alike. It stands at a
// fixed place from the end, so a target's name with dots of its own reads back whole.
inline constexpr char kSaveTempMark[] = ".~zira-save~";

// The longest name of a folder's entry, in bytes, on the file systems the program writes (NAME_MAX).
inline constexpr qsizetype kLongestFileName = 255;

// The target's name as its temporary files carry it: the name itself when the temporary's name fits
// kLongestFileName with it (names of up to 236 bytes); a longer name (a PDF named in Chinese, 79
// characters of 3 bytes) by its beginning cut between whole UTF-8 characters, '~' and 16 hexadecimal
// digits of its SHA-256, 236 bytes at most. Every name a folder takes therefore has a temporary that fits
// beside it, and two long names that begin alike carry two names.
QByteArray SaveTempCarried(const QByteArray &target);

// The mkstemp pattern of a save's temporary file for the file at path: beside it, hidden by a leading
// '.', "." + its name as carried (SaveTempCarried) + kSaveTempMark + "XXXXXX", never longer than
// kLongestFileName. Every temporary file the program writes beside a target and renames into place
// (saves, copies, pictures, films, archives) makes its name here.
QByteArray SaveTempPattern(const QByteArray &path);

// The target's name as carried (SaveTempCarried) in a name SaveTempPattern makes (".<name>.~zira-save~"
// and six characters of [A-Za-z0-9]); empty for any other name. The one test of "a temporary of ours": the
// leftover rule and the copy of a patients base ask it, so what the maker makes and what they take cannot
// drift. For a target of up to 236 bytes it is the target's own name.
QByteArray SaveTempTarget(const QByteArray &name);

// Whether a temporary that carries `carried` (SaveTempTarget) is one made for the file named target.
bool SaveTempCarries(const QByteArray &carried, const QByteArray &target);

// The names of the files the program saves in one folder: true for a target name whose save temporary
// may lie there. Each folder has its own (a patients base its archive files, an export destination its
// workbook).
using SaveTargetNames = std::function<bool(const QByteArray &target)>;

// The names of one target's temporaries (SaveTempCarries): for a folder where only that file is ours (a
// print, a workbook in the user's own folder).
SaveTargetNames SaveTempsOf(const QByteArray &target);

// A save's temporary file of a file the program saves in that folder: a name SaveTempTarget reads back
// AND a target that ours names (ours is asked the name as carried: SaveTempsOf, or SaveTempCarried of
// each name ours takes, for names that may be longer than 236 bytes).
bool IsSaveTempName(const QByteArray &name, const SaveTargetNames &ours);

// Removes the save temporary files in folder (IsSaveTempName with ours) that RemoveStaleFile takes (the
// folder itself only, no sub-folders); returns how many were removed. A symbolic link of such a name is
// none of our writers' (they write regular files only): it goes as a link, once as old as the age asks (its
// own time; no lock tells of it), and whatever it leads to stays untouched. A folder, a FIFO or a device of
// such a name stays. With claims (the target names that
// RemoveStaleClaims is called with): a temporary beside which an empty file of its target's name lies that
// was made no earlier than it stays, because only it tells that empty file for a killed save's claim; both
// go together once the claim too is abandoned.
int RemoveStaleSaveTemps(const QString &folder, const SaveTargetNames &ours, long long ageSeconds = kStaleFileAgeSeconds,
                         const SaveTargetNames &claims = {});

// Removes the save temporaries of the one file at path (beside it, SaveTempsOf its name, also one of a name
// too long to be carried whole) that a save of that file killed half-way left, at the age kAgeUnlessLocksSeen;
// returns how many were removed. For a file whose save may run where no scan of its folder knows its name.
int RemoveStaleSaveTempsOf(const QByteArray &path);

// Removes in folder the empty claims of new files that a save killed on a file system without a rename
// that replaces nothing and without hard links (FAT through FUSE: CNewFile) left behind: a file named as a
// target that ours names is such a claim only when it is empty, a regular file, abandoned (RemoveStaleFile's
// rule, checked again under its lock), and beside it lies an abandoned save temporary of that very name
// that is not empty (the whole file the save was about to rename over its claim; the save names its
// temporary so). A person's empty file has no temporary of ours beside it and stays. Call it before
// RemoveStaleSaveTemps (with the same names as its claims), which then takes the temporary. Returns how
// many claims were removed.
int RemoveStaleClaims(const QString &folder, const SaveTargetNames &ours, long long ageSeconds = kStaleFileAgeSeconds);
