// A save told as done keeps its file's name through a power cut: after the call that gives the file its
// name (the rename of a new version over the old one, the rename or link of a new file, the rename over a
// claim, the mkdir of a folder the save makes for it), the folder that holds it is flushed. Seen from outside, as the kernel sees the program: the saves
// of every kind run in a child process traced by strace, and in the trace an fsync of the folder follows the
// call that named each saved file, and the file's bytes were flushed before it got its name (its own fsync,
// or a syncfs of its file system after it was made and written, as a copy of many files does). A lock is
// let go only on a descriptor still open.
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
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include "capture/computerizedresult.h"
#include "export/Base.h"
#include "export/copying.h"
#include "measurement/measurementfile.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/ini.h"
#include "reports/protocolfile.h"
#include "tests/measurement/mfile_fixtures.h"
#include "tests/common/scriptedmessages.h"
#include "tests/export/xlsband.h"
#include "tests/platform/filecallhooks.h"
#include "workstation/patientcard.h"

namespace {

constexpr uint32_t kSecond = 1765000000u;
constexpr char kFolderVariable[] = "ZIRA_FLUSH_TEST_FOLDER";

int NoRenameNoReplace(const char *, const char *)
{
    errno = EINVAL; // NFS, FUSE file systems
    return -1;
}
int NoLink(const char *, const char *)
{
    errno = EPERM; // FAT
    return -1;
}

// One band exported into the folder's workbook on a file system of those calls (the questions of its
// missing card and protocol answered yes).
void ExportBandTo(const QString &folder, const TFileCallHooks &hooks)
{
    ScriptedMessages boxes;
    const TInstalledFileCallHooks seam(hooks);
    CXLSBaseFile xls;
    TakeBandsFrom(xls, QFileInfo(folder).path());
    ExportToXlsBase(xls, folder, 0);
}

std::unique_ptr<IZMER_DATA> Record(uint32_t seed)
{
    auto d = std::make_unique<IZMER_DATA>();
    FillPatternRecord(*d, seed);
    SetFieldText(d->Header.PatientCode, QByteArray("9001"));
    d->Header.MeasurementStamp = kSecond;
    return d;
}

// One kind of save: its name, and what it does in its own (empty) folder. Files it replaces are made
// before the trace's window by `before`.
struct SaveKind {
    const char *Name;
    std::function<void(const QString &folder)> Before;
    std::function<void(const QString &folder)> Save;
};

const std::vector<SaveKind> &Kinds()
{
    static const std::vector<SaveKind> kinds = {
        {"new measurement, renamed without replacing", nullptr,
         [](const QString &f) { WriteNewMeasurementFile(f, *Record(1), nullptr, nullptr); }},
        {"new measurement, hard-linked", nullptr,
         [](const QString &f) {
             TFileCallHooks h;
             h.RenameNoReplace = NoRenameNoReplace;
             const TInstalledFileCallHooks seam(h);
             WriteNewMeasurementFile(f, *Record(1), nullptr, nullptr);
         }},
        {"new measurement, renamed over its claim (FAT)", nullptr,
         [](const QString &f) {
             TFileCallHooks h;
             h.RenameNoReplace = NoRenameNoReplace;
             h.Link = NoLink;
             const TInstalledFileCallHooks seam(h);
             WriteNewMeasurementFile(f, *Record(1), nullptr, nullptr);
         }},
        {"measurement replaced",
         [](const QString &f) { WriteMeasurementFile(f + "/1765000000.tdb", *Record(1), nullptr, nullptr); },
         [](const QString &f) { WriteMeasurementFile(f + "/1765000000.tdb", *Record(2), nullptr, nullptr); }},
        {"measurement's patient data (information window, EDITING of one file)",
         [](const QString &f) { WriteMeasurementFile(f + "/1765000000.tdb", *Record(1), nullptr, nullptr); },
         [](const QString &f) {
             UpdateMeasurementHeader(f + "/1765000000.tdb", [](IZMER_HEADER &h) {
                 SetFieldText(h.Comment, QByteArray("right"));
                 return true;
             });
         }},
        {"medical card", [](const QString &f) { SavePatientCard(f + "/9001.crd", DefaultPatientCard()); },
         [](const QString &f) {
             TPatientCard card = DefaultPatientCard();
             card[0].Checked = !card[0].Checked;
             card[0].Text = QStringLiteral("2");
             SavePatientCard(f + "/9001.crd", card);
         }},
        {"attachment list", nullptr,
         [](const QString &f) {
             CIniFile list(f + "/9001.prt", TIniLinks::ArchiveFile);
             list.WriteString("Files", "Image_1", "a.jpg");
             list.UpdateFile();
         }},
        {"examination protocol", nullptr,
         [](const QString &f) { WriteProtocolFile(f + "/9001.xml", "<?xml version=\"1.0\"?><p/>"); }},
        {"capture station's new result file",
         nullptr,
         [](const QString &f) {
             QObject band;
             CComputerizedResults results;
             results.Write(&band, *Record(1), 0.0, f, false);
         }},
        {"capture station's result file rewritten",
         nullptr,
         [](const QString &f) {
             QObject band;
             CComputerizedResults results;
             results.Write(&band, *Record(1), 0.0, f, false);
             results.Write(&band, *Record(1), 0.5, f, false);
         }},
        {"XLS workbook created, renamed into its name", nullptr,
         [](const QString &f) { ExportBandTo(f + "/Book", {}); }},
        {"XLS workbook created, hard-linked", nullptr,
         [](const QString &f) {
             TFileCallHooks h;
             h.RenameNoReplace = NoRenameNoReplace;
             ExportBandTo(f + "/Book", h);
         }},
        {"XLS workbook created over its claim (FAT)", nullptr,
         [](const QString &f) {
             TFileCallHooks h;
             h.Link = NoLink;
             h.RenameNoReplace = NoRenameNoReplace;
             ExportBandTo(f + "/Book", h);
         }},
        {"XLS workbook, an unfinished creation (an empty file of its name) made whole",
         [](const QString &f) {
             QDir().mkpath(f + "/Book");
             WriteAll(f + "/Book/Book.xls", QByteArray());
         },
         [](const QString &f) { ExportBandTo(f + "/Book", {}); }},
        {"copy of a measurement with its card",
         [](const QString &f) {
             QDir().mkpath(f + "/base");
             WriteMeasurementFile(f + "/base/1765000000.tdb", *Record(1), nullptr, nullptr);
             SavePatientCard(f + "/base/9001.crd", DefaultPatientCard());
         },
         [](const QString &f) {
             TMeasurementCopier copier(f + "/stick", f + "/base", false);
             copier.Copy(f + "/base/1765000000.tdb", "9001");
         }},
        {"copy of a whole base",
         [](const QString &f) {
             QDir().mkpath(f + "/base/3DView");
             WriteMeasurementFile(f + "/base/1765000000.tdb", *Record(1), nullptr, nullptr);
             WriteAll(f + "/base/3DView/1765000000.jpg", "picture");
         },
         [](const QString &f) { CopyPatientsBase(f + "/base", f + "/stick"); }},
        {"copy of a whole base of many files, flushed together",
         [](const QString &f) {
             QDir().mkpath(f + "/base/3DView");
             for (uint32_t i = 0; i < 8; ++i) {
                 WriteAll(f + "/base/" + QString::number(kSecond + i) + ".tdb", QByteArray(20000, char('a' + i)));
                 WriteAll(f + "/base/3DView/" + QString::number(kSecond + i) + ".jpg", "picture");
             }
         },
         [](const QString &f) { CopyPatientsBase(f + "/base", f + "/stick"); }},
    };
    return kinds;
}

QString KindFolder(const QString &root, size_t i) { return QDir(root).filePath(QString::number(i)); }

} // namespace

// Run only inside the traced child (FolderFlush.AfterTheNameIsGivenTheFolderIsFlushed starts it): every
// kind of save in its own folder of the folder the variable names.
TEST(FolderFlush, DISABLED_SavesOfEveryKind)
{
    const QString root = qEnvironmentVariable(kFolderVariable);
    ASSERT_FALSE(root.isEmpty());
    for (size_t i = 0; i < Kinds().size(); ++i) {
        std::printf("kind %zu begins\n", i);
        std::fflush(stdout);
        // A marker in the trace: the saves of kind i follow it.
        ::access(QFile::encodeName(KindFolder(root, i) + "/.kind-begins").constData(), F_OK);
        Kinds()[i].Save(KindFolder(root, i));
    }
}

TEST(FolderFlush, AfterTheNameIsGivenTheFolderIsFlushed)
{
    if (QProcess::execute(QStringLiteral("strace"), {"-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (size_t i = 0; i < Kinds().size(); ++i) {
        ASSERT_TRUE(QDir().mkpath(KindFolder(root, i)));
        if (Kinds()[i].Before)
            Kinds()[i].Before(KindFolder(root, i));
    }
    const QString log = QDir(root).filePath("trace");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFolderVariable, root);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(root); // the test program's own may be a folder an earlier test removed
    child.start(QStringLiteral("strace"), {"-f", "-qq", "-y", "-e", "trace=access,openat,rename,renameat,renameat2,link,linkat,mkdir,mkdirat,fsync,syncfs,fcntl,close",
                           "-o", log, QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                           "--gtest_filter=FolderFlush.DISABLED_SavesOfEveryKind"});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A call that another thread interrupts is split in two (strace -f): "<pid> fsync(5</a/b> <unfinished
    // ...>" and later "<pid> <... fsync resumed>) = 0". Each is joined back into one line at its end.
    QStringList lines;
    {
        static const QRegularExpression unfinished(R"re(^(\d+)\s+(.*) <unfinished \.\.\.>$)re");
        static const QRegularExpression resumed(R"re(^(\d+)\s+<\.\.\. \w+ resumed>(.*)$)re");
        QHash<QString, QString> open;
        for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
            if (const auto m = unfinished.match(line); m.hasMatch()) {
                open.insert(m.captured(1), m.captured(1) + " " + m.captured(2));
            } else if (const auto r = resumed.match(line); r.hasMatch() && open.contains(r.captured(1))) {
                lines << open.take(r.captured(1)) + r.captured(2);
            } else {
                lines << line;
            }
        }
    }

    // The calls that give a name: the name given is the last quoted path (rename, renameat, renameat2,
    // link, linkat, mkdir, mkdirat), a success returns 0.
    static const QRegularExpression naming(
        R"re(\b(rename|renameat|renameat2|link|linkat|mkdir|mkdirat)\(.*"([^"]+)"[^"]*\)\s*=\s*0\s*$)re");
    static const QRegularExpression flush(R"re(\bfsync\(\d+<([^>]+)>\)\s*=\s*0)re");
    static const QRegularExpression begins(R"re(\baccess\("([^"]+)/\.kind-begins")re");
    static const QRegularExpression lockOnClosed(R"re(\bfcntl\(\d+[^,]*, F_OFD_SETLK, \{l_type=F_UNLCK[^)]*\)\s*=\s*-1 EBADF)re");
    // A temporary's fsync, its creation, a syncfs; the temporary a naming call takes (its first quoted path).
    static const QRegularExpression tempFlush(R"re(\bfsync\(\d+<([^>]+~zira-save~[^>]+)>\)\s*=\s*0)re");
    static const QRegularExpression tempMade(R"re(\bopenat\([^"]*"([^"]+~zira-save~[^"]+)",[^)]*O_CREAT[^)]*\)\s*=\s*\d+)re");
    static const QRegularExpression syncfs(R"re(\bsyncfs\(\d+<[^>]*>\)\s*=\s*0)re");
    static const QRegularExpression namingFrom(R"re(\b(rename|renameat|renameat2|link|linkat)\([^"]*"([^"]+~zira-save~[^"]+)")re");
    static const QRegularExpression folderMade(R"re(\bmkdir(at)?\(.*\)\s*=\s*0\s*$)re");
    int foldersMade = 0;
    for (size_t i = 0; i < Kinds().size(); ++i) {
        SCOPED_TRACE(Kinds()[i].Name);
        const QString folder = KindFolder(root, i);
        bool inKind = false;
        QStringList named; // names given in the kind's folders, each waiting for its folder's flush
        int saved = 0;
        QSet<QString> bytesFlushed, written; // temporaries whose bytes are flushed; made ones not flushed yet
        for (const QString &line : lines) {
            if (const auto m = begins.match(line); m.hasMatch()) {
                inKind = m.captured(1) == folder;
                continue;
            }
            if (!inKind)
                continue;
            EXPECT_FALSE(lockOnClosed.match(line).hasMatch()) << line.toStdString();
            if (const auto m = tempFlush.match(line); m.hasMatch())
                bytesFlushed.insert(m.captured(1));
            if (const auto m = tempMade.match(line); m.hasMatch())
                written.insert(m.captured(1));
            if (syncfs.match(line).hasMatch()) {
                bytesFlushed.unite(written);
                written.clear();
            }
            if (const auto m = namingFrom.match(line); m.hasMatch() && naming.match(line).hasMatch()) {
                EXPECT_TRUE(bytesFlushed.contains(m.captured(2))) << "named before its bytes were flushed: " << line.toStdString();
            }
            if (const auto m = naming.match(line); m.hasMatch()) {
                const QString name = m.captured(2);
                foldersMade += folderMade.match(line).hasMatch() ? 1 : 0;
                // A temporary file's own move (a claim's temporary taking the claim's name) names no saved file.
                if (!QFileInfo(name).fileName().contains(QLatin1String("~zira-save~"))) {
                    named << name;
                    ++saved;
                }
                continue;
            }
            if (const auto m = flush.match(line); m.hasMatch()) {
                const QString flushed = m.captured(1);
                named.erase(std::remove_if(named.begin(), named.end(),
                                           [&](const QString &n) { return QFileInfo(n).path() == flushed; }),
                            named.end());
            }
        }
        EXPECT_GT(saved, 0) << "no file of this kind was named";
        EXPECT_TRUE(named.isEmpty()) << "named, its folder never flushed after: " << named.join(' ').toStdString();
    }
    // The workbooks and copies make their folders (the workbook's folder, the stick's, its 3DView).
    EXPECT_GE(foldersMade, 4);
}
