// A print to a file is a save: the old file stays whole until the new PDF is whole and flushed, every
// failure reaches the program's box with the file and the system's reason, and a name that is no file is
// never printed to.
#include <gtest/gtest.h>

#include "platform/filecopy.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/guard.h"
#include "settings/printoutput.h"
#include "settings/texthelpers.h"
#include "tests/common/failingdisk.h"
#include "tests/common/fulldisk.h"
#include "tests/common/killedchild.h"
#include "tests/common/killedsave.h"
#include "tests/common/scriptedmessages.h"
#include "tests/platform/filecallhooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kOldPdf = "%PDF-1.4\nthe print that was there\n%%EOF\n";

bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

QStringList FilesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Two pages of text and a picture, about 100 KB of PDF: more than a full disk has room for.
void PaintTwoPages(QPagedPaintDevice &device)
{
    QPainter p;
    ASSERT_TRUE(p.begin(&device));
    QImage noise(300, 300, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 241, (x + 3 * y) % 239));
    p.drawText(100, 100, QStringLiteral("First page of the print"));
    p.drawImage(QRect(100, 200, 600, 600), noise);
    device.newPage();
    p.drawText(100, 100, QStringLiteral("Second page of the print"));
}

// The printer the print dialog leaves when "Print to File (PDF)" is chosen.
void PrintToFile(QPrinter &printer, const QString &path)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setDocName(QStringLiteral("ZIRA measurement"));
}

// What a guarded print command shows: the boxes of one print to path.
QStringList BoxesOfPrint(const QString &path, const TPrintPainter &paint = PaintTwoPages)
{
    ScriptedMessages boxes;
    QPrinter printer(QPrinter::HighResolution);
    PrintToFile(printer, path);
    RunGuarded([&] { PrintOn(printer, paint); });
    return boxes.Texts();
}

QString Box(int text, const QString &path, int err)
{
    return FormatNumberedText(LoadText(text), {path}) + QLatin1Char('\n') + SystemErrorReason(err);
}

QString PdfInfo(const QString &path, const char *field)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    if (!info.waitForFinished(30000))
        return QString();
    for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String(field) + QLatin1Char(':')))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed();
    return QString();
}

QString PdfText(const QString &path)
{
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    return text.waitForFinished(30000) ? QString::fromUtf8(text.readAllStandardOutput()) : QString();
}

bool PopplerThere()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

ssize_t WriteFailsWithEio(int, const void *, size_t)
{
    errno = EIO;
    return -1;
}
// The calls of a save, in order, as the hooks below see them.
QStringList g_calls;
dev_t g_folderDev = 0;
ino_t g_folderIno = 0;
int RecordFsync(int fd)
{
    g_calls << QStringLiteral("flush file");
    return ::fsync(fd);
}
int RecordRename(const char *from, const char *to)
{
    g_calls << QStringLiteral("rename");
    return ::rename(from, to);
}
int RecordFolderFsync(int fd)
{
    struct stat st {};
    const bool target = ::fstat(fd, &st) == 0 && st.st_dev == g_folderDev && st.st_ino == g_folderIno;
    g_calls << (target ? QStringLiteral("flush the file's folder") : QStringLiteral("flush another folder"));
    return ::fsync(fd);
}

int MemfdMissing(const char *, unsigned)
{
    errno = ENOSYS;
    return -1;
}

// Where Qt's printer may write a print to a file: the hooks that leave it each way.
struct TOutputKind {
    const char *what;
    bool memfd, proc;
    TFileCallHooks With(TFileCallHooks hooks) const
    {
        if (!memfd)
            hooks.MemfdCreate = MemfdMissing;
        if (!proc)
            hooks.DescriptorFolder = "/nonexistent/proc/self/fd";
        return hooks;
    }
};
const TOutputKind kOutputs[] = {
    {"into memory", true, true},
    {"beside the file: no /proc", true, false},
    {"beside the file: no memfd_create", false, true},
    {"beside the file: neither", false, false},
};

} // namespace

// A print over an existing PDF that fails at any step: the old file stays byte for byte, no temporary is
// left, and the box names the file and the system's reason. Only a failing flush of the folder after the
// rename leaves the new print under the name, and says that the disk did not confirm it (30632).
TEST(PrintToFile, AFailedPrintKeepsTheOldFileAndSaysWhy)
{
    struct Case {
        const char *what;
        qint64 room; // a full disk with this room left (-1: not full)
        TFileCallHooks hooks;
        int text, err;
        bool replaced;
    };
    TFileCallHooks write, fsync, rename, folder;
    write.Write = WriteFailsWithEio;
    fsync.Fsync = FlushFailsWithEio;
    rename.Rename = RenameFailsWithEio;
    folder.FsyncFolder = FlushFailsWithEio;
    const Case cases[] = {
        {"a full disk", 0, {}, 157, ENOSPC, false},
        // Room for the temporary but not for the PDF: the printer's lost writes leave no whole PDF.
        {"a disk with 40 KB free", 40 * 1024, {}, 157, ENOSPC, false},
        {"a failing write", -1, write, 157, EIO, false},
        {"a failing flush of the file", -1, fsync, 157, EIO, false},
        {"a failing rename", -1, rename, 157, EIO, false},
        {"a failing flush of the folder", -1, folder, 30632, EIO, true},
    };
    for (const TOutputKind &output : kOutputs)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(output.what) + ", " + c.what);
            QTemporaryDir dir;
            const bool full = c.room >= 0;
            TFullDisk disk(full ? dir.path() : QString(), "size=512k");
            if (full && !disk.Mounted)
                continue; // a tmpfs needs root: the other cases still run
            const QString path = dir.filePath(QStringLiteral("report.pdf"));
            ASSERT_TRUE(WriteAll(path, kOldPdf));
            QStringList before = FilesIn(dir.path());
            if (full) {
                ASSERT_TRUE(disk.Fill(c.room));
                before = FilesIn(dir.path());
            }
            QStringList boxes;
            {
                const TInstalledFileCallHooks failing(output.With(c.hooks));
                boxes = BoxesOfPrint(path);
            }
            EXPECT_EQ(boxes, QStringList{Box(c.text, path, c.err)});
            if (c.replaced)
                EXPECT_TRUE(ReadAll(path).startsWith("%PDF") && ReadAll(path) != kOldPdf);
            else
                EXPECT_EQ(ReadAll(path), kOldPdf);
            EXPECT_EQ(FilesIn(dir.path()), before) << "no temporary is left";
        }
}

// Without /proc (a chroot, some containers) or without memfd_create, Qt's printer writes the PDF into a
// temporary beside the file, named as our save's (a clean-up knows it for ours) and locked while it is
// written; the whole PDF is named only then, keeps the old file's permission bits and nothing else stays. With
// both, the PDF is written into memory that no folder names.
TEST(PrintToFile, WithoutProcOrMemfdThePdfIsWrittenBesideTheFile)
{
    for (const TOutputKind &output : kOutputs) {
        SCOPED_TRACE(output.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        ASSERT_TRUE(WriteAll(path, kOldPdf));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        QString writtenTo;
        QStringList whileWritten;
        bool lockedWhileWritten = false;
        QStringList boxes;
        {
            const TInstalledFileCallHooks hooks(output.With({}));
            boxes = BoxesOfPrint(path, [&](QPagedPaintDevice &device) {
                writtenTo = static_cast<QPrinter &>(device).outputFileName();
                PaintTwoPages(device);
                whileWritten = FilesIn(dir.path());
                lockedWhileWritten = !IsStaleFile(dir.path(), whileWritten.value(0), -1);
            });
        }
        EXPECT_EQ(boxes, QStringList());
        if (output.memfd && output.proc) {
            EXPECT_TRUE(writtenTo.startsWith(QStringLiteral("/proc/self/fd/"))) << writtenTo.toStdString();
            EXPECT_EQ(whileWritten, QStringList{"report.pdf"}) << "nothing beside the file while it is printed";
        } else {
            ASSERT_EQ(whileWritten.size(), 2) << whileWritten.join(' ').toStdString();
            EXPECT_EQ(SaveTempTarget(QFile::encodeName(whileWritten[0])), "report.pdf") << "marked as our save's";
            EXPECT_EQ(writtenTo, dir.filePath(whileWritten[0]));
            EXPECT_TRUE(lockedWhileWritten) << "no clean-up takes it while it is written";
        }
        EXPECT_EQ(FilesIn(dir.path()), QStringList{"report.pdf"});
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        const QByteArray pdf = ReadAll(path);
        EXPECT_TRUE(pdf.startsWith("%PDF-") && pdf.trimmed().endsWith("%%EOF"));
        if (PopplerThere()) {
            EXPECT_EQ(PdfInfo(path, "Pages"), QStringLiteral("2"));
            EXPECT_TRUE(PdfText(path).contains(QStringLiteral("Second page of the print")));
        }
    }
}

namespace {
long long g_largestWrite = 0;
ssize_t RecordLargestWrite(int fd, const void *data, size_t size)
{
    g_largestWrite = std::max<long long>(g_largestWrite, (long long)size);
    return ::write(fd, data, size);
}

// Pages of noise that no compression shrinks much: a PDF of several megabytes.
void PaintNoisePages(QPagedPaintDevice &device)
{
    QPainter p;
    ASSERT_TRUE(p.begin(&device));
    QImage noise(1200, 1200, QImage::Format_RGB32);
    unsigned seed = 12345;
    for (int page = 0; page < 4; ++page) {
        if (page > 0)
            device.newPage();
        for (int y = 0; y < noise.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                line[x] = 0xFF000000u | (seed >> 8);
            }
        }
        p.drawImage(QRect(0, 0, device.width(), device.width()), noise);
    }
}
} // namespace

// A print into memory is copied into its file a piece at a time: no buffer holds the whole PDF a second
// time (the largest write is one piece, however large the PDF).
TEST(PrintToFile, APdfInMemoryIsCopiedInPiecesNeverWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pdf"));
    ASSERT_TRUE(WriteAll(path, kOldPdf));
    g_largestWrite = 0;
    QStringList boxes;
    {
        TFileCallHooks hooks;
        hooks.Write = RecordLargestWrite;
        const TInstalledFileCallHooks recording(hooks);
        boxes = BoxesOfPrint(path, PaintNoisePages);
    }
    EXPECT_EQ(boxes, QStringList());
    const long long size = QFileInfo(path).size();
    ASSERT_GT(size, 3 * kPrintCopyPiece) << "the PDF is several pieces long";
    EXPECT_GT(g_largestWrite, 0) << "the PDF was written through the save's writes";
    EXPECT_LE(g_largestWrite, kPrintCopyPiece);
    const QByteArray pdf = ReadAll(path);
    EXPECT_TRUE(pdf.startsWith("%PDF-") && pdf.trimmed().endsWith("%%EOF"));
    if (PopplerThere()) {
        EXPECT_EQ(PdfInfo(path, "Pages"), QStringLiteral("4"));
    }
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"large.pdf"});
}

// With /proc really hidden (a child in a mount namespace of its own, /proc covered by an empty file system,
// as in a chroot) and no hook at all, a print to a PDF writes the whole PDF over the old one.
TEST(PrintToFile, WithProcHiddenAPrintWritesTheWholePdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(WriteAll(path, kOldPdf));
    // The fonts and the PDF writer warmed up here: the child only repeats what the parent has done.
    EXPECT_EQ(BoxesOfPrint(dir.filePath(QStringLiteral("warm.pdf"))), QStringList());
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("warm.pdf"))));
    constexpr int kNoNamespace = 77, kProcThere = 78, kFailed = 79;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, "size=16k") != 0)
            ::_exit(kNoNamespace);
        if (::access("/proc/self/fd", F_OK) == 0)
            ::_exit(kProcThere);
        QPrinter printer(QPrinter::HighResolution);
        PrintToFile(printer, path);
        try {
            PrintOn(printer, PaintTwoPages);
        } catch (...) {
            ::_exit(kFailed);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no mount namespace of our own here (it needs root)";
    ASSERT_NE(WEXITSTATUS(status), kProcThere);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the print failed without /proc";
    const QByteArray pdf = ReadAll(path);
    EXPECT_TRUE(pdf.startsWith("%PDF-") && pdf.trimmed().endsWith("%%EOF"));
    if (PopplerThere()) {
        EXPECT_EQ(PdfInfo(path, "Pages"), QStringLiteral("2"));
    }
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"report.pdf"});
}

// A page loop that cannot begin on its printer (no printer there, nothing to write to) is told in the box,
// whatever its caller does with the page loop's answer.
TEST(PrintToFile, APrinterThatCannotBeginIsTold)
{
    ScriptedMessages boxes;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString());
    printer.setOutputFormat(QPrinter::PdfFormat);
    ASSERT_FALSE(PrintsToFile(printer));
    RunGuarded([&] {
        PrintOn(printer, [](QPagedPaintDevice &device) {
            (void)PrintPages(device, 1, [](QPainter &, int) { return true; }); // the answer dropped
        });
    });
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30130), {printer.printerName()})});
}

// A print that works: the file is a whole PDF of both pages, written under a temporary name of ours, and
// named only after its bytes were flushed; the folder is flushed after the rename. An existing file keeps its
// permission bits.
TEST(PrintToFile, AWholePdfIsNamedOnlyWhenFlushedAndItsFolderFlushedAfter)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(WriteAll(path, kOldPdf));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &folder), 0);
    g_folderDev = folder.st_dev;
    g_folderIno = folder.st_ino;
    g_calls.clear();
    QStringList boxes;
    {
        TFileCallHooks hooks;
        hooks.Fsync = RecordFsync;
        hooks.Rename = RecordRename;
        hooks.FsyncFolder = RecordFolderFsync;
        const TInstalledFileCallHooks recording(hooks);
        boxes = BoxesOfPrint(path);
    }
    EXPECT_EQ(boxes, QStringList());
    EXPECT_EQ(g_calls, (QStringList{"flush file", "rename", "flush the file's folder"}));
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"report.pdf"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const QByteArray pdf = ReadAll(path);
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    if (!PopplerThere())
        GTEST_SKIP() << "poppler-utils are not installed";
    EXPECT_EQ(PdfInfo(path, "Pages"), QStringLiteral("2"));
    EXPECT_EQ(PdfInfo(path, "Title"), QStringLiteral("ZIRA measurement"));
    const QString text = PdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("First page of the print"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Second page of the print"))) << text.toStdString();
}

// A name that is not a regular file is never printed to: a link (to a measurement of a patients base, to a
// folder, or to nothing) stays a link and what it leads to stays as it was; a FIFO is never opened; a folder
// stays. The box says why; nothing is drawn, no temporary is made.
TEST(PrintToFile, ANameThatIsNoFileIsNeverPrintedTo)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base"));
    ASSERT_TRUE(QDir().mkpath(base));
    const QString measurement = base + QStringLiteral("/1700000000.tdb");
    ASSERT_TRUE(WriteAll(measurement, "a measurement"));
    const struct {
        const char *name;
        std::function<bool(const QString &)> make;
    } cases[] = {
        {"link to a measurement.pdf", [&](const QString &p) { return QFile::link(measurement, p); }},
        {"link to a folder.pdf", [&](const QString &p) { return QFile::link(base, p); }},
        {"dangling link.pdf", [&](const QString &p) { return QFile::link(base + QStringLiteral("/none.pdf"), p); }},
        {"fifo.pdf", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"folder.pdf", [](const QString &p) { return QDir().mkdir(p); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(c.make(path));
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        const QStringList files = FilesIn(dir.path());
        bool drawn = false;
        EXPECT_EQ(BoxesOfPrint(path, [&](QPagedPaintDevice &d) {
                      drawn = true;
                      PaintTwoPages(d);
                  }),
                  QStringList{FormatNumberedText(LoadText(157), {path}) + '\n' + LoadText(30780)});
        EXPECT_FALSE(drawn);
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(FilesIn(dir.path()), files);
        EXPECT_EQ(ReadAll(measurement), "a measurement");
        EXPECT_EQ(FilesIn(base), QStringList{"1700000000.tdb"});
    }
}

// A print that draws nothing leaves the file as it was; a print with no output file draws on the printer
// itself.
TEST(PrintToFile, NothingDrawnLeavesTheFileAndAPrinterGetsThePagesItself)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(WriteAll(path, kOldPdf));
    EXPECT_EQ(BoxesOfPrint(path, [](QPagedPaintDevice &) {}), QStringList());
    EXPECT_EQ(ReadAll(path), kOldPdf);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"report.pdf"});

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFileName(QString());
    EXPECT_FALSE(PrintsToFile(printer));
    QPagedPaintDevice *given = nullptr;
    PrintOn(printer, [&](QPagedPaintDevice &d) { given = &d; });
    EXPECT_EQ(given, &printer);
}

namespace {
int g_reachedFd = -1;
// The child's write of the PDF into its file: it tells the parent, which kills it there. A write into the
// file in memory (the print's own mark, before Qt's printer writes there) goes on.
ssize_t StopAtWrite(int fd, const void *data, size_t size)
{
    char target[64] = {};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    if (::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "/memfd:", 7) == 0)
        return ::write(fd, data, size);
    const char s = 'w';
    (void)!::write(g_reachedFd, &s, 1);
    for (;;)
        ::pause();
}
} // namespace

// A print killed while it writes the new PDF leaves the old file whole; the temporary it leaves is ours
// (its name says so) and the next print to that file removes it.
TEST(PrintToFile, AKillWhileWritingLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(WriteAll(path, kOldPdf));
    // The fonts and the PDF writer warmed up here: the child only repeats what the parent has done.
    EXPECT_EQ(BoxesOfPrint(dir.filePath(QStringLiteral("warm.pdf"))), QStringList());
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("warm.pdf"))));
    const bool reached = RunKilledWhenReached([&](int reachedFd) {
        g_reachedFd = reachedFd;
        TFileCallHooks hooks;
        hooks.Write = StopAtWrite;
        SetFileCallHooks(hooks);
        QPrinter printer(QPrinter::HighResolution);
        PrintToFile(printer, path);
        RunGuarded([&] { PrintOn(printer, PaintTwoPages); });
    });
    ASSERT_TRUE(reached);
    EXPECT_EQ(ReadAll(path), kOldPdf);
    const QStringList left = FilesIn(dir.path());
    ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
    EXPECT_EQ(SaveTempTarget(QFile::encodeName(left[0])), "report.pdf") << left[0].toStdString();
    EXPECT_EQ(BoxesOfPrint(path), QStringList());
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"report.pdf"});
    EXPECT_TRUE(ReadAll(path).startsWith("%PDF-"));
}

// A print to a PDF (up to the longest name a folder takes) killed at each step of its save: the old file or
// the new PDF whole; the next print to that file removes what the killed one left.
TEST(PrintToFile, AKillAtEachStepOfTheSaveLeavesTheOldFileOrTheNewPdfWhole)
{
    // The fonts and the PDF writer warmed up here: the child only repeats what the parent has done.
    QTemporaryDir warm;
    EXPECT_EQ(BoxesOfPrint(warm.filePath(QStringLiteral("warm.pdf"))), QStringList());
    const auto print = [](const QString &folder, const QByteArray &name) {
        EXPECT_EQ(BoxesOfPrint(QDir(folder).filePath(QString::fromUtf8(name))), QStringList());
    };
    TKilledSave kind;
    kind.Names = {"report.pdf", NameOfBytes(237, ".pdf"), NameOfBytes(255, ".pdf")};
    kind.Prepare = [](const QString &folder, const QByteArray &name) {
        const QString path = QDir(folder).filePath(QString::fromUtf8(name));
        EXPECT_TRUE(WriteAll(path, kOldPdf));
        return path;
    };
    kind.Save = print;
    kind.Next = print;
    // Two prints of one document differ only in their time of making and the identifier drawn from it.
    kind.Normal = [](const QByteArray &pdf) {
        static const QRegularExpression stamps(QStringLiteral("/CreationDate \\([^)]*\\)|/ID \\[[^\\]]*\\]"));
        return QString::fromLatin1(pdf).remove(stamps).toLatin1();
    };
    ExpectAKillAtEachStepLeavesAWholeFile(kind);
}

namespace {
// The pages of a PDF as pdftoppm draws them at 40 dpi, first to last.
QList<QImage> PagesOf(const QString &pdf, const QString &folder)
{
    const QString prefix = QDir(folder).filePath(QFileInfo(pdf).completeBaseName() + QStringLiteral("-page"));
    QProcess draw;
    draw.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), pdf, prefix});
    if (!draw.waitForFinished(60000) || draw.exitCode() != 0)
        return {};
    QList<QImage> pages;
    const QString stem = QFileInfo(prefix).fileName();
    for (const QString &name : QDir(folder).entryList({stem + QStringLiteral("-*.ppm")}, QDir::Files, QDir::Name))
        pages << QImage(QDir(folder).filePath(name));
    return pages;
}

// How many pixels of the pages are not grey (red, green and blue unequal).
int ColouredPixels(const QList<QImage> &pages)
{
    int n = 0;
    for (const QImage &page : pages)
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QRgb c = page.pixel(x, y);
                n += qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
            }
    return n;
}
} // namespace

// Every choice of the print dialog that Qt's printer honours reaches the PDF as Qt's printer writes it
// itself: grey, paper and orientation, margins, resolution, page order, and the page range and copies
// (which Qt's PDF printer leaves to the printing program: every page once). The print's pages and Qt's own
// are alike pixel for pixel; the grey print has no coloured pixel. The printer keeps its output file.
TEST(PrintToFile, EveryChoiceOfTheDialogReachesThePdfAsQtsPrinterWritesIt)
{
    if (!PopplerThere() || QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    const struct {
        const char *what;
        std::function<void(QPrinter &)> choose;
        bool grey;
    } cases[] = {
        {"as set up (colour)", [](QPrinter &) {}, false},
        {"grey", [](QPrinter &p) { p.setColorMode(QPrinter::GrayScale); }, true},
        {"A5 landscape",
         [](QPrinter &p) {
             p.setPageSize(QPageSize(QPageSize::A5));
             p.setPageOrientation(QPageLayout::Landscape);
         },
         false},
        {"margins of 30 mm, grey",
         [](QPrinter &p) {
             p.setPageMargins(QMarginsF(30, 30, 30, 30), QPageLayout::Millimeter);
             p.setColorMode(QPrinter::GrayScale);
         },
         true},
        {"300 dpi", [](QPrinter &p) { p.setResolution(300); }, false},
        {"last page first", [](QPrinter &p) { p.setPageOrder(QPrinter::LastPageFirst); }, false},
        {"pages 2 to 2", [](QPrinter &p) { p.setFromTo(2, 2); }, false},
        {"3 copies, not collated",
         [](QPrinter &p) {
             p.setCopyCount(3);
             p.setCollateCopies(false);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("print.pdf")), own = dir.filePath(QStringLiteral("qt.pdf"));
        ASSERT_TRUE(WriteAll(path, kOldPdf));
        // What Qt's printer writes itself, set up alike.
        {
            QPrinter qt(QPrinter::HighResolution);
            PrintToFile(qt, own);
            c.choose(qt);
            PaintTwoPages(qt);
        }
        ScriptedMessages boxes;
        QPrinter printer(QPrinter::HighResolution);
        PrintToFile(printer, path);
        c.choose(printer);
        RunGuarded([&] { PrintOn(printer, PaintTwoPages); });
        EXPECT_EQ(boxes.Texts(), QStringList());
        EXPECT_EQ(printer.outputFileName(), path) << "the dialog shows the file again next time";

        EXPECT_EQ(PdfInfo(path, "Pages"), PdfInfo(own, "Pages"));
        EXPECT_EQ(PdfInfo(path, "Page size"), PdfInfo(own, "Page size"));
        EXPECT_EQ(PdfInfo(path, "Title"), QStringLiteral("ZIRA measurement"));
        const QString pictures = dir.filePath(QStringLiteral("pages"));
        ASSERT_TRUE(QDir().mkpath(pictures));
        const QList<QImage> printed = PagesOf(path, pictures), qts = PagesOf(own, pictures);
        ASSERT_EQ(printed.size(), 2);
        ASSERT_EQ(qts.size(), printed.size());
        for (qsizetype i = 0; i < printed.size(); ++i)
            EXPECT_TRUE(printed[i] == qts[i]) << "page " << i + 1 << " differs from Qt's own";
        if (c.grey)
            EXPECT_EQ(ColouredPixels(printed), 0);
        else
            EXPECT_GT(ColouredPixels(printed), 100) << "the print's picture is in colour";
    }
}

// Every name the print dialog takes is printed to, up to the longest a folder takes (255 bytes, 85 Chinese
// characters): over an earlier print, with a killed print's leftover of that very name removed first and
// no temporary left.
TEST(PrintToFile, EveryNameTheDialogTakesIsPrintedTo)
{
    const struct {
        int bytes;
        bool chinese;
    } cases[] = {{236, false}, {237, false}, {250, false}, {255, false}, {237, true}, {250, true}, {255, true}};
    for (const auto &c : cases) {
        QByteArray name;
        while (name.size() + (c.chinese ? 3 : 1) + 4 <= c.bytes)
            name += c.chinese ? "\xE5\x8D\xB0" : "p"; // 印
        while (name.size() + 4 < c.bytes)
            name += 'q';
        name += ".pdf";
        SCOPED_TRACE((QByteArray::number(c.bytes) + " bytes: " + name).constData());
        ASSERT_EQ(name.size(), c.bytes);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QFile::decodeName(name));
        ASSERT_TRUE(WriteAll(path, kOldPdf));
        QByteArray left = SaveTempPattern(QFile::encodeName(path));
        const int fd = CreateLockedFile(left);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(BoxesOfPrint(path), QStringList());
        EXPECT_EQ(FilesIn(dir.path()), QStringList{QFile::decodeName(name)});
        const QByteArray pdf = ReadAll(path);
        EXPECT_TRUE(pdf.startsWith("%PDF-") && pdf.trimmed().endsWith("%%EOF"));
        if (PopplerThere()) {
            EXPECT_EQ(PdfInfo(path, "Pages"), QStringLiteral("2"));
        }
    }
}

// The sheets a print puts on paper from the print dialog's choices, for a document of five pages: the
// range, the copies collated or not, the last page first; a printer that makes copies itself gets each
// sheet once, in order, whatever the copies and order say.
TEST(PrintPages, TheDialogsRangeCopiesAndOrderChooseTheSheets)
{
    const auto range = [](std::initializer_list<std::pair<int, int>> spans) {
        QPageRanges r;
        for (const auto &[from, to] : spans)
            r.addRange(from, to);
        return r;
    };
    const struct {
        const char *what;
        QPageRanges ranges;
        int copies;
        bool collate, lastFirst, printerCopies;
        QList<int> sheets;
    } cases[] = {
        {"every page", {}, 1, true, false, false, {1, 2, 3, 4, 5}},
        {"pages 2 to 3", range({{2, 3}}), 1, true, false, false, {2, 3}},
        {"page 5 alone", range({{5, 5}}), 1, true, false, false, {5}},
        {"pages 1-2 and 4", range({{1, 2}, {4, 4}}), 1, true, false, false, {1, 2, 4}},
        {"pages 4 to 9: the document ends at 5", range({{4, 9}}), 1, true, false, false, {4, 5}},
        {"pages 6 to 8: none", range({{6, 8}}), 2, true, false, false, {}},
        {"2 copies collated", range({{2, 3}}), 2, true, false, false, {2, 3, 2, 3}},
        {"2 copies not collated", range({{2, 3}}), 2, false, false, false, {2, 2, 3, 3}},
        {"last page first", range({{2, 4}}), 1, true, true, false, {4, 3, 2}},
        {"last page first, 2 copies collated", range({{2, 3}}), 2, true, true, false, {3, 2, 3, 2}},
        {"last page first, 2 copies not collated", range({{2, 3}}), 2, false, true, false, {3, 3, 2, 2}},
        {"no copy asked is one", {}, 0, true, false, false, {1, 2, 3, 4, 5}},
        {"a printer that makes copies", range({{2, 3}}), 3, false, true, true, {2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TPrintPages pages(5);
        pages.Ranges = c.ranges;
        pages.Copies = c.copies;
        pages.Collate = c.collate;
        pages.LastPageFirst = c.lastFirst;
        pages.PrinterMakesCopies = c.printerCopies;
        EXPECT_EQ(pages.Sheets(), c.sheets);
    }
    EXPECT_EQ(TPrintPages(0).Sheets(), QList<int>());
}

// The choices are read from the printer as its dialog left them; a PDF printer makes no copies itself.
TEST(PrintPages, ThePrintersChoicesAreRead)
{
    QPrinter printer(QPrinter::HighResolution);
    PrintToFile(printer, QStringLiteral("/nonexistent/print.pdf"));
    EXPECT_EQ(TPrintPages::Of(printer, 4).Sheets(), (QList<int>{1, 2, 3, 4})) << "all pages as set up";
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 3);
    printer.setCopyCount(2);
    printer.setCollateCopies(false);
    printer.setPageOrder(QPrinter::LastPageFirst);
    EXPECT_FALSE(printer.supportsMultipleCopies());
    EXPECT_EQ(TPrintPages::Of(printer, 4).Sheets(), (QList<int>{3, 3, 2, 2}));
    printer.setPrintRange(QPrinter::AllPages);
    EXPECT_EQ(TPrintPages::Of(printer, 4).Sheets(), (QList<int>{4, 4, 3, 3, 2, 2, 1, 1}));
    QPdfWriter writer(QStringLiteral("/nonexistent/writer.pdf"));
    EXPECT_EQ(TPrintPages::Of(writer, 2).Sheets(), (QList<int>{1, 2})) << "a PDF writer prints every page";
}

// Through the one page loop to a file: pages 2 to 3 of four, two copies collated, land as such in the PDF; a
// range that selects no page begins no page, leaves the file as it was and says why nothing was printed.
TEST(PrintPages, ThePageLoopDrawsTheChosenSheetsIntoThePdf)
{
    if (!PopplerThere())
        GTEST_SKIP() << "poppler-utils are not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("print.pdf"));
    ASSERT_TRUE(WriteAll(path, kOldPdf));
    QList<int> drawn;
    const auto print = [&](int from, int to) {
        ScriptedMessages boxes;
        QPrinter printer(QPrinter::HighResolution);
        PrintToFile(printer, path);
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(from, to);
        printer.setCopyCount(2);
        printer.setCollateCopies(true);
        drawn.clear();
        RunGuarded([&] {
            PrintOn(printer, [&](QPagedPaintDevice &device) {
                const int sheets = PrintPages(device, 4, [&](QPainter &p, int page) {
                    drawn << page;
                    p.drawText(100, 100, QStringLiteral("Document page %1").arg(page));
                    return true;
                });
                EXPECT_EQ(sheets, drawn.size());
            });
        });
        return boxes.Texts();
    };
    EXPECT_EQ(print(5, 7), QStringList{QStringLiteral("None of the pages chosen in the print dialog is in this print, "
                                                      "which has 4 pages, so nothing was printed.")})
        << "the doctor is told why nothing came out";
    EXPECT_EQ(drawn, QList<int>());
    EXPECT_EQ(ReadAll(path), kOldPdf) << "nothing chosen: the file stays";
    EXPECT_EQ(FilesIn(dir.path()), QStringList{"print.pdf"});

    EXPECT_EQ(print(2, 3), QStringList());
    EXPECT_EQ(drawn, (QList<int>{2, 3, 2, 3}));
    EXPECT_EQ(PdfInfo(path, "Pages"), QStringLiteral("4"));
    const QStringList pages = PdfText(path).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QStringList shown;
    for (const QString &page : pages)
        shown << page.simplified();
    EXPECT_EQ(shown, (QStringList{"Document page 2", "Document page 3", "Document page 2", "Document page 3"}));
}
