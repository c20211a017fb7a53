#pragma once
// The system calls of saving that some file systems refuse, behind one seam. FAT and exFAT (the kernel's
// drivers and fusefat alike) have no hard links and keep no permission bits: link() and fchmod() fail
// there while creating, writing, renaming, fsync and record locks all work. Tests replace the calls to show
// that every save still succeeds, and stop a save half-way (at a write, before its rename).
#include <QByteArray>

#include <sys/types.h>

struct stat;

struct TFileCallHooks {
    int (*Link)(const char *from, const char *to) = nullptr;  // nullptr: ::link
    int (*Fchmod)(int fd, mode_t mode) = nullptr;              // nullptr: ::fchmod
    ssize_t (*Write)(int fd, const void *data, size_t size) = nullptr; // nullptr: ::write
    int (*Rename)(const char *from, const char *to) = nullptr; // nullptr: ::rename
    // nullptr: ::renameat2 with RENAME_NOREPLACE
    int (*RenameNoReplace)(const char *from, const char *to) = nullptr;
};

// For tests: installs hooks (before any thread saves), returns the ones replaced.
TFileCallHooks SetFileCallHooks(const TFileCallHooks &hooks);

int FileLink(const char *from, const char *to);
int FileFchmod(int fd, mode_t mode);
ssize_t FileWrite(int fd, const void *data, size_t size);
int FileRename(const char *from, const char *to);
// Renames from to `to` only while no file has the name `to` (EEXIST otherwise), in one step. File
// systems without it (NFS, some FUSE ones) answer EINVAL.
int FileRenameNoReplace(const char *from, const char *to);

// Flushes the folder that holds path (fsync of the folder itself), so that a name just given by a rename
// or a link is on the disk with the file's bytes: a power cut after a save told as done keeps the name.
// Called once after every call that gives a saved file its name. A folder that cannot be flushed (a
// file system without it) is no failure: the name is given, and the file system keeps it as it can.
void FlushFolderOf(const QByteArray &path);

// True when errno (after a failed call) says the file system does not keep this at all (hard links,
// permission bits) rather than that this one call went wrong.
bool FileSystemLacksIt(int err);

// Gives fd the permission bits mode (07777): true when done, and also when the file system keeps no
// permission bits (EPERM, ENOTSUP, ENOSYS): the file then has what the file system gives every file.
bool SetPermissionBits(int fd, mode_t mode);

// Gives fd, a file written to take another's place, the permission bits of the file it replaces (replaced:
// that file's stat) or, for a new file (replaced null), those the umask allows; as SetPermissionBits, a
// file system that keeps no permission bits is no failure.
bool SetNewFilePermissionBits(int fd, const struct stat *replaced = nullptr);

// Writes all of data, interrupted writes resumed; false on any error or short write (errno set; ENOSPC
// for a write that wrote nothing).
bool WriteAllBytes(int fd, const char *data, long long size);
