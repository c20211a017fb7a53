// A command over many measurements looks at the patients' folder once, not once per file: the archive copy
// (SAVE of the archive form), the copy of the bands' measurements with their patients' cards and lists (also
// into a full destination, where the bands after it are only counted) and the XLS base export of a folder
// of N and of 4N measurements each list the folder once. Seen as the kernel sees the program: the commands
// run in a child traced by strace, which shows every listing (getdents64) and every call that names a
// file. No patient's card, list or protocol is asked for by a call that fails (the lookups are answered
// from the listing).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <unistd.h>

#include "export/Base.h"
#include "export/copying.h"
#include "reports/archivecopy.h"
#include "tests/common/fulldisk.h"
#include "tests/common/scriptedmessages.h"
#include "tests/export/xlsband.h"
#include "tests/platform/testfiles.h"

namespace {

constexpr char kRootVariable[] = "ZIRA_LISTING_TRACE_FOLDER";
constexpr int kFew = 12;
const char *const kCommands[] = {"archive-copy", "image-copy", "image-copy-full", "xls-export"};

// The patient of measurement i: a third of the codes have their card and list under the exact name, a
// third a card and list in another letter case (written elsewhere), a third no files at all.
QString CodeOf(int i) { return QStringLiteral("p%1.1").arg(i); }

QString BaseOf(const QString &root, int measurements) { return root + QStringLiteral("/base%1").arg(measurements); }

void MakeBase(const QString &base, int measurements)
{
    ASSERT_TRUE(QDir().mkpath(base));
    for (int i = 0; i < measurements; ++i) {
        ASSERT_TRUE(WriteAll(XlsBand(base, CodeOf(i), i).FilePath, QByteArray(4096, char('a' + i % 26))));
        const QString stem = QStringLiteral("p%1").arg(i);
        if (i % 3 == 0) {
            ASSERT_TRUE(WriteAll(base + "/" + stem + ".crd", "[card]\r\n"));
            ASSERT_TRUE(WriteAll(base + "/" + stem + ".prt", "[Attachment]\r\n"));
        } else if (i % 3 == 1) {
            ASSERT_TRUE(WriteAll(base + "/" + stem.toUpper() + ".CRD", "[card]\r\n"));
            ASSERT_TRUE(WriteAll(base + "/" + stem.toUpper() + ".Prt", "[Attachment]\r\n"));
        }
    }
}

// A mark in the trace: the calls of command over the base of `measurements` follow it.
void Mark(const QString &root, const char *command, int measurements)
{
    const QString mark = root + QStringLiteral("/.begins-%1-%2").arg(QLatin1String(command)).arg(measurements);
    ::access(QFile::encodeName(mark).constData(), F_OK);
}

} // namespace

// The child's part: every command over each base, each after its mark.
TEST(FolderListingsTraced, DISABLED_CommandsOverABase)
{
    const QString root = qEnvironmentVariable(kRootVariable);
    ASSERT_FALSE(root.isEmpty());
    ScriptedMessages boxes; // every question answered yes
    for (const int n : {kFew, 4 * kFew}) {
        const QString base = BaseOf(root, n);
        QList<ArchiveCopyItem> items;
        for (int i = 0; i < n; ++i)
            items.append({QFileInfo(XlsBand(base, CodeOf(i), i).FilePath).fileName(), CodeOf(i)});

        Mark(root, "archive-copy", n);
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/archive-copy%1").arg(n)));
        EXPECT_TRUE(CopyArchiveSelection(base, root + QStringLiteral("/archive-copy%1").arg(n), items).Clean());

        const struct {
            const char *Command;
            QString Destination;
        } copies[] = {{"image-copy", root + QStringLiteral("/image-copy%1").arg(n)},
                      {"image-copy-full", qEnvironmentVariable("ZIRA_LISTING_FULL_DISK")}};
        for (const auto &c : copies) {
            if (c.Destination.isEmpty())
                continue;
            Mark(root, c.Command, n);
            TMeasurementCopier copier(c.Destination, base, true);
            for (int i = 0; i < n; ++i)
                copier.Copy(XlsBand(base, CodeOf(i), i).FilePath, CodeOf(i));
            copier.Finish(false);
        }

        Mark(root, "xls-export", n);
        CXLSBaseFile xls;
        xls.PanelSource = [&](int i) -> std::optional<TXlsMeasurement> { return XlsBand(base, CodeOf(i), i); };
        xls.BeginExport();
        for (int i = 0; i < n; ++i)
            ExportToXlsBase(xls, root + QStringLiteral("/xls%1").arg(n), i);
        xls.FinishExport();
    }
    Mark(root, "end", 0);
}

TEST(FolderListings, OncePerCommandNotPerFile)
{
    if (QProcess::execute(QStringLiteral("strace"), {"-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const int n : {kFew, 4 * kFew})
        ASSERT_NO_FATAL_FAILURE(MakeBase(BaseOf(root, n), n));
    // A destination with no room left: the image copy stops at its first file and counts the rest.
    ASSERT_TRUE(QDir().mkpath(root + "/full"));
    TFullDisk full(root + "/full", "size=1m");
    const bool fullDisk = full.Mounted && full.Fill();

    const QString log = root + "/trace";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kRootVariable, root);
    if (fullDisk)
        env.insert("ZIRA_LISTING_FULL_DISK", full.Path);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(root);
    child.start(QStringLiteral("strace"), {"-f", "-qq", "-y", "-e", "trace=%file,getdents64", "-o", log,
                                           QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=FolderListingsTraced.DISABLED_CommandsOverABase"});
    ASSERT_TRUE(child.waitForFinished(240000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));

    // A listing begins with the first getdents64 on a descriptor just opened.
    static const QRegularExpression mark(R"re(\baccess\("[^"]*/\.begins-([a-z-]+)-(\d+)")re");
    static const QRegularExpression opened(R"re(\bopenat\(.*\)\s*=\s*(\d+)(<[^>]*>)?\s*$)re");
    static const QRegularExpression listed(R"re(\bgetdents64\((\d+)<([^>]+)>)re");
    // A call that names a patient's file and fails.
    static const QRegularExpression failedLookup(R"re("([^"]+\.(crd|prt|xml))".*\)\s*=\s*-1 )re",
                                                 QRegularExpression::CaseInsensitiveOption);
    std::map<std::string, int> listings, failedLookups; // by "command/measurements"
    QString segment, base;
    QHash<QString, bool> fresh; // descriptor -> opened and not listed yet
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        if (const auto m = mark.match(line); m.hasMatch()) {
            segment = m.captured(1) + "/" + m.captured(2);
            base = BaseOf(root, m.captured(2).toInt());
            listings[segment.toStdString()] += 0;
            failedLookups[segment.toStdString()] += 0;
            continue;
        }
        if (segment.isEmpty())
            continue;
        if (const auto m = opened.match(line); m.hasMatch()) {
            fresh[m.captured(1)] = true;
        } else if (const auto m = listed.match(line); m.hasMatch()) {
            if (fresh.value(m.captured(1)) && m.captured(2) == base)
                ++listings[segment.toStdString()];
            fresh[m.captured(1)] = false;
        }
        if (const auto m = failedLookup.match(line); m.hasMatch() && m.captured(1).startsWith(base + "/"))
            ++failedLookups[segment.toStdString()];
    }
    for (const char *command : kCommands) {
        if (!fullDisk && std::string(command) == "image-copy-full")
            continue;
        for (const int n : {kFew, 4 * kFew}) {
            const std::string key = std::string(command) + "/" + std::to_string(n);
            SCOPED_TRACE(key);
            ASSERT_TRUE(listings.count(key)) << "the command did not run";
            EXPECT_EQ(listings[key], 1) << "listings of the patients' folder";
            EXPECT_EQ(failedLookups[key], 0) << "failed calls that ask for a patient's file";
        }
    }
    if (!fullDisk)
        std::printf("the copy into a full destination was not tried: no tmpfs can be mounted here\n");
}
