#include "settings/printoutput.h"

#include "platform/filecalls.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
constexpr int kRecordingError = 157;      // "File %s recording error."
constexpr int kPrinterCannotPrint = 30130; // "The printer %s cannot print."
constexpr int kNoFileToPrintTo = 30780;   // "It is a link, a folder, a FIFO or a device ..."
constexpr int kNoPageChosen = 30131;      // "None of the pages chosen in the print dialog is in this print ..."

// What the print's output holds until Qt's printer opens it (which empties it): a print that leaves it so
// drew nothing. Qt's printer begins every file with "%PDF-", so no print of it ever reads so.
constexpr char kUntouched[] = "untouched";

// The system's reason why the page loop of this thread's print could not begin on its device (0: it began,
// or was not asked to): a printer that cannot print, an output file Qt's printer could not open.
thread_local int t_beginFailed = 0;

// Whether the open file fd, of size bytes, is a whole PDF as Qt's PDF printer ends one: it begins with
// "%PDF-", its last lines point at the cross-reference table ("startxref", its offset, "%%EOF"), and that
// table lies at that offset. A write the printer lost (it tells none) leaves an end missing or the table
// moved. Only those few bytes are read.
bool IsWholePdf(int fd, long long size)
{
    char head[5] = {};
    if (size < qsizetype(sizeof head) || ReadFileAt(fd, 0, head, sizeof head) != qsizetype(sizeof head) ||
        std::memcmp(head, "%PDF-", sizeof head) != 0)
        return false;
    const long long tailSize = std::min<long long>(size, 64);
    QByteArray tail(qsizetype(tailSize), '\0');
    if (ReadFileAt(fd, size - tailSize, tail.data(), tailSize) != tailSize)
        return false;
    const QByteArray end = tail.trimmed();
    if (!end.endsWith("%%EOF"))
        return false;
    const qsizetype start = end.lastIndexOf("startxref");
    if (start < 0)
        return false;
    bool number = false;
    const long long offset = end.mid(start + 9, end.size() - 5 - start - 9).trimmed().toLongLong(&number);
    char table[4] = {};
    return number && offset >= 0 && offset + qsizetype(sizeof table) <= size &&
           ReadFileAt(fd, offset, table, sizeof table) == qsizetype(sizeof table) &&
           std::memcmp(table, "xref", sizeof table) == 0;
}

// Why a PDF the printer wrote into fd came out broken, as far as the file system tells: a full medium, or
// an I/O error.
int LostWriteReason(int fd)
{
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_bavail == 0 ? ENOSPC : EIO;
}

// Copies the first size bytes of in to out from their starts, kPrintCopyPiece bytes at a time: the PDF is
// never held whole a second time. False with errno set.
bool CopyInPieces(int in, int out, long long size)
{
    QByteArray piece(qsizetype(std::min<long long>(size, kPrintCopyPiece)), Qt::Uninitialized);
    for (long long done = 0; done < size;) {
        const long long n = std::min<long long>(piece.size(), size - done);
        errno = 0;
        if (ReadFileAt(in, done, piece.data(), n) != n) {
            errno = errno ? errno : EIO;
            return false;
        }
        if (!WriteAllBytes(out, piece.constData(), n))
            return false;
        done += n;
    }
    return true;
}

// Where Qt's printer writes the PDF of one print to a file, under a name it can open: a file in memory that
// no folder names, reached through /proc/self/fd; where the system has no such file (no memfd_create) or no
// such name (no /proc: a chroot, some containers), a save's temporary beside the target, locked and marked
// as ours (a print killed half-way leaves a leftover that the next print to that file, or a clean-up of the
// folder, removes). Either holds kUntouched until the printer opens it. The printer's own output file name
// is set back when this goes.
class TPdfOutput {
public:
    TPdfOutput(QPrinter &printer, const QByteArray &path) : Printer(printer), Shown(printer.outputFileName())
    {
        Memory = FileMemfdCreate("zira-print");
        if (Memory >= 0) {
            Name = DescriptorName(Memory);
            if (!Name.isEmpty() && Mark(Memory)) {
                Point();
                return;
            }
            ::close(Memory);
            Memory = -1;
            Name.clear();
        }
        if (!Temp.Create(path) || !Mark(Temp.Handle())) {
            Error = errno;
            return;
        }
        Name = Temp.Name();
        Point();
    }
    ~TPdfOutput()
    {
        Printer.setOutputFileName(Shown);
        if (Memory >= 0)
            ::close(Memory);
    }
    TPdfOutput(const TPdfOutput &) = delete;
    TPdfOutput &operator=(const TPdfOutput &) = delete;

    // The system's reason why no output could be made (0: made).
    int Failed() const { return Name.isEmpty() ? (Error ? Error : EIO) : 0; }
    int Handle() const { return Memory >= 0 ? Memory : Temp.Handle(); }
    // Whether the printer never opened the output: nothing was printed.
    bool Untouched(long long size) const
    {
        char held[sizeof kUntouched - 1] = {};
        return size == qsizetype(sizeof held) && ReadFileAt(Handle(), 0, held, sizeof held) == size &&
               std::memcmp(held, kUntouched, sizeof held) == 0;
    }
    // Makes the PDF of size bytes the file at path: the temporary renamed over it, or the PDF in memory
    // copied into one in pieces first. As ReplaceFileBytes: false with errno set and named told.
    bool Save(const QByteArray &path, long long size, bool *named)
    {
        if (Memory < 0)
            return Temp.Publish(named);
        return ReplaceFileWith(path, [&](int out) { return CopyInPieces(Memory, out, size); }, nullptr, named);
    }

private:
    static bool Mark(int fd) { return WriteAllBytes(fd, kUntouched, qsizetype(sizeof kUntouched - 1)); }
    void Point() { Printer.setOutputFileName(FileNameFromBytes(Name)); }

    QPrinter &Printer;
    const QString Shown;
    int Memory = -1;
    CSaveTemp Temp;
    QByteArray Name;
    int Error = 0;
};
} // namespace

bool PrintsToFile(const QPrinter &printer) { return !printer.outputFileName().isEmpty(); }

void PrintOn(QPrinter &printer, const TPrintPainter &paint)
{
    t_beginFailed = 0;
    if (!PrintsToFile(printer)) {
        paint(printer);
        if (t_beginFailed)
            throw EOSError(FormatNumberedText(LoadText(kPrinterCannotPrint), {printer.printerName()}));
        return;
    }
    const QString shown = printer.outputFileName();
    const QByteArray path = FileNameBytes(shown);
    // Only a regular file is replaced, and the name itself: a link is never written through (it may lead
    // into a patients base), a FIFO or a device never written to, a folder never replaced.
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EOSError(FormatNumberedText(LoadText(kRecordingError), {shown}) + QLatin1Char('\n') +
                       LoadText(kNoFileToPrintTo));
    // The temporaries of an earlier print to this very file that was stopped half-way (killed, a power
    // cut) go first; a print under way elsewhere holds its own locked.
    RemoveStaleSaveTempsOf(path);
    TPdfOutput output(printer, path);
    if (const int err = output.Failed())
        RaiseFileErrorText(kRecordingError, shown, err);
    paint(printer);
    if (t_beginFailed)
        RaiseFileErrorText(kRecordingError, shown, t_beginFailed);
    struct stat written {};
    if (::fstat(output.Handle(), &written) != 0)
        RaiseFileErrorText(kRecordingError, shown, errno);
    if (output.Untouched(written.st_size))
        return; // nothing was printed: the file stays as it is
    if (!IsWholePdf(output.Handle(), written.st_size))
        RaiseFileErrorText(kRecordingError, shown, LostWriteReason(output.Handle()));
    bool named = false;
    if (!output.Save(path, written.st_size, &named))
        RaiseSaveFailure(kRecordingError, shown, named, errno);
}

TPrintPages TPrintPages::Of(const QPagedPaintDevice &device, int pageCount)
{
    TPrintPages pages(pageCount);
    const auto *printer = dynamic_cast<const QPrinter *>(&device);
    if (!printer)
        return pages;
    if (printer->printRange() == QPrinter::PageRange)
        pages.Ranges = printer->pageRanges();
    pages.Copies = printer->copyCount();
    pages.Collate = printer->collateCopies();
    pages.LastPageFirst = printer->pageOrder() == QPrinter::LastPageFirst;
    pages.PrinterMakesCopies = printer->supportsMultipleCopies();
    return pages;
}

QList<int> TPrintPages::Sheets() const
{
    QList<int> chosen;
    for (int page = 1; page <= PageCount; ++page)
        if (Ranges.isEmpty() || Ranges.contains(page))
            chosen.append(page);
    // A printer that makes copies takes them, and the page order, from the job.
    if (PrinterMakesCopies)
        return chosen;
    if (LastPageFirst)
        std::reverse(chosen.begin(), chosen.end());
    QList<int> sheets;
    const int copies = std::max(1, Copies);
    if (Collate) {
        for (int copy = 0; copy < copies; ++copy)
            sheets.append(chosen);
    } else {
        for (int page : chosen)
            for (int copy = 0; copy < copies; ++copy)
                sheets.append(page);
    }
    return sheets;
}

int PrintPages(QPagedPaintDevice &device, int pageCount, const TPageDrawer &draw)
{
    const QList<int> sheets = TPrintPages::Of(device, pageCount).Sheets();
    if (sheets.isEmpty()) {
        // Nothing chosen: not even a first page is begun, and the doctor is told why nothing came out.
        if (pageCount > 0)
            ShowMessageBox(FormatNumberedText(LoadText(kNoPageChosen), {pageCount}));
        return 0;
    }
    QPainter painter;
    errno = 0;
    if (!painter.begin(&device)) {
        // Told to the print that runs this loop (PrintOn): no caller can drop it.
        t_beginFailed = errno ? errno : EIO;
        return -1;
    }
    int drawn = 0;
    for (int page : sheets) {
        if (drawn > 0 && !device.newPage())
            break;
        ++drawn;
        if (!draw(painter, page))
            break;
    }
    painter.end();
    return drawn;
}
