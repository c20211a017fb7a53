/*
 * Sends each wrapped system call either to a replaceable function pointer or to the kernel, and
 * builds on these calls the helpers a save needs for folders, permission bits and whole writes.
 * The wrappers and the folder flush read one process-wide table of pointers without a lock. Making
 * folders runs from the walk over a path's prefixes to a single mkdir and then to a flush of the
 * parent folder.
 */
#include "platform/filecalls.h"

#include "platform/filenames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
TFileCallHooks Hooks;
}

// Swaps the whole table: a member left null in hooks goes back to the system call, and passing the
// returned table in again restores the former state.
TFileCallHooks SetFileCallHooks(const TFileCallHooks &hooks)
{
    const TFileCallHooks old = Hooks;
    Hooks = hooks;
    return old;
}

int FileLink(const char *from, const char *to)
{
    return Hooks.Link ? Hooks.Link(from, to) : ::link(from, to);
}

int FileFchmod(int fd, mode_t mode)
{
    return Hooks.Fchmod ? Hooks.Fchmod(fd, mode) : ::fchmod(fd, mode);
}

ssize_t FileWrite(int fd, const void *data, size_t size)
{
    return Hooks.Write ? Hooks.Write(fd, data, size) : ::write(fd, data, size);
}

int FileRename(const char *from, const char *to)
{
    return Hooks.Rename ? Hooks.Rename(from, to) : ::rename(from, to);
}

int FileFsync(int fd)
{
    return Hooks.Fsync ? Hooks.Fsync(fd) : ::fsync(fd);
}

int FileRenameNoReplace(const char *from, const char *to)
{
    // AT_FDCWD resolves relative names against the working directory, as plain rename does.
    return Hooks.RenameNoReplace ? Hooks.RenameNoReplace(from, to)
                                 : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

ssize_t FileCopyRange(int in, int out, size_t size)
{
    return Hooks.CopyRange ? Hooks.CopyRange(in, out, size) : ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

int FileMemfdCreate(const char *name)
{
    return Hooks.MemfdCreate ? Hooks.MemfdCreate(name, MFD_CLOEXEC) : ::memfd_create(name, MFD_CLOEXEC);
}

QByteArray DescriptorName(int fd)
{
    const QByteArray name = QByteArray(Hooks.DescriptorFolder ? Hooks.DescriptorFolder : "/proc/self/fd") + '/' +
                            QByteArray::number(fd);
    struct stat held {}, named {};
    // fstat looks at the open file itself while stat follows the name; device and inode together
    // tell whether both are one file.
    if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0)
        return {};
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        errno = ENOENT; // another file under that name (a folder mounted over /proc)
        return {};
    }
    return name;
}

QByteArray FolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b" gives "/a", "/b" gives "/", "b" gives ".". A trailing slash counts as the last one,
    // so "/a/b/" gives "/a/b".
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QString FolderOf(const QString &path) { return FileNameFromBytes(FolderOf(FileNameBytes(path))); }

bool FlushNotOffered(int err)
{
    return err == EINVAL || err == EROFS || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EACCES ||
           err == EPERM;
}

bool FlushFolder(const QByteArray &folder)
{
    const int saved = errno; // the caller's errno stays as it was when nothing failed
    int fd;
    do
        fd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // The error is kept before close, which may change errno.
        if ((Hooks.FsyncFolder ? Hooks.FsyncFolder(fd) : ::fsync(fd)) != 0)
            err = errno;
        ::close(fd);
    }
    if (err != 0 && !FlushNotOffered(err)) {
        errno = err;
        return false;
    }
    errno = saved;
    return true;
}

bool FlushFolderOf(const QByteArray &path)
{
    return FlushFolder(FolderOf(path));
}

bool MakeFolder(const QByteArray &path)
{
    QByteArray folder = path;
    // With the slash left on, FolderOf would name the new folder itself and the flush would miss
    // its parent. A lone "/" is kept.
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return ::mkdir(folder.constData(), 0777) == 0 && FlushFolderOf(folder);
}

bool MakeFolders(const QByteArray &path)
{
    QByteArray folder = path;
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (folder.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    // Every prefix that ends before a '/', and the whole path, from the top down.
    for (qsizetype end = folder.indexOf('/', 1);; end = folder.indexOf('/', end + 1)) {
        // For "/a//b" the steps are "/a", "/a/" (skipped) and "/a//b"; the search starts at 1, so
        // the root's slash makes no step.
        const QByteArray step = end < 0 ? folder : folder.left(end);
        if (!step.endsWith('/')) { // a doubled '/' names no new step
            struct stat st {};
            bool there = ::stat(step.constData(), &st) == 0;
            if (!there && errno != ENOENT)
                return false;
            if (!there && !MakeFolder(step)) {
                // Made by another program meanwhile: there as well.
                if (errno != EEXIST || ::stat(step.constData(), &st) != 0)
                    return false;
                // st is filled by the second stat, so the folder test below holds for it; after a
                // successful MakeFolder, there stays false because st was never filled.
                there = true;
            }
            if (there && !S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
        }
        if (end < 0)
            return true;
    }
}

bool FileSystemLacksIt(int err)
{
    // Narrower than FlushNotOffered: EINVAL, EROFS and EACCES remain failures here.
    return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

bool SetPermissionBits(int fd, mode_t mode)
{
    if (FileFchmod(fd, mode & 07777) == 0)
        return true;
    return FileSystemLacksIt(errno);
}

bool SetNewFilePermissionBits(int fd, const struct stat *replaced)
{
    if (replaced)
        return SetPermissionBits(fd, replaced->st_mode & 07777);
    // umask can only be read by setting it, so the old value is put back at once. A mask of 022
    // gives a new file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return SetPermissionBits(fd, 0666 & ~mask);
}

bool WriteAllBytes(int fd, const char *data, long long size)
{
    long long done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked: if 4096 of 10000 are taken, the next call
        // starts at data + 4096 with 5904 left.
        const ssize_t n = FileWrite(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so the caller is given one.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

bool ForEachFolderEntry(int dirFd, const std::function<void(const char *name, unsigned char type)> &each)
{
    const int listFd = ::dup(dirFd);
    // fdopendir takes over the descriptor it is given, so closedir closes the duplicate and not
    // the caller's dirFd; when it fails, the duplicate must be closed by hand.
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return false;
    }
    while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            each(e->d_name, e->d_type);
    ::closedir(dir);
    return true;
}
