#include "platform/filecopy.h"

#include "platform/filecalls.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

QString SystemErrorText(int code)
{
    if (code == 0)
        return SystemErrorReason(code);
    return QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(SystemErrorReason(code));
}

QString SystemErrorReason(int code)
{
    if (code == 0)
        return QStringLiteral("A call to an OS function failed");
    return QString::fromLocal8Bit(std::strerror(code));
}

void RaiseSystemError(int code)
{
    throw EOSError(SystemErrorText(code));
}

void ClearReadOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        RaiseSystemError(errno);
    // A file system without permission bits (FAT) refuses the change: the copy then replaces the file
    // by a rename, which the folder's own permissions allow.
    if ((st.st_mode & S_IWUSR) == 0 && ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) != 0 &&
        !FileSystemLacksIt(errno))
        RaiseSystemError(errno);
}

void CopyFileReplacing(const QString &source, const QString &target)
{
    CCopyBatch batch;
    if (const int err = batch.Add(source, target))
        RaiseSystemError(err);
    batch.Finish();
    if (!batch.TakeFailures().isEmpty() || !batch.TakeUnconfirmed().isEmpty())
        RaiseSystemError(batch.LastError());
}

bool IsNoSpaceError(int err) { return err == ENOSPC || err == EDQUOT; }

long long BytesStillNeeded(const QString &destination, long long bytes)
{
    struct statvfs fs {};
    long long free = 0;
    if (::statvfs(QFile::encodeName(destination).constData(), &fs) == 0)
        free = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    return std::max(1LL, bytes - free);
}


namespace {
TCopyStepHook g_stepHook = nullptr;

void Reached(TCopyStep step)
{
    if (g_stepHook)
        g_stepHook(step);
}

// File systems of a local disk whose syncfs writes every dirty file and name of it to the medium. A FUSE
// file system (its own process holds the data) and a network one may not pass it on: there each file is
// flushed by its own fsync.
bool SyncfsReachesTheMedium(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x4d44:     // FAT (vfat, msdos)
    case 0x2011BAB0: // exFAT
    case 0x7366746e: // ntfs3
    case 0x5346544e: // ntfs
    case 0xF2F52010: // f2fs
    case 0x3153464a: // jfs
    case 0x52654973: // reiserfs
    case 0x482b:     // hfsplus
    case 0x15013346: // udf
    case 0x01021994: // tmpfs (nothing to write)
    case 0x794c7630: // overlayfs: its syncfs is one of the upper layer's file system, where it writes
        return true;
    default:
        return false;
    }
}

// Fewer files than this on one file system are flushed one by one: cheaper than flushing everything else
// the file system holds unwritten.
constexpr size_t kSyncfsFrom = 4;

// Whether a rename on the file system of fd leaves the file's times as they were. The kernel's own file
// systems do; a FUSE one may not (fusefat stamps the renamed file with the time of the rename), and one of
// an unknown kind is not trusted to.
bool RenameKeepsTimes(int fd)
{
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) != 0x65735546UL &&
           SyncfsReachesTheMedium(fd);
}

// The bytes all programs have written that the system has not yet written to a medium (the Dirty and
// Writeback lines of /proc/meminfo); 0 when that cannot be read.
long long UnwrittenBytesOfTheSystem()
{
    FILE *info = std::fopen("/proc/meminfo", "re");
    if (!info)
        return 0;
    long long total = 0;
    char line[256];
    while (std::fgets(line, sizeof line, info)) {
        long long kb = 0;
        if (std::sscanf(line, "Dirty: %lld kB", &kb) == 1 || std::sscanf(line, "Writeback: %lld kB", &kb) == 1)
            total += kb * 1024;
    }
    std::fclose(info);
    return total;
}

TUnwrittenBytesProbe g_unwrittenProbe = nullptr;

// A syncfs writes whatever every program left unwritten on the file system, and waits for it; each file's
// own flush waits for that file alone but costs the medium one cache flush per file (a few milliseconds on
// a disk). So a group is flushed by syncfs only while what other programs hold unwritten (at most all the
// system holds less the group's own bytes) is little beside the group itself: below kOthersUnwrittenBound
// or the group's bytes, whichever is more. A copy on a busy machine (another program writing a film, a
// backup, a build) flushes its own files and waits for no one else's.
constexpr long long kOthersUnwrittenBound = 16ll << 20;
bool OthersLeaveMuchUnwritten(long long groupBytes)
{
    const long long all = g_unwrittenProbe ? g_unwrittenProbe() : UnwrittenBytesOfTheSystem();
    return all - groupBytes > std::max(kOthersUnwrittenBound, groupBytes);
}

int Fsync(int fd)
{
    int r;
    do
        r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// Flushes the files fds[i] for each i of which (fsync) and puts each one's error number (0 when flushed)
// in error[i]. Several at once: the medium then serves the cache flushes of many files together rather than
// one after the other (the block layer merges flushes that wait at the same time).
constexpr unsigned kFlushThreads = 8;
void FsyncTogether(const std::vector<int> &fds, const std::vector<size_t> &which, std::vector<int> &error)
{
    std::atomic<size_t> next{0};
    auto flushRest = [&] {
        for (size_t k; (k = next.fetch_add(1)) < which.size();)
            error[which[k]] = Fsync(fds[which[k]]);
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < std::min<size_t>(kFlushThreads, which.size()); ++t) {
        try {
            helpers.emplace_back(flushRest);
        } catch (...) {
            break; // no thread to be had: the rest are flushed here
        }
    }
    flushRest();
    for (std::thread &helper : helpers)
        helper.join();
}

// The permission bits mode with the group's and others' reading and writing taken away where the source's
// bits (source) lack them: a copy is never open to more accounts than its source.
mode_t NoWiderThan(mode_t mode, mode_t source) { return mode & ~(~source & 0066); }

// Whether err says the kernel cannot copy between these two files itself (the bytes then pass through the
// program): another file system, one without the call, a file it does not copy.
bool KernelCopyNotOffered(int err)
{
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

// Copies size bytes from in to out, each from its own offset: by the kernel where it can, else through
// buffer. 0, or the error number (ENOSPC for a write that wrote nothing), with atSource set when the source
// failed (its read) rather than the target. A source that ends sooner (it shrank meanwhile) ends the copy
// there.
int CopyBytes(int in, int out, long long size, QByteArray &buffer, bool &atSource)
{
    long long done = 0;
    bool kernel = true;
    while (done < size) {
        if (kernel) {
            const ssize_t n = FileCopyRange(in, out, size_t(std::min<long long>(size - done, 1ll << 30)));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && !KernelCopyNotOffered(errno)) {
                const int err = errno ? errno : EIO;
                // The kernel's copy does not say which side failed: the source's own read tells.
                char probe;
                atSource = ::pread(in, &probe, 1, ::lseek(in, 0, SEEK_CUR)) < 0;
                return err;
            }
            kernel = false; // nothing copied, or not offered: read and write the rest here
            continue;
        }
        if (buffer.isEmpty())
            buffer.resize(1 << 20);
        const ssize_t n = ::read(in, buffer.data(), size_t(std::min<long long>(buffer.size(), size - done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            atSource = true;
            return errno ? errno : EIO;
        }
        if (n == 0)
            break;
        if (!WriteAllBytes(out, buffer.constData(), n))
            return errno ? errno : EIO;
        done += n;
    }
    return 0;
}

// Whether err (from opening a file) says that this process has no descriptor left (or the system none).
bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// Descriptors kept free beside a group's temporaries: the copy's source, its folder flushes, and what the
// rest of the program (other threads) opens meanwhile: an eighth of the limit, at least 8 and at most 64.
// (A copy that finds none left all the same names its group first and goes on with smaller ones.)
long long DescriptorsKeptFree(long long limit) { return std::clamp<long long>(limit / 8, 8, 64); }

// How many temporaries a group may hold open: its bound, or fewer where the descriptor limit (the soft
// RLIMIT_NOFILE, less those open now and DescriptorsKeptFree) leaves less room; at least one.
int GroupFilesWithinDescriptorLimit(int bound)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return bound;
    long long open = 0;
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(fds))
            open += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(fds);
    } else {
        open = 32; // a guess of the usual few
    }
    const long long room = static_cast<long long>(limit.rlim_cur) - open - DescriptorsKeptFree(limit.rlim_cur);
    return int(std::clamp<long long>(room, 1, bound));
}
} // namespace

TUnwrittenBytesProbe SetUnwrittenBytesProbe(TUnwrittenBytesProbe probe)
{
    const TUnwrittenBytesProbe old = g_unwrittenProbe;
    g_unwrittenProbe = probe;
    return old;
}

TCopyStepHook SetCopyStepHook(TCopyStepHook hook)
{
    const TCopyStepHook old = g_stepHook;
    g_stepHook = hook;
    return old;
}

CCopyBatch::~CCopyBatch()
{
    Commit();
    for (const int fd : FSyncFds)
        ::close(fd);
}

int CCopyBatch::Add(const QString &source, const QString &target, bool readOnlyStays)
{
    return Write(source, nullptr, target, true, readOnlyStays);
}

int CCopyBatch::AddBytes(const QByteArray &bytes, const QString &target, bool throughLinks)
{
    return Write(QString(), &bytes, target, throughLinks, false);
}

void CCopyBatch::FolderMade(const QString &folder)
{
    QByteArray path = FileNameBytes(folder);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    FFoldersMade.insert(path);
    FMadeFolders.insert(path);
}

void CCopyBatch::NewFolder(const QString &folder)
{
    QByteArray path = FileNameBytes(folder);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    FMadeFolders.insert(path);
}

int CCopyBatch::Write(const QString &source, const QByteArray *bytes, const QString &target, bool throughLinks,
                      bool readOnlyStays)
{
    FSourceAtFault = false;
    QByteArray path = FileNameBytes(target);
    struct stat old {};
    // A folder this copy made (or found empty) holds nothing that the copy did not write: its names are not
    // asked after (in a copy into a new folder that is a failing lookup per file). Elsewhere the name may
    // hold a file to replace, or a link.
    bool exists = !FMadeFolders.contains(FolderOf(path)) && ::lstat(path.constData(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode) && throughLinks) {
        // A link at the target is saved through: its final target gets the copy and the link stays.
        path = ReplacementTarget(path);
        exists = ::lstat(path.constData(), &old) == 0;
    }
    const bool replacesFile = exists && S_ISREG(old.st_mode);
    if (readOnlyStays && replacesFile && (old.st_mode & S_IWUSR) == 0)
        return kReadOnlyTarget;
    if (FPendingTargets.contains(path))
        Commit(); // the same name twice: the later copy wins, as one after the other would
    if (FGroupFiles == 0)
        FGroupFiles = GroupFilesWithinDescriptorLimit(kGroupFiles);
    // Out of descriptors all the same (the rest of the program opened more): the group is named now,
    // which closes its temporaries, and the file is opened again.
    auto opened = [this](const auto &open) {
        int fd = open();
        if (fd < 0 && OutOfDescriptors(errno) && !FPending.empty()) {
            Commit();
            FGroupFiles = std::max(1, FGroupFiles / 2);
            fd = open();
        }
        return fd;
    };
    int in = -1;
    struct stat st {};
    if (!bytes) {
        const QByteArray from = FileNameBytes(source);
        RegularFileStatus status = RegularFileStatus::Failed;
        in = opened([&] { return OpenRegularFileDescriptor(AT_FDCWD, from.constData(), status, &st); });
        if (in < 0) {
            FSourceAtFault = true;
            return status == RegularFileStatus::NotRegular ? EINVAL : status == RegularFileStatus::Missing ? ENOENT
                                                                                                         : (errno ? errno : EIO);
        }
    }
    // The permission bits: those of the regular file replaced, else those the umask allows; for a copy
    // never the group's or others' reading or writing that its source does not grant. A new file is made
    // with them; a replaced one's that differ are given after. A file system without them keeps its own.
    if (FMask < 0) {
        FMask = int(::umask(0));
        ::umask(mode_t(FMask));
    }
    const mode_t sourceBits = bytes ? mode_t(07777) : st.st_mode & 07777;
    const mode_t made = NoWiderThan(0666, sourceBits) & ~mode_t(FMask);
    const mode_t wanted = replacesFile ? NoWiderThan(old.st_mode & 07777, sourceBits) : made;
    TPending p;
    p.Target = path;
    p.Named = target;
    // Locked while the copy holds it: a later scan of the folder removes it only once no one holds it.
    struct stat temp {};
    p.Fd = opened([&] {
        p.Temp = SaveTempPattern(path);
        return CreateLockedFile(p.Temp, LockRefused::Unlocked, NoWiderThan(0666, sourceBits), &temp);
    });
    if (p.Fd < 0) {
        const int err = errno ? errno : EIO;
        if (in >= 0)
            ::close(in);
        return err;
    }
    auto failed = [&](int err) {
        if (in >= 0)
            ::close(in);
        ::close(p.Fd);
        ::unlink(p.Temp.constData());
        return err ? err : EIO;
    };
    if (wanted != made && !SetPermissionBits(p.Fd, wanted))
        return failed(errno);
    long long written = 0;
    if (bytes) {
        // Every byte is checked: a short write (full disk, size limit) must not become the new file.
        if (!WriteAllBytes(p.Fd, bytes->constData(), bytes->size()))
            return failed(errno);
        written = bytes->size();
    } else {
        // The file as long as it was when opened (one that shrinks meanwhile ends at its end).
        if (const int err = CopyBytes(in, p.Fd, st.st_size, FBuffer, FSourceAtFault))
            return failed(err);
        written = st.st_size;
        ::close(in);
        in = -1;
        // The source's times are given when the copy is named (Commit): until then the temporary is as
        // young as its last write, so that no leftover rule judging by age takes it for abandoned.
        p.Times[0] = st.st_atim;
        p.Times[1] = st.st_mtim;
        p.KeepsTimes = true;
    }
    p.Device = temp.st_dev;
    if (!FMedia.contains(p.Device)) {
        TMedium m;
        m.LocksSeen = LocksSeenByEveryWriter(p.Fd);
        m.RenameKeepsTimes = RenameKeepsTimes(p.Fd);
        m.Syncfs = SyncfsReachesTheMedium(p.Fd);
        FMedia.insert(p.Device, m);
    }
    FPendingTargets.insert(p.Target);
    FPending.push_back(std::move(p));
    FPendingBytes += written;
    if (FPending.size() >= size_t(FGroupFiles) || FPendingBytes >= kGroupBytes)
        Commit();
    return 0;
}

void CCopyBatch::Fail(const TPending &p, int err)
{
    ::unlink(p.Temp.constData());
    FLastError = err;
    FFailures.append({FailedPath(p), SystemErrorReason(err)});
}

QString CCopyBatch::FailedPath(const TPending &p)
{
    return p.Named;
}

void CCopyBatch::Commit()
{
    if (FPending.empty() && FFoldersMade.isEmpty())
        return;
    std::vector<TPending> pending;
    pending.swap(FPending);
    FPendingTargets.clear();
    const long long groupBytes = FPendingBytes;
    FPendingBytes = 0;
    std::vector<int> error(pending.size(), 0), fds(pending.size(), -1);
    for (size_t i = 0; i < pending.size(); ++i)
        fds[i] = pending[i].Fd;
    // Whether the file is given the source's times after its name, and flushed once more then.
    std::vector<char> timesAfterName(pending.size(), 0);
    // 1. The bytes of every temporary on the medium, before any of them gets a name: one syncfs per file
    // system where it reaches the medium and other programs leave little unwritten there, else the
    // temporaries each by its own flush (several at once).
    if (!pending.empty())
        Reached(TCopyStep::FlushFiles);
    // The source's times: where every writer's lock is seen, given now and flushed with the bytes (the
    // lock, not the age, keeps the temporary from a leftover rule; a kill after a rename leaves the named
    // file with its times). Where locks are not seen (a network folder) the age alone tells another
    // station's rule that a temporary is abandoned: there, and where a rename stamps the file anew (FAT
    // through FUSE), the times are given after the name, and the file flushed again before its folder.
    for (size_t i = 0; i < pending.size(); ++i) {
        const TPending &p = pending[i];
        if (!p.KeepsTimes)
            continue;
        const TMedium m = FMedia.value(p.Device);
        if (m.LocksSeen && ::futimens(p.Fd, p.Times) != 0 && !FileSystemLacksIt(errno))
            error[i] = errno ? errno : EIO;
        timesAfterName[i] = !m.LocksSeen || !m.RenameKeepsTimes;
    }
    QSet<unsigned long long> devices;
    for (const TPending &p : pending)
        devices.insert(p.Device);
    const bool othersBusy = !devices.isEmpty() && OthersLeaveMuchUnwritten(groupBytes);
    for (const unsigned long long device : devices) {
        std::vector<size_t> of;
        for (size_t i = 0; i < pending.size(); ++i)
            if (pending[i].Device == device && !error[i])
                of.push_back(i);
        if (of.empty())
            continue;
        if (of.size() >= kSyncfsFrom && FMedia.value(device).Syncfs && !othersBusy) {
            int r;
            do
                r = ::syncfs(pending[of.front()].Fd);
            while (r != 0 && errno == EINTR);
            const int err = r == 0 ? 0 : errno;
            for (const size_t i : of)
                error[i] = err;
            if (!FSyncDevices.contains(device)) {
                // The file system is flushed once more when the copy ends (Finish).
                const QByteArray folder = FolderOf(pending[of.front()].Target);
                const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir >= 0) {
                    FSyncDevices.insert(device);
                    FSyncFds.push_back(dir);
                    FSyncFolders.push_back(folder);
                }
            }
        } else {
            FsyncTogether(fds, of, error);
        }
    }
    // 2. The names, each temporary renamed over its target while still held; then its times where they
    // come after the name.
    std::vector<char> named(pending.size(), 0);
    std::vector<size_t> again;
    for (size_t i = 0; i < pending.size(); ++i) {
        const TPending &p = pending[i];
        if (error[i])
            continue;
        Reached(TCopyStep::Rename);
        if (FileRename(p.Temp.constData(), p.Target.constData()) != 0) {
            error[i] = errno ? errno : EIO;
            continue;
        }
        named[i] = 1;
        if (!timesAfterName[i])
            continue;
        if (::futimens(p.Fd, p.Times) != 0 && !FileSystemLacksIt(errno))
            error[i] = errno ? errno : EIO;
        else
            again.push_back(i);
    }
    // The times given after the names on the medium before the folders are flushed.
    if (!again.empty())
        FsyncTogether(fds, again, error);
    QSet<QByteArray> folders;
    const size_t namedFrom = FNamed.size(); // this group's names in FNamed
    for (size_t i = 0; i < pending.size(); ++i) {
        ::close(pending[i].Fd); // the lock goes with it
        if (!error[i]) {
            ++FCommitted;
            folders.insert(FolderOf(pending[i].Target));
            FNamed.emplace_back(pending[i].Device, pending[i].Target);
        } else if (named[i]) {
            // Whole under its name, but its times are not (or not surely) on the medium: not told copied.
            FLastError = error[i];
            FFailures.append({FailedPath(pending[i]), SystemErrorReason(error[i])});
            folders.insert(FolderOf(pending[i].Target));
        } else {
            Fail(pending[i], error[i]);
        }
    }
    // 3. Each folder that got names, and the folders that hold the folders made, flushed once.
    const QSet<QByteArray> made = std::exchange(FFoldersMade, {});
    for (const QByteArray &folder : made)
        folders.insert(FolderOf(folder));
    for (const QByteArray &folder : std::as_const(folders)) {
        Reached(TCopyStep::FlushFolder);
        if (!FlushFolderOf(folder + "/.")) { // the names given there may not be on the disk
            FLastError = errno ? errno : EIO;
            NotConfirmed(folder, namedFrom, made, FLastError);
        }
    }
    // Below a folder made whose name was not confirmed, no name is.
    for (size_t i = namedFrom; i < FNamed.size() && !FUnconfirmedFolders.isEmpty(); ++i)
        for (auto f = FUnconfirmedFolders.cbegin(); f != FUnconfirmedFolders.cend(); ++f)
            if (FNamed[i].second.startsWith(f.key() + '/'))
                NotConfirmed(FNamed[i].second, f.value());
}

void CCopyBatch::NotConfirmed(const QByteArray &folder, size_t namedFrom, const QSet<QByteArray> &made, int err)
{
    for (const QByteArray &m : made)
        if (FolderOf(m) == folder && !FUnconfirmedFolders.contains(m))
            FUnconfirmedFolders.insert(m, err);
    for (size_t i = namedFrom; i < FNamed.size(); ++i)
        if (FolderOf(FNamed[i].second) == folder)
            NotConfirmed(FNamed[i].second, err);
}

void CCopyBatch::NotConfirmed(const QByteArray &target, int err)
{
    if (!FUnconfirmedTargets.contains(target)) {
        FUnconfirmedTargets.insert(target);
        FUnconfirmed.append({FileNameFromBytes(target), SystemErrorReason(err)});
    }
}

void CCopyBatch::Finish()
{
    Commit();
    if (FSyncFds.empty())
        return;
    Reached(TCopyStep::FlushFileSystem);
    for (size_t i = 0; i < FSyncFds.size(); ++i) {
        int r;
        do
            r = ::syncfs(FSyncFds[i]);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            // Every name given on that file system may not be on the disk.
            FLastError = errno;
            struct stat st {};
            const bool known = ::fstat(FSyncFds[i], &st) == 0;
            for (const auto &[on, target] : FNamed)
                if (!known || on == st.st_dev)
                    NotConfirmed(target, FLastError);
        }
        ::close(FSyncFds[i]);
    }
    FSyncFds.clear();
    FSyncFolders.clear();
    FSyncDevices.clear();
}

QList<TCopyFailure> CCopyBatch::TakeFailures()
{
    QList<TCopyFailure> out;
    out.swap(FFailures);
    return out;
}

QList<TCopyFailure> CCopyBatch::TakeUnconfirmed()
{
    QList<TCopyFailure> out;
    out.swap(FUnconfirmed);
    return out;
}

void EmptyFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || info.isSymLink())
        return;
    QDir dir(folder);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(name);
        const QFileInfo e(path);
        if (e.isDir() && !e.isSymLink())
            QDir(path).removeRecursively();
        else
            ::unlink(QFile::encodeName(path).constData());
    }
}

QString CopyFailureReason(const QString &errorText)
{
    const QStringList lines = errorText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? errorText.trimmed() : lines.last().trimmed();
}

QString FailedFileLine(const QString &path, const QString &reason)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

void RemoveEmptyFolders(const QStringList &folders)
{
    for (const QString &folder : folders)
        ::rmdir(FileNameBytes(folder).constData()); // refused, as it should be, where the folder holds anything
}
