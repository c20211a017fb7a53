#pragma once
// The system calls of saving that some file systems refuse, behind one seam. FAT and exFAT (the kernel's
// drivers and fusefat alike) have no hard links and keep no permission bits: link() and fchmod() fail
// there while creating, writing, renaming, fsync and record locks all work. Tests replace the calls to show
// that every save still succeeds, and stop a save half-way (at a write, before its rename).
#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

struct stat;

struct TFileCallHooks {
    int (*Link)(const char *from, const char *to) = nullptr;  // nullptr: ::link
    int (*Fchmod)(int fd, mode_t mode) = nullptr;              // nullptr: ::fchmod
    ssize_t (*Write)(int fd, const void *data, size_t size) = nullptr; // nullptr: ::write
    int (*Rename)(const char *from, const char *to) = nullptr; // nullptr: ::rename
    // nullptr: ::renameat2 with RENAME_NOREPLACE
    int (*RenameNoReplace)(const char *from, const char *to) = nullptr;
    // nullptr: ::fsync of a folder open for reading (FlushFolder)
    int (*FsyncFolder)(int folderFd) = nullptr;
    // nullptr: ::copy_file_range from and to the files' own offsets
    ssize_t (*CopyRange)(int in, int out, size_t size) = nullptr;
    // nullptr: ::fsync of a file a save wrote (FileFsync)
    int (*Fsync)(int fd) = nullptr;
    // nullptr: ::memfd_create (FileMemfdCreate)
    int (*MemfdCreate)(const char *name, unsigned flags) = nullptr;
    // nullptr: "/proc/self/fd", the folder that names every open descriptor of the program (DescriptorName)
    const char *DescriptorFolder = nullptr;
};

// For tests: installs hooks (before any thread saves), returns the ones replaced.
TFileCallHooks SetFileCallHooks(const TFileCallHooks &hooks);

int FileLink(const char *from, const char *to);
int FileFchmod(int fd, mode_t mode);
ssize_t FileWrite(int fd, const void *data, size_t size);
int FileRename(const char *from, const char *to);
// Has the kernel copy up to size bytes from in to out, each at its own offset (copy_file_range): the bytes
// copied, 0 at the end of in (or where the file system copies nothing), -1 with errno set.
ssize_t FileCopyRange(int in, int out, size_t size);
// The flush of a file's bytes before it gets its name (fsync).
int FileFsync(int fd);
// A new, empty file in memory that no folder names (memfd_create, close-on-exec): the descriptor, or -1 with
// errno set (ENOSYS where the kernel has none, EMFILE, ENOMEM).
int FileMemfdCreate(const char *name);
// A name under which a library that takes only names (Qt's printer) opens the file open at fd: the entry of
// fd in /proc/self/fd, when it is there and leads to that very file. Empty, errno set, where no such name
// leads to it (/proc not mounted: a chroot, some containers).
QByteArray DescriptorName(int fd);
// Renames from to `to` only while no file has the name `to` (EEXIST otherwise), in one step. File
// systems without it (NFS, some FUSE ones) answer EINVAL.
int FileRenameNoReplace(const char *from, const char *to);

// A path's folder: all before its last '/', "/" at the root, "." for a bare name.
QByteArray FolderOf(const QByteArray &path);
// The same for a name made by FileNameFromBytes (platform/filenames.h): the folder keeps its bytes.
QString FolderOf(const QString &path);

// Flushes the folder (fsync of the folder itself), so that a name just given in it by a rename, a link or
// a mkdir is on the disk with the file's bytes: a power cut after a save told as done keeps the name. The
// one folder flush of the program: called once after every call that gives a saved file (or a folder a
// save made) its name. True when flushed, and also where flushing is not offered (FlushNotOffered: a file
// system without it, a read-only one, a folder this user may not open): the name is given, and the file
// system keeps it as it can. False with errno set when the flush failed (EIO, ENOSPC, ...): the name may
// not be on the disk, and the save that gave it must not be told done. On success errno stays as it was.
[[nodiscard]] bool FlushFolder(const QByteArray &folder);
// FlushFolder of the folder that holds path.
[[nodiscard]] bool FlushFolderOf(const QByteArray &path);
// True when err (from opening or flushing a folder) says that flushing is not offered there rather than
// that it failed: EINVAL, EROFS, ENOTSUP, ENOSYS, and EACCES or EPERM for a folder that cannot be opened.
bool FlushNotOffered(int err);

// Makes the folder path (one level: its parent must be there), with the permission bits the umask allows,
// and flushes its name in its parent: a save into a folder it made keeps the folder through a power cut.
// False with errno set when it cannot be made (EEXIST when something has the name) or the flush failed.
[[nodiscard]] bool MakeFolder(const QByteArray &path);

// Makes the folder path and every missing folder above it (as mkdir -p; each new one with the permission
// bits the umask allows), and flushes each new folder's name in its parent before the next step: a save
// into a folder it made keeps the folder through a power cut. A folder that is there already counts as
// made (also one another program made meanwhile). False with errno set when a folder cannot be made, a
// name on the way is no folder (ENOTDIR), or a flush failed.
[[nodiscard]] bool MakeFolders(const QByteArray &path);

// Calls each with the name and the type (dirent's d_type: DT_UNKNOWN where the file system does not tell) of
// every entry of the folder open as dirFd but "." and "..", read through a descriptor of its own (dirFd stays
// open and where it was). False when the folder cannot be read.
bool ForEachFolderEntry(int dirFd, const std::function<void(const char *name, unsigned char type)> &each);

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
