// What a copy of a patients base (and of measurements one by one) asks of the system for each file, seen as
// the kernel sees it (strace, in a child): the source opened and its status read, the marked temporary made,
// locked and found under its name, the bytes copied, the source closed, the times given, the rename, the
// temporary closed; nothing more (no lookup of a source or target by name besides, no call that fails; only the
// first file written asks once what the file system is). The flushes are counted by the tests of copies in
// groups.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "export/copying.h"
#include "platform/filecopy.h"
#include "platform/stalefiles.h"

namespace {

constexpr char kRootVariable[] = "ZIRA_COPY_CALLS_FOLDER";
// How the child copies: "" a copy of the base into a folder it makes, "made" the same into a folder made for
// it just before (as the copy dialog's "Create new?" does), "copier" the measurements and their cards one
// by one into a folder made for them.
constexpr char kHowVariable[] = "ZIRA_COPY_CALLS_HOW";
constexpr int kMeasurements = 24;

long long NothingUnwritten() { return 0; }

// The calls of a copy that concern one file: each is a line of the trace that names the file (by a path,
// or by a descriptor strace shows with its path) under the base or the copy, or its marked temporary. The
// flushes of a group (syncfs through one of its files, fsync) are left out: they are counted per copy.
struct TFileCalls {
    QHash<QString, QStringList> Of; // by the file's path relative to the base
    QStringList Failed;             // lines about a file that failed
};

TFileCalls CallsOfTheFiles(const QString &trace, const QString &root, const QSet<QString> &files)
{
    TFileCalls calls;
    static const QRegularExpression paths(R"re("([^"]*)"|<([^<>]*)>)re");
    static const QRegularExpression flush(R"re(^\d+\s+(syncfs|fsync|fdatasync)\()re");
    static const QRegularExpression failed(R"re(\)\s*=\s*-1 )re");
    const QString base = root + "/base/", copy = root + "/copy/";
    for (const QString &line : trace.split('\n')) {
        if (flush.match(line).hasMatch())
            continue;
        QSet<QString> about;
        for (auto m = paths.globalMatch(line); m.hasNext();) {
            const auto p = m.next();
            const QString path = p.captured(1).isEmpty() ? p.captured(2) : p.captured(1);
            QString relative;
            if (path.startsWith(base))
                relative = path.mid(base.size());
            else if (path.startsWith(copy))
                relative = path.mid(copy.size());
            else
                continue;
            // A marked temporary stands for its target.
            const qsizetype slash = relative.lastIndexOf('/');
            const QByteArray target = SaveTempTarget(QFile::encodeName(relative.mid(slash + 1)));
            if (!target.isEmpty())
                relative = relative.left(slash + 1) + QFile::decodeName(target);
            if (files.contains(relative))
                about.insert(relative);
        }
        for (const QString &file : std::as_const(about)) {
            // The call's name and its answer, without the process number and the arguments.
            calls.Of[file] << line.section(' ', 1).trimmed();
            if (failed.match(line).hasMatch())
                calls.Failed << line;
        }
    }
    return calls;
}

} // namespace

// Run only inside the traced child (CopyCalls.FewPerFile starts it); other programs are taken to leave
// nothing unwritten, so the files of a group are flushed together.
TEST(CopyCallsTraced, DISABLED_CopyOfABase)
{
    const QString root = qEnvironmentVariable(kRootVariable), how = qEnvironmentVariable(kHowVariable);
    ASSERT_FALSE(root.isEmpty());
    SetUnwrittenBytesProbe(&NothingUnwritten);
    if (how == QLatin1String("copier")) {
        TMeasurementCopier copier(root + "/copy", root + "/base", false, true);
        for (int i = 0; i < kMeasurements; ++i)
            ASSERT_TRUE(
                copier.Copy(root + "/base/" + QString::number(1765000000 + i) + ".tdb", QString::number(9000 + i)));
        ASSERT_TRUE(copier.Finish(false));
        return;
    }
    const TTreeCopyResult r = CopyPatientsBase(root + "/base", root + "/copy", {}, how == QLatin1String("made"));
    ASSERT_TRUE(r.Failed.isEmpty());
    ASSERT_TRUE(r.Unconfirmed.isEmpty());
}

// A base of measurements, cards and pictures in 3DView copied into a new folder (one the copy makes, or one
// made for it just before, as the copy dialog's "Create new?" does), and its measurements with their cards
// copied one by one into such a folder: each file costs at most the calls its rules need (open the source and
// read its status; make the temporary, lock it, read its status and find it under its name; copy the bytes;
// close the source; give the times; rename; close), none fails: no target is looked up.
TEST(CopyCalls, FewPerFile)
{
    if (QProcess::execute(QStringLiteral("strace"), {"-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const struct {
        const char *What;
        const char *How;
        bool Made;          // the destination folder is there, empty, before the copy
        bool WithPictures;  // the pictures of 3DView are copied
    } cases[] = {
        {"a base into a folder the copy makes", "", false, true},
        {"a base into a folder made for it", "made", true, true},
        {"measurements one by one into a folder made for them", "copier", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        ASSERT_TRUE(QDir().mkpath(root + "/base/3DView"));
        if (c.Made) {
            ASSERT_TRUE(QDir().mkpath(root + "/copy"));
        }
        QSet<QString> files;
        for (int i = 0; i < kMeasurements; ++i) {
            const QString stamp = QString::number(1765000000 + i);
            QStringList names = {stamp + ".tdb", QString::number(9000 + i) + ".crd"};
            if (i % 2 == 0)
                names << "3DView/" + stamp + ".jpg";
            for (const QString &name : names) {
                QFile f(root + "/base/" + name);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                ASSERT_EQ(f.write(QByteArray(3000 + 100 * i, char('a' + i))), 3000 + 100 * i);
                if (c.WithPictures || !name.startsWith("3DView/"))
                    files.insert(name);
            }
        }
        const QString log = root + "/trace";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRootVariable, root);
        env.insert(kHowVariable, c.How);
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(root);
        child.start("strace", {"-f", "-qq", "-y", "-o", log, QCoreApplication::applicationFilePath(),
                               "--gtest_also_run_disabled_tests",
                               "--gtest_filter=CopyCallsTraced.DISABLED_CopyOfABase"});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const TFileCalls calls = CallsOfTheFiles(QString::fromUtf8(f.readAll()), root, files);

        EXPECT_TRUE(calls.Failed.isEmpty()) << calls.Failed.join('\n').toStdString();
        // Open and status of the source; the temporary made, locked, its status, found under its name; the
        // bytes; the source closed; the times; the rename; the copy closed.
        constexpr int kCallsPerFile = 11;
        // The first file written asks besides what the copy needs to know of the file system once (its kind:
        // whether locks are seen there, how its files are flushed); every other file only the calls above.
        std::vector<std::pair<int, QString>> counts;
        for (const QString &file : std::as_const(files)) {
            counts.emplace_back(int(calls.Of.value(file).size()), file);
            EXPECT_GT(counts.back().first, 0) << file.toStdString() << ": not seen in the trace";
        }
        std::sort(counts.begin(), counts.end(), std::greater<>());
        ASSERT_GE(counts.size(), size_t(2));
        const auto &[most, costliest] = counts[1];
        EXPECT_LE(most, kCallsPerFile) << costliest.toStdString() << ":\n"
                                       << calls.Of.value(costliest).join('\n').toStdString();
        std::printf("%s: %d calls for %s, the first file; at most %d for any other (%s)\n", c.What, counts[0].first,
                    qPrintable(counts[0].second), most, qPrintable(costliest));
    }
}
