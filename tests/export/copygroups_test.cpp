// Copies that write their files in groups: a copy killed at any of its flush points, at a rename or in the
// middle of a file leaves under each name the file that was there or the whole copy, beside it only marked
// temporaries, and the next copy leaves none; a copy onto a disk that fills up stops at the first file that
// does not fit and says how many files were copied, how many were not and the space still needed; and a copy
// costs a handful of flushes, not two per file.
#include "tests/common/fulldisk.h"
#include "tests/common/killedchild.h"
#include "tests/export/export_fixture.h"
#include "tests/platform/testfiles.h"
#include "tests/platform/filecallhooks.h"
#include "tests/common/failingdisk.h"

#include "export/copying.h"
#include "export/normbase.h"
#include "reports/archivecopy.h"
#include "measurement/measurementfile.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Where the child is to stop: at the ordinal-th time it reaches step, or (Write) in the middle of the
// ordinal-th large write.
struct TStop {
    const char *Name;
    bool AtWrite;
    TCopyStep Step;
    int Ordinal;
    bool TemporariesLeft; // the kill comes before every file has its name
    bool BaseOnly;        // a step only the copy of the whole base reaches (a second folder)
};

int g_pipe = -1;
TStop g_stop{};
int g_seen = 0;

[[noreturn]] void StopHere()
{
    (void)!::write(g_pipe, "s", 1);
    for (;;)
        ::pause();
}

void StopAtStep(TCopyStep step)
{
    if (!g_stop.AtWrite && step == g_stop.Step && ++g_seen == g_stop.Ordinal)
        StopHere();
}

ssize_t StopInAWrite(int fd, const void *data, size_t size)
{
    if (g_stop.AtWrite && size > 4096 && ++g_seen == g_stop.Ordinal) {
        (void)!::write(fd, data, size / 2);
        StopHere();
    }
    return ::write(fd, data, size);
}

// The same where the kernel copies the bytes.
ssize_t StopInACopy(int in, int out, size_t size)
{
    if (g_stop.AtWrite && size > 4096 && ++g_seen == g_stop.Ordinal) {
        (void)!::copy_file_range(in, nullptr, out, nullptr, size / 2, 0);
        StopHere();
    }
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

bool IsMarked(const QString &relative)
{
    return !SaveTempTarget(QFile::encodeName(QFileInfo(relative).fileName())).isEmpty();
}

// Bytes of a file of its own: no two files of a test alike, so a name holding another's bytes shows.
QByteArray Contents(int i, int size)
{
    QByteArray b(size, '\0');
    for (int k = 0; k < size; ++k)
        b[k] = char((k * 131 + i * 7919 + k / 977) & 0xFF);
    return b;
}

class CopyGroups : public ExportTest {
protected:
    // A patients base of n measurements with their cards, and pictures in 3DView.
    void MakeBase(int n)
    {
        ASSERT_TRUE(QDir().mkpath(base.filePath("3DView")));
        for (int i = 0; i < n; ++i) {
            const QString code = QString::number(9000 + i);
            const QString tdb = base.filePath(QString::number(1765000000 + i) + ".tdb");
            WriteBytes(tdb, Contents(i, 9000 + 100 * i));
            Measurements << qMakePair(tdb, code);
            WriteBytes(base.filePath(code + ".crd"), "[card " + code.toLatin1() + "]\r\n");
            if (i % 2 == 0)
                WriteBytes(base.filePath("3DView/" + QString::number(1765000000 + i) + ".jpg"), Contents(100 + i, 6000));
        }
    }
    QList<QPair<QString, QString>> Measurements;
};

} // namespace

// A copy (the whole base, and measurements with their cards) killed at each flush point, at the first and at
// a later rename, and in the middle of a file's write: each name in the destination holds the file it held
// before (an older copy of one file was there) or the whole new one, and every other file is a marked
// temporary; the next copy, run at once, leaves none and copies all.
TEST_F(CopyGroups, AKillAnywhereLeavesWholeFilesOrMarkedTemporariesThatTheNextCopyRemoves)
{
    MakeBase(6);
    const TStop stops[] = {
        {"in the middle of the first file", true, {}, 1, true, false},
        {"in the middle of the fourth file", true, {}, 4, true, false},
        {"at the flush of the written files", false, TCopyStep::FlushFiles, 1, true, false},
        {"at the first rename", false, TCopyStep::Rename, 1, true, false},
        {"at the fifth rename", false, TCopyStep::Rename, 5, true, false},
        {"at the first folder flush", false, TCopyStep::FlushFolder, 1, false, false},
        {"at the second folder flush", false, TCopyStep::FlushFolder, 2, false, true},
        {"at the last flush of the file system", false, TCopyStep::FlushFileSystem, 1, false, false},
    };
    const struct {
        const char *Name;
        bool Base;
        std::function<void(const QString &to)> Copy;
    } kinds[] = {
        {"whole base", true, [&](const QString &to) { CopyPatientsBase(base.path(), to); }},
        {"measurements", false,
         [&](const QString &to) {
             TMeasurementCopier copier(to, base.path(), false);
             for (const auto &m : Measurements)
                 copier.Copy(m.first, m.second);
             copier.Finish(false);
         }},
    };
    const QString first = QFileInfo(Measurements.first().first).fileName();
    const QByteArray older = "an older copy";
    const int destFd = ::open(QFile::encodeName(dest.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(destFd, 0);
    const bool locksSeen = LocksSeenByEveryWriter(destFd);
    ::close(destFd);
    int n = 0;
    for (const auto &kind : kinds)
        for (const TStop &stop : stops) {
            if (stop.BaseOnly && !kind.Base)
                continue;
            SCOPED_TRACE(std::string(kind.Name) + ", " + stop.Name);
            const QString to = dest.filePath(QString::number(n++));
            ASSERT_TRUE(QDir().mkpath(to));
            WriteBytes(QDir(to).filePath(first), older);
            const bool reached = RunKilledWhenReached([&](int reachedFd) {
                g_pipe = reachedFd;
                g_stop = stop;
                g_seen = 0;
                // Other programs leave little unwritten, whatever the machine does meanwhile: the copy takes
                // the path with a flush of the whole file system at its end, where the last stop waits.
                SetUnwrittenBytesProbe([]() -> long long { return 0; });
                SetCopyStepHook(&StopAtStep);
                TFileCallHooks hooks;
                hooks.Write = &StopInAWrite;
                hooks.CopyRange = &StopInACopy;
                SetFileCallHooks(hooks);
                kind.Copy(to);
                ::_exit(0);
            });
            ASSERT_TRUE(reached) << "the copy never got there";
            int marked = 0;
            for (const QString &name : FilesBelow(to)) {
                if (IsMarked(name)) {
                    ++marked;
                    continue;
                }
                const QByteArray bytes = FileBytes(QDir(to).filePath(name));
                if (name == first && bytes == older)
                    continue;
                EXPECT_EQ(bytes, FileBytes(base.filePath(name))) << "torn or foreign under its name: " << name.toStdString();
            }
            if (stop.TemporariesLeft) {
                EXPECT_GT(marked, 0) << "the kill left no temporary: it came too late to tell anything";
            } else {
                EXPECT_EQ(marked, 0) << "every file had its name";
            }
            // The next copy, at once: where locks are seen, a temporary no program holds is abandoned at
            // any age; elsewhere (a network file system) once old enough.
            if (!locksSeen) {
                for (const QString &name : FilesBelow(to)) {
                    ASSERT_TRUE(SetFileAge(QDir(to).filePath(name), kStaleFileAgeSeconds + 60));
                }
            }
            kind.Copy(to);
            QStringList left;
            for (const QString &name : FilesBelow(to)) {
                if (IsMarked(name))
                    left << name;
                else
                    EXPECT_EQ(FileBytes(QDir(to).filePath(name)), FileBytes(base.filePath(name))) << name.toStdString();
            }
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
            EXPECT_EQ(FileBytes(QDir(to).filePath(first)), FileBytes(Measurements.first().first));
        }
    boxes.Clear();
}

// A disk that fills up: the copy stops at the first file that does not fit (no file after it is written),
// says how many files were copied, how many were not and the MB still needed beyond the free space, and
// leaves no temporary; the files copied are whole. For the whole base, measurements with their cards, and the
// norm base.
TEST_F(CopyGroups, AFullDiskStopsTheCopyAtTheFirstFileThatDoesNotFit)
{
    QTemporaryDir mountRoot;
    TFullDisk disk(mountRoot.path(), "size=1m");
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    // 12 measurements of 100-200 KB and their cards: about 1.8 MB, of which 1 MB fits.
    for (int i = 0; i < 12; ++i) {
        const QString code = QString::number(9000 + i);
        const QString tdb = base.filePath(QString::number(1765000000 + i) + ".tdb");
        WriteBytes(tdb, Contents(i, 100000 + 9000 * i));
        Measurements << qMakePair(tdb, code);
        WriteBytes(base.filePath(code + ".crd"), "[card]\r\n");
    }
    auto expectStoppedAtFirstFull = [&](const QString &to, const TCopyNoSpace &full, const QStringList &order,
                                        const QString &sourceFolder) {
        ASSERT_TRUE(full.Full);
        const QStringList names = FilesBelow(to);
        QStringList marked;
        for (const QString &name : names)
            if (IsMarked(name))
                marked << name;
        EXPECT_TRUE(marked.isEmpty()) << marked.join(' ').toStdString();
        EXPECT_EQ(full.Copied, names.size());
        EXPECT_EQ(full.Copied + full.NotCopied, order.size());
        // The files copied are the first ones of the copy's order, whole: it stopped at the first refused.
        long long rest = 0;
        for (int i = 0; i < order.size(); ++i) {
            if (i < full.Copied) {
                EXPECT_TRUE(names.contains(order[i])) << order[i].toStdString();
                EXPECT_EQ(FileBytes(QDir(to).filePath(order[i])), FileBytes(QDir(sourceFolder).filePath(order[i])));
            } else {
                rest += QFileInfo(QDir(sourceFolder).filePath(order[i])).size();
            }
        }
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(QFile::encodeName(to).constData(), &fs), 0);
        const long long free = static_cast<long long>(fs.f_bavail) * fs.f_frsize;
        EXPECT_EQ(full.BytesNeeded, std::max(1LL, rest - free));
        EXPECT_GT(full.NotCopied, 0);
        EXPECT_GT(full.Copied, 0);
    };

    {
        SCOPED_TRACE("whole base");
        const QString to = QDir(disk.Path).filePath("base");
        const TTreeCopyResult r = CopyPatientsBase(base.path(), to);
        const QStringList order =
            QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        expectStoppedAtFirstFull(to, r.NoSpace, order, base.path());
        EXPECT_TRUE(r.Failed.isEmpty()) << "the refused file is told by the counts, not as one failure of many";
        const QString text = NoSpaceText(r.NoSpace);
        EXPECT_TRUE(text.contains(QString::number(r.NoSpace.NotCopied) + " files were not copied")) << text.toStdString();
        EXPECT_TRUE(text.endsWith(ByteAmountText(r.NoSpace.BytesNeeded) + " more free space is needed for them."))
            << text.toStdString();
        ASSERT_TRUE(QDir(to).removeRecursively());
    }
    {
        SCOPED_TRACE("measurements with their cards");
        const QString to = QDir(disk.Path).filePath("stick");
        boxes.Clear();
        {
            TMeasurementCopier copier(to, base.path(), false);
            for (const auto &m : Measurements)
                copier.Copy(m.first, m.second);
            copier.Finish(false);
        }
        QStringList order;
        for (const auto &m : Measurements)
            order << QFileInfo(m.first).fileName() << m.second + ".crd";
        ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('\n').toStdString();
        const QString text = boxes.Texts().first();
        const QStringList names = FilesBelow(to);
        TCopyNoSpace full;
        full.Full = true;
        full.Copied = names.size();
        full.NotCopied = order.size() - names.size();
        long long rest = 0;
        for (int i = int(full.Copied); i < order.size(); ++i)
            rest += QFileInfo(base.filePath(order[i])).size();
        full.BytesNeeded = BytesStillNeeded(to, rest);
        EXPECT_EQ(text, NoSpaceText(full));
        expectStoppedAtFirstFull(to, full, order, base.path());
        ASSERT_TRUE(QDir(to).removeRecursively());
        boxes.Clear();
    }
    {
        SCOPED_TRACE("norm base");
        const QString normOnDisk = QDir(disk.Path).filePath("norm");
        ASSERT_TRUE(QDir().mkpath(normOnDisk));
        boxes.Clear();
        {
            TNormBaseAdder adder(normOnDisk);
            for (const auto &m : Measurements) {
                // Norm copies have the measurement file's full size.
                WriteBytes(m.first, Contents(1, int(kMeasurementFileSize)));
                adder.Add(m.first);
            }
            adder.Finish();
        }
        const QStringList names = FilesBelow(normOnDisk);
        for (const QString &name : names)
            EXPECT_FALSE(IsMarked(name)) << name.toStdString();
        ASSERT_FALSE(names.isEmpty());
        ASSERT_LT(names.size(), Measurements.size());
        ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('\n').toStdString();
        // In the norm base's words, naming it.
        const QString words = FormatNumberedText(LoadText(30805), {normOnDisk, int(names.size()),
                                                                   int(Measurements.size() - names.size()),
                                                                   QStringLiteral("SPACE")});
        EXPECT_TRUE(boxes.Texts().first().startsWith(words.section(QStringLiteral("SPACE"), 0, 0)))
            << boxes.Texts().first().toStdString();
        EXPECT_TRUE(boxes.Texts().first().startsWith("The disk of the norm base " + normOnDisk + " is full"))
            << boxes.Texts().first().toStdString();
        // The numbers follow one another: each copy was named with the next.
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ(ReadNormCodeNumber(QDir(normOnDisk).filePath(names[i])), i + 1) << names[i].toStdString();
        boxes.Clear();
    }
}

namespace {
long long g_unwritten = 0;
long long UnwrittenAsTold() { return g_unwritten; }
} // namespace

// Run only inside the traced child (CopyGroups.AFewFlushesForAWholeCopy starts it), with what other
// programs hold unwritten as the parent tells (ZIRA_COPY_TRACE_UNWRITTEN, bytes): the flushes a copy chooses
// do not then depend on what the rest of the machine writes meanwhile.
TEST(CopyGroupsTraced, DISABLED_CopyOfABase)
{
    const QString root = qEnvironmentVariable("ZIRA_COPY_TRACE_FOLDER");
    ASSERT_FALSE(root.isEmpty());
    g_unwritten = qEnvironmentVariable("ZIRA_COPY_TRACE_UNWRITTEN").toLongLong();
    SetUnwrittenBytesProbe(&UnwrittenAsTold);
    const TTreeCopyResult r = CopyPatientsBase(root + "/base", root + "/copy");
    ASSERT_TRUE(r.Failed.isEmpty());
}

// Seen as the kernel sees it (strace): a copy of a base of 120 files costs a few flushes in all (each file's
// bytes flushed with the others before the renames, each folder once after them, the file system at the
// end), far from the two per file of a save. In the temporary folder and on an overlay mount (the usual
// root of a container: its syncfs flushes the upper layer's file system whole). On a busy machine (other
// programs hold a GB unwritten) the copy waits for no one else's writes: no syncfs, each file flushed once
// by its own fsync, each folder once.
TEST_F(CopyGroups, AFewFlushesForAWholeCopy)
{
    if (QProcess::execute(QStringLiteral("strace"), {"-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    for (const bool busy : {false, true})
    for (const bool overlay : {false, true}) {
        SCOPED_TRACE(std::string(overlay ? "an overlay mount" : "the temporary folder") + (busy ? ", busy" : ""));
        QTemporaryDir dir, layers;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        if (overlay) {
            for (const char *layer : {"lower", "upper", "work"})
                ASSERT_TRUE(QDir(layers.path()).mkdir(layer));
            const QByteArray options = "lowerdir=" + QFile::encodeName(layers.filePath("lower")) +
                                       ",upperdir=" + QFile::encodeName(layers.filePath("upper")) +
                                       ",workdir=" + QFile::encodeName(layers.filePath("work"));
            if (::mount("overlay", QFile::encodeName(root).constData(), "overlay", 0, options.constData()) != 0) {
                std::printf("no overlay mount here (%s): only the temporary folder\n", std::strerror(errno));
                continue;
            }
        }
        const auto unmount = qScopeGuard([&] {
            if (overlay)
                ::umount2(QFile::encodeName(root).constData(), MNT_DETACH);
        });
        ASSERT_TRUE(QDir().mkpath(root + "/base/3DView"));
        int files = 0;
        for (int i = 0; i < 60; ++i) {
            WriteBytes(root + "/base/" + QString::number(1765000000 + i) + ".tdb", Contents(i, 20000));
            WriteBytes(root + "/base/3DView/" + QString::number(1765000000 + i) + ".jpg", Contents(i + 1, 3000));
            files += 2;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZIRA_COPY_TRACE_FOLDER", root);
        env.insert("ZIRA_COPY_TRACE_UNWRITTEN", busy ? "1073741824" : "0");
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(root);
        const QString log = layers.filePath("trace");
        child.start("strace", {"-f", "-qq", "-e", "trace=fsync,fdatasync,syncfs,sync,sync_file_range", "-o", log,
                               QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                               "--gtest_filter=CopyGroupsTraced.DISABLED_CopyOfABase"});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        ASSERT_EQ(FilesBelow(root + "/copy").size(), files);
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        static const QRegularExpression flush(R"(\b(fsync|fdatasync|syncfs|sync|sync_file_range)\()");
        int flushes = 0, syncfs = 0;
        for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
            const QRegularExpressionMatch m = flush.match(line);
            flushes += m.hasMatch() ? 1 : 0;
            syncfs += m.hasMatch() && m.captured(1) == "syncfs" ? 1 : 0;
        }
        std::printf("%d flushes (%d syncfs) for %d files copied: %.3f per file\n", flushes, syncfs, files,
                    double(flushes) / files);
        if (!busy) {
            // One syncfs for the group, the copy's folder, 3DView and the folder that holds the copy, one at
            // the end.
            EXPECT_GE(flushes, 2);
            EXPECT_LE(flushes, 6);
        } else {
            // Each file once, the three folders.
            EXPECT_EQ(syncfs, 0);
            EXPECT_GE(flushes, files);
            EXPECT_LE(flushes, files + 4);
        }
    }
}

// A folder whose flush fails after the copy gave its files their names (a failing stick): the files are in
// the destination under their names, the disk did not confirm that they are stored. Each kind of copy says
// so in one box, in words that agree with the count of files (folders are not counted), naming the
// destination's files with the system's reason; none counts them as files that could not be copied.
TEST_F(CopyGroups, AFolderFlushThatFailsAfterTheNamesSaysWhatIsOnTheDisk)
{
    MakeBase(4);
    // Norm copies are read whole: two measurement files of full size.
    QStringList normSources;
    for (int i = 0; i < 2; ++i) {
        normSources << dest.filePath(QString::number(1766000000 + i) + ".tdb");
        WriteBytes(normSources.last(), Contents(i, int(kMeasurementFileSize)));
    }
    struct Kind {
        const char *Name;
        std::function<void(const QString &to)> Copy; // copies into the existing folder to, its boxes shown
        int Files;                                   // the files the copy names
        const char *Words;                           // the box's first words, %1 the destination
        bool Asks;                                   // the burn's question follows
    };
    const Kind kinds[] = {
        {"COPYING of the whole base",
         [&](const QString &to) {
             const TTreeCopyResult r = CopyPatientsBase(base.path(), to);
             EXPECT_TRUE(r.Failed.isEmpty()) << CopyFailuresText(r.Failed).toStdString();
             ReportCopyFailures(r.Outcome(to), false);
         },
         10, "10 files were copied to %1, but the disk did not confirm that they are stored, so they may be missing",
         false},
        {"COPYING of a measurement whose patient has no card",
         [&](const QString &to) {
             TMeasurementCopier copier(to, base.path(), false);
             copier.Copy(Measurements[0].first, QStringLiteral("7"));
             copier.Finish(false);
         },
         1, "1 file was copied to %1, but the disk did not confirm that it is stored, so it may be missing", false},
        {"COPYING of measurements with their cards into the CD's staging folder",
         [&](const QString &to) {
             TMeasurementCopier copier(to, base.path(), false);
             for (const auto &m : std::as_const(Measurements))
                 copier.Copy(m.first, m.second);
             copier.Finish(true);
         },
         8, "8 files were copied to %1, but the disk did not confirm that they are stored", true},
        {"ADD TO NORM of two measurements",
         [&](const QString &to) {
             TNormBaseAdder adder(to);
             for (const QString &source : std::as_const(normSources))
                 adder.Add(source);
             adder.Finish();
         },
         2, "2 measurements were added to the norm base %1, but the disk did not confirm that they are stored", false},
        {"ADD TO NORM of one measurement, alone",
         [&](const QString &to) { EXPECT_TRUE(AddToNormBase(normSources[0], to)); },
         1, "1 measurement was added to the norm base %1, but the disk did not confirm that it is stored, so it may",
         false},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.Name);
        QTemporaryDir dir;
        const QString to = QFileInfo(dir.path()).canonicalFilePath();
        boxes.Clear();
        boxes.DefaultAnswer = 1;
        TFileCallHooks hooks;
        hooks.FsyncFolder = FlushFailsWithEio;
        {
            const TInstalledFileCallHooks seam(hooks);
            k.Copy(to);
        }
        ASSERT_EQ(boxes.Boxes().size(), 1u) << boxes.Texts().join("\n----\n").toStdString();
        EXPECT_EQ(boxes.Boxes()[0].Kind, k.Asks ? MessageKind::Question : MessageKind::Message);
        const QString text = boxes.Texts()[0];
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(k.Words).arg(to))) << text.toStdString();
        EXPECT_FALSE(text.contains("could not be copied")) << text.toStdString();
        // The question offers the files staged, all of them here, and says how many they are.
        EXPECT_EQ(text.endsWith("\n" + FormatNumberedText(LoadText(30104), {k.Files})), k.Asks) << text.toStdString();
        // The files named: the destination's, each there, with the system's reason; the rest counted.
        QStringList lines = text.split('\n').mid(1);
        if (k.Asks)
            lines.removeLast();
        const int named = std::min(k.Files, kCopyFailuresNamed);
        ASSERT_EQ(lines.size(), named + (k.Files > named ? 1 : 0)) << text.toStdString();
        for (int i = 0; i < named; ++i) {
            const QString file = lines[i].section(": ", 0, 0);
            EXPECT_TRUE(file.startsWith(to + '/') && QFileInfo(file).isFile()) << lines[i].toStdString();
            EXPECT_EQ(lines[i].section(": ", 1), SystemErrorReason(EIO));
        }
        if (k.Files > named) {
            EXPECT_EQ(lines.last(), "... and " + QString::number(k.Files - named) + " more.");
        }
        EXPECT_EQ(FilesBelow(to).size(), k.Files);
    }
}

namespace {
// Every entry below folder, files and folders, hidden ones included, relative to folder.
QStringList EntriesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}
} // namespace

// A failing stick that refuses every rename into it: the files were never put under their names. Each kind
// of copy says so in one box that names the stick's files (never the patients base's own, which are whole),
// each with the system's reason; the norm base's box speaks of the norm base; a copy for the CD, with
// nothing staged, does not offer to write the CD and says why. Nothing is left on the stick: no file, no
// temporary, and no folder the copy made (the base's 3DView, a patient's folder, the copy's own folder).
TEST_F(CopyGroups, RenamesThatFailOnTheDestinationNameTheDestinationsFiles)
{
    MakeBase(4);
    QStringList normSources;
    for (int i = 0; i < 2; ++i) {
        normSources << dest.filePath(QString::number(1766000000 + i) + ".tdb");
        WriteBytes(normSources.last(), Contents(i, int(kMeasurementFileSize)));
    }
    const QString measurementWords = "8 files could not be copied:";
    struct Kind {
        const char *Name;
        const char *Into;                             // the folder below the stick the copy writes to
        std::function<bool(const QString &to)> Copy;  // copies, its boxes shown; true: a burn would go ahead
        int Files;                                    // the files the copy names
        QString Words;                                // the box's first line, %1 the destination
        bool ForCd;                                   // a burn was to follow
    };
    const Kind kinds[] = {
        {"COPYING of the whole base", "",
         [&](const QString &to) { return ReportCopyFailures(CopyPatientsBase(base.path(), to).Outcome(to), false); },
         10, "10 files could not be copied:", false},
        {"COPYING of the whole base into a folder it makes", "Base",
         [&](const QString &to) { return ReportCopyFailures(CopyPatientsBase(base.path(), to).Outcome(to), false); },
         10, "10 files could not be copied:", false},
        {"COPYING of the whole base into the CD's staging folder", "",
         [&](const QString &to) { return ReportCopyFailures(CopyPatientsBase(base.path(), to).Outcome(to), true); },
         10, "10 files could not be copied:", true},
        {"image copying of measurements with their cards", "",
         [&](const QString &to) {
             TMeasurementCopier copier(to, base.path(), false);
             for (const auto &m : std::as_const(Measurements))
                 copier.Copy(m.first, m.second);
             return copier.Finish(false);
         },
         8, measurementWords, false},
        {"COPYING of a patient into the patient's folder it makes", "Anna_9000",
         [&](const QString &to) {
             TMeasurementCopier copier(to, base.path(), true);
             copier.Copy(Measurements[0].first, Measurements[0].second);
             return copier.Finish(false);
         },
         2, "2 files could not be copied:", false},
        {"COPYING of measurements into the CD's staging folder", "",
         [&](const QString &to) {
             TMeasurementCopier copier(to, base.path(), false);
             for (const auto &m : std::as_const(Measurements))
                 copier.Copy(m.first, m.second);
             return copier.Finish(true);
         },
         8, measurementWords, true},
        {"the archive's SAVE of measurements with their cards", "",
         [&](const QString &to) {
             QList<ArchiveCopyItem> items;
             for (const auto &m : std::as_const(Measurements))
                 items.append({QFileInfo(m.first).fileName(), m.second});
             return ReportCopyFailures(CopyArchiveSelection(base.path(), to, items), false);
         },
         8, measurementWords, false},
        {"ADD TO NORM of two measurements", "",
         [&](const QString &to) {
             TNormBaseAdder adder(to);
             for (const QString &source : std::as_const(normSources))
                 adder.Add(source);
             adder.Finish();
             return true;
         },
         2, "2 measurements were not added to the norm base %1:", false},
    };
    const QStringList baseBefore = FilesBelow(base.path());
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.Name);
        QTemporaryDir stick;
        const QString root = QFileInfo(stick.path()).canonicalFilePath();
        const QString to = QString(k.Into).isEmpty() ? root : root + '/' + k.Into;
        boxes.Clear();
        boxes.DefaultAnswer = 1;
        TFileCallHooks hooks;
        hooks.Rename = RenameFailsWithEio;
        bool burn = false;
        {
            const TInstalledFileCallHooks seam(hooks);
            burn = k.Copy(to);
        }
        ASSERT_EQ(boxes.Boxes().size(), 1u) << boxes.Texts().join("\n----\n").toStdString();
        EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Message) << "nothing staged: nothing to ask";
        if (k.ForCd) {
            EXPECT_FALSE(burn);
        }
        QStringList lines = boxes.Texts()[0].split('\n');
        EXPECT_EQ(lines[0].toStdString(), k.Words.arg(to).toStdString());
        lines.removeFirst();
        EXPECT_EQ(!lines.isEmpty() && lines.last() == LoadText(30105), k.ForCd) << boxes.Texts()[0].toStdString();
        if (k.ForCd)
            lines.removeLast();
        const int named = std::min(k.Files, kCopyFailuresNamed);
        ASSERT_EQ(lines.size(), named + (k.Files > named ? 1 : 0)) << boxes.Texts()[0].toStdString();
        for (int i = 0; i < named; ++i) {
            const QString file = lines[i].section(": ", 0, 0);
            EXPECT_TRUE(file.startsWith(to + '/')) << lines[i].toStdString();
            EXPECT_FALSE(QFileInfo::exists(file)) << lines[i].toStdString();
            EXPECT_EQ(lines[i].section(": ", 1), SystemErrorReason(EIO));
        }
        if (k.Files > named) {
            EXPECT_EQ(lines.last(), "... and " + QString::number(k.Files - named) + " more.");
        }
        EXPECT_EQ(EntriesBelow(root).join(' ').toStdString(), "") << "left behind on the stick";
        EXPECT_EQ(FilesBelow(base.path()), baseBefore);
    }
}

// A failed copy removes only the folders it made itself and left empty: a folder that was there before
// stays, also empty, and one made by the copy that holds a file of another program (put there meanwhile)
// stays with it.
TEST_F(CopyGroups, AFailedCopyRemovesOnlyTheEmptyFoldersItMade)
{
    MakeBase(2);
    ASSERT_TRUE(QDir().mkpath(base.filePath("Attachment")));
    WriteBytes(base.filePath("Attachment/a.jpg"), "a");
    QTemporaryDir stick;
    const QString to = QFileInfo(stick.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(to + "/3DView")); // there before the copy, empty
    static QString s_other;
    s_other = to + "/Attachment/other.txt";
    TFileCallHooks hooks;
    // Every rename fails; the first one puts another program's file into the copy's new Attachment folder.
    hooks.Rename = [](const char *, const char *) {
        if (QFileInfo(s_other).dir().exists() && !QFileInfo::exists(s_other)) {
            QFile f(s_other);
            if (f.open(QIODevice::WriteOnly))
                f.write("other");
        }
        errno = EIO;
        return -1;
    };
    TTreeCopyResult r;
    {
        const TInstalledFileCallHooks seam(hooks);
        r = CopyPatientsBase(base.path(), to);
    }
    EXPECT_EQ(r.Failed.size(), FilesBelow(base.path()).size());
    EXPECT_EQ(EntriesBelow(to).join(' ').toStdString(), "3DView Attachment Attachment/other.txt");
}

// A copy in which every file failed, into a folder the copy dialog's "Create new?" (or the archive form's)
// made for it just before: the folder goes again, so no empty folder stays on the stick; the user's own empty
// folder stays. The whole base, measurements with their cards one by one, and the archive's SAVE.
TEST_F(CopyGroups, AnAllFailedCopyRemovesTheFolderMadeForIt)
{
    MakeBase(2);
    enum class How { Base, OneByOne, Selection };
    const struct {
        const char *What;
        bool Made; // made for the copy (else the user's own folder, empty)
        How Copy;
    } cases[] = {
        {"the base into a folder made for it", true, How::Base},
        {"measurements into a folder made for them", true, How::OneByOne},
        {"the archive's selection into a folder made for it", true, How::Selection},
        {"the base into the user's empty folder", false, How::Base},
        {"measurements into the user's empty folder", false, How::OneByOne},
        {"the archive's selection into the user's empty folder", false, How::Selection},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir stick;
        const QString to = QFileInfo(stick.path()).canonicalFilePath() + "/Copy";
        ASSERT_TRUE(QDir().mkdir(to));
        TFileCallHooks hooks;
        hooks.Rename = RenameFailsWithEio;
        boxes.Clear();
        {
            const TInstalledFileCallHooks seam(hooks);
            if (c.Copy == How::OneByOne) {
                TMeasurementCopier copier(to, base.path(), false, c.Made);
                for (const auto &[tdb, code] : std::as_const(Measurements))
                    copier.Copy(tdb, code);
                copier.Finish(false);
                EXPECT_EQ(boxes.Texts().size(), 1) << "the failures told";
            } else if (c.Copy == How::Selection) {
                QList<ArchiveCopyItem> items;
                for (const auto &[tdb, code] : std::as_const(Measurements))
                    items.append({QFileInfo(tdb).fileName(), code});
                const TCopyOutcome outcome = CopyArchiveSelection(base.path(), to, items, {}, c.Made);
                EXPECT_EQ(outcome.Copied, 0);
                EXPECT_FALSE(outcome.Failed.isEmpty());
            } else {
                const TTreeCopyResult r = CopyPatientsBase(base.path(), to, {}, c.Made);
                EXPECT_EQ(r.Copied, 0);
                EXPECT_FALSE(r.Failed.isEmpty());
            }
        }
        EXPECT_EQ(QFileInfo::exists(to), !c.Made) << "the folder made for the copy stays, or the user's is gone";
        if (!c.Made) {
            EXPECT_EQ(EntriesBelow(to), QStringList());
        }
    }
}
