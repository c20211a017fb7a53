// Copies of many files (CCopyBatch): the bytes whole whichever way they pass (the kernel's copy, or read
// and write where it copies nothing or is not offered), the source's time kept, the readers never more than
// the source's; a copy waiting for its name is young, and named it has the source's times (a FAT stick
// through FUSE too); a copy killed and run again at once leaves no temporary; a low descriptor limit fails
// no file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/stalefiles.h"
#include "tests/common/fusefatmount.h"
#include "tests/common/killedchild.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"

namespace {
// Bytes of a file of its own: no two files of a test alike, so a name holding another's bytes shows.
QByteArray Contents(int i, int size)
{
    QByteArray b(size, '\0');
    for (int k = 0; k < size; ++k)
        b[k] = char((k * 131 + i * 7919 + k / 977) & 0xFF);
    return b;
}

struct stat StatOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

bool IsMarked(const QString &name) { return !SaveTempTarget(QFile::encodeName(name)).isEmpty(); }

int g_refused = 0;
ssize_t CopyRefused(int, int, size_t)
{
    errno = g_refused;
    return -1;
}
ssize_t CopiesNothing(int, int, size_t) { return 0; }
// The kernel copies a little, then is not offered any more (the bytes go on through read and write).
ssize_t CopiesAFewThenRefuses(int in, int out, size_t size)
{
    static int calls = 0;
    if (++calls % 2 == 0) {
        errno = EXDEV;
        return -1;
    }
    return ::copy_file_range(in, nullptr, out, nullptr, std::min<size_t>(size, 1000), 0);
}

// A time of 2020 with its nanoseconds.
constexpr struct timespec k2020{1583020800, 123456789};
} // namespace

// Whichever way the bytes pass, the copy is whole (a file of several MB, an empty one), keeps the source's
// time to the nanosecond, and whatever the system says of its copy call but "not offered" fails the file.
TEST(CopyBatch, BytesWholeAndTheSourcesTimeWhicheverWayTheyPass)
{
    const struct {
        const char *Name;
        ssize_t (*CopyRange)(int, int, size_t);
        int Refused;
    } ways[] = {
        {"by the kernel", nullptr, 0},
        {"another file system (EXDEV)", CopyRefused, EXDEV},
        {"no such call (ENOSYS)", CopyRefused, ENOSYS},
        {"not offered (EOPNOTSUPP)", CopyRefused, EOPNOTSUPP},
        {"not for this file (EINVAL)", CopyRefused, EINVAL},
        {"copies nothing", CopiesNothing, 0},
        {"a part, then not offered", CopiesAFewThenRefuses, 0},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<QByteArray> sources = {Contents(1, 3 * 1024 * 1024 + 17), QByteArray(), Contents(2, 4000)};
    for (int i = 0; i < sources.size(); ++i) {
        const QString from = dir.filePath("source" + QString::number(i));
        ASSERT_TRUE(WriteAll(from, sources[i]));
        const struct timespec times[2] = {k2020, k2020};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(from).constData(), times, 0), 0);
    }
    int n = 0;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.Name);
        g_refused = way.Refused;
        TFileCallHooks hooks;
        hooks.CopyRange = way.CopyRange;
        const TInstalledFileCallHooks installed(hooks);
        CCopyBatch batch;
        QStringList targets;
        for (int i = 0; i < sources.size(); ++i) {
            targets << dir.filePath("copy" + QString::number(n++));
            EXPECT_EQ(batch.Add(dir.filePath("source" + QString::number(i)), targets.last()), 0);
        }
        batch.Finish();
        EXPECT_TRUE(batch.TakeFailures().isEmpty());
        for (int i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(ReadAll(targets[i]), sources[i]) << i;
            const struct stat st = StatOf(targets[i]);
            EXPECT_EQ(st.st_mtim.tv_sec, k2020.tv_sec) << i;
            EXPECT_EQ(st.st_mtim.tv_nsec, k2020.tv_nsec) << i;
        }
    }
    // A real failure of the kernel's copy (a failing medium) fails the file, and leaves nothing of it.
    g_refused = EIO;
    TFileCallHooks hooks;
    hooks.CopyRange = CopyRefused;
    const TInstalledFileCallHooks installed(hooks);
    CCopyBatch batch;
    EXPECT_EQ(batch.Add(dir.filePath("source0"), dir.filePath("failed")), EIO);
    batch.Finish();
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name == "failed" || IsMarked(name)) << name.toStdString();
}

// A copy waiting in its group for its name is as young as the copy (its last change and its status change
// both of now, not the source's of 2020): where a lock is not seen, another station's leftover rule judges
// it by its age alone. Once named it has the source's times: to the nanosecond on the temporary folder, to
// FAT's two seconds on a FAT stick mounted through FUSE (whose rename stamps the file with the time of the
// rename), where `cp -a` keeps them too.
TEST(CopyBatch, AWaitingCopyIsYoungAndTheNamedCopyHasTheSourcesTimes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TFusefatImage stick;
    const struct {
        const char *Name;
        QString Folder;
        bool Fat;
    } media[] = {
        {"the temporary folder", dir.filePath("to"), false},
        {"a FAT stick through FUSE", stick.Mounted() ? stick.Path() : QString(), true},
    };
    ASSERT_TRUE(QDir().mkpath(dir.filePath("to")));
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names << QString::number(1583020800 + i) + ".tdb";
        const QString from = dir.filePath(names.last());
        ASSERT_TRUE(WriteAll(from, Contents(i, 3000 + 5000 * i)));
        const struct timespec times[2] = {k2020, k2020};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(from).constData(), times, 0), 0);
    }
    for (const auto &medium : media) {
        SCOPED_TRACE(medium.Name);
        if (medium.Folder.isEmpty()) {
            std::printf("no FAT stick through FUSE here (fusefat, mkfs.vfat or /dev/fuse missing)\n");
            continue;
        }
        const time_t started = ::time(nullptr);
        CCopyBatch batch;
        for (const QString &name : names)
            ASSERT_EQ(batch.Add(dir.filePath(name), QDir(medium.Folder).filePath(name)), 0);
        ASSERT_EQ(batch.Pending(), names.size()) << "the copies wait in their group";
        int waiting = 0;
        for (const QString &name : QDir(medium.Folder).entryList(QDir::Files | QDir::Hidden)) {
            if (!IsMarked(name))
                continue;
            ++waiting;
            const struct stat st = StatOf(QDir(medium.Folder).filePath(name));
            EXPECT_GE(st.st_mtime, started - 2) << name.toStdString() << " looks as old as its source";
            EXPECT_GE(st.st_ctime, started - 2) << name.toStdString();
        }
        EXPECT_EQ(waiting, names.size());
        batch.Finish();
        EXPECT_TRUE(batch.TakeFailures().isEmpty());
        for (const QString &name : names) {
            const QString to = QDir(medium.Folder).filePath(name);
            EXPECT_EQ(ReadAll(to), ReadAll(dir.filePath(name))) << name.toStdString();
            const struct stat st = StatOf(to);
            if (medium.Fat) {
                EXPECT_LE(std::llabs((long long)st.st_mtime - (long long)k2020.tv_sec), 2) << name.toStdString();
            } else {
                EXPECT_EQ(st.st_mtim.tv_sec, k2020.tv_sec) << name.toStdString();
                EXPECT_EQ(st.st_mtim.tv_nsec, k2020.tv_nsec) << name.toStdString();
            }
        }
        for (const QString &name : QDir(medium.Folder).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(IsMarked(name)) << name.toStdString();
    }
}

// A copy is never open to more accounts than its source: the group's and others' reading and writing that
// the source lacks are taken away from what a new file would get (the umask's) and from what a replaced
// file had; what the source grants stays within the umask's or the replaced file's.
TEST(CopyBatch, NeverReadableByMoreAccountsThanTheSource)
{
    const struct {
        mode_t Source;
        mode_t Replaced; // 0: a new file
        mode_t Mask;
        mode_t Expected;
    } cases[] = {
        {0600, 0, 022, 0600},    {0640, 0, 022, 0640},    {0644, 0, 022, 0644},  {0666, 0, 022, 0644},
        {0644, 0, 077, 0600},    {0400, 0, 022, 0600},    {0604, 0, 022, 0604},  {0600, 0644, 022, 0600},
        {0640, 0666, 022, 0640}, {0644, 0640, 022, 0640}, {0666, 0660, 077, 0660},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::asprintf("source %o, replaced %o, umask %03o", c.Source, c.Replaced, c.Mask).toStdString());
        const QString from = dir.filePath("source" + QString::number(n)), to = dir.filePath("copy" + QString::number(n));
        ++n;
        ASSERT_TRUE(WriteAll(from, "a patient's measurement"));
        ASSERT_EQ(::chmod(QFile::encodeName(from).constData(), c.Source), 0);
        if (c.Replaced) {
            ASSERT_TRUE(WriteAll(to, "an older copy"));
            ASSERT_EQ(::chmod(QFile::encodeName(to).constData(), c.Replaced), 0);
        }
        const mode_t old = ::umask(c.Mask);
        {
            CCopyBatch batch;
            EXPECT_EQ(batch.Add(from, to), 0);
            batch.Finish();
            EXPECT_TRUE(batch.TakeFailures().isEmpty());
        }
        ::umask(old);
        EXPECT_EQ(ReadAll(to), "a patient's measurement");
        EXPECT_EQ(StatOf(to).st_mode & 07777, c.Expected);
    }
}

namespace {
int g_reachedFd = -1;
int g_renames = 0;
void StopAtTheThirdRename(TCopyStep step)
{
    if (step == TCopyStep::Rename && ++g_renames == 3) {
        (void)!::write(g_reachedFd, "r", 1);
        for (;;)
            ::pause();
    }
}

// Copies the files of from into to (the leftovers of an earlier copy there that no program holds go first,
// as every copy does): the failures.
int CopyAll(const QString &from, const QString &to, const QStringList &names)
{
    RemoveStaleSaveTemps(to, [&](const QByteArray &target) { return names.contains(QFile::decodeName(target)); },
                         kAgeUnlessLocksSeen);
    CCopyBatch batch;
    int failed = 0;
    for (const QString &name : names)
        failed += batch.Add(QDir(from).filePath(name), QDir(to).filePath(name)) != 0 ? 1 : 0;
    batch.Finish();
    return failed + int(batch.TakeFailures().size());
}
} // namespace

// A copy killed half-way through its renames leaves marked temporaries. While the copy lives it holds
// them, and no other copy takes them; once it is gone, a copy run at once (no waiting for an age: locks are
// seen on this file system) leaves none, and every file is whole.
TEST(CopyBatch, ACopyKilledThenRunAgainAtOnceLeavesNoTemporary)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString from = dir.filePath("from"), to = dir.filePath("to");
    ASSERT_TRUE(QDir().mkpath(from));
    ASSERT_TRUE(QDir().mkpath(to));
    const int dirFd = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const bool locksSeen = LocksSeenByEveryWriter(dirFd);
    ::close(dirFd);
    if (!locksSeen)
        GTEST_SKIP() << "locks are not seen on the temporary folder's file system";
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        names << QString::number(1765000000 + i) + ".tdb";
        ASSERT_TRUE(WriteAll(QDir(from).filePath(names.last()), Contents(i, 5000 + i)));
    }
    int reached[2];
    ASSERT_EQ(::pipe(reached), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reached[0]);
        g_reachedFd = reached[1];
        SetCopyStepHook(StopAtTheThirdRename);
        CopyAll(from, to, names);
        ::_exit(0);
    }
    ::close(reached[1]);
    char c = 0;
    const bool got = ::read(reached[0], &c, 1) == 1;
    ::close(reached[0]);
    auto marked = [&] {
        QStringList found;
        for (const QString &name : QDir(to).entryList(QDir::Files | QDir::Hidden))
            if (IsMarked(name))
                found << name;
        return found;
    };
    if (got) {
        EXPECT_EQ(marked().size(), names.size() - 2) << "the temporaries of the names not yet given";
        EXPECT_EQ(RemoveStaleSaveTemps(to, [](const QByteArray &) { return true; }, kAgeUnlessLocksSeen), 0)
            << "the living copy holds them";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(got) << "the copy never got to its third rename";

    EXPECT_EQ(CopyAll(from, to, names), 0);
    EXPECT_TRUE(marked().isEmpty()) << marked().join(' ').toStdString();
    for (const QString &name : names)
        EXPECT_EQ(ReadAll(QDir(to).filePath(name)), ReadAll(QDir(from).filePath(name))) << name.toStdString();
}

namespace {
// In a child with the soft descriptor limit `limit`: copies files 0.tdb .. files-1 of from into to, with
// taken descriptors opened (and kept) once the copy has begun, as the rest of a program may. The child's
// exit code: the files that failed (at most 250), 255 when it could not run.
int CopyUnderDescriptorLimit(const QString &from, const QString &to, int files, rlim_t limit, int taken)
{
    const pid_t child = ::fork();
    if (child < 0)
        return 255;
    if (child == 0) {
        struct rlimit rl {};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
            ::_exit(255);
        int failed = 0;
        {
            CCopyBatch batch;
            std::vector<int> held;
            for (int i = 0; i < files; ++i) {
                const QString name = QString::number(i) + ".tdb";
                failed += batch.Add(QDir(from).filePath(name), QDir(to).filePath(name)) != 0 ? 1 : 0;
                if (i == 0)
                    for (int k = 0; k < taken; ++k)
                        held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
            batch.Finish();
            failed += int(batch.TakeFailures().size());
        }
        ::_exit(std::min(failed, 250));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
} // namespace

// A copy of more files than the descriptor limit allows open at once copies every one: within the limit
// from the start, and also when the rest of the program takes what was free while the copy runs.
TEST(CopyBatch, ALowDescriptorLimitFailsNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString from = dir.filePath("from");
    ASSERT_TRUE(QDir().mkpath(from));
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(WriteAll(QDir(from).filePath(QString::number(i) + ".tdb"), Contents(i, 700)));
    long long open = 0;
    for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        open += fd.isEmpty() ? 0 : 1;
    // The second: a few descriptors left, so the copy's groups are small, and few files keep it fast.
    const struct {
        const char *Name;
        rlim_t Limit;
        int Taken;
        int Files;
    } cases[] = {
        {"ulimit -n 256", 256, 0, kFiles},
        {"all free descriptors taken during the copy", rlim_t(open + 96), 90, 60},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString to = dir.filePath("to" + QString::number(n++));
        ASSERT_TRUE(QDir().mkpath(to));
        EXPECT_EQ(CopyUnderDescriptorLimit(from, to, c.Files, c.Limit, c.Taken), 0);
        int whole = 0;
        for (int i = 0; i < c.Files; ++i)
            whole += ReadAll(QDir(to).filePath(QString::number(i) + ".tdb")) == Contents(i, 700) ? 1 : 0;
        EXPECT_EQ(whole, c.Files);
        for (const QString &name : QDir(to).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(IsMarked(name)) << name.toStdString();
    }
}
