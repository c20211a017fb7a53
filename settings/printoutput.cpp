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
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kRecordingError = 157;    // "File %s recording error."
constexpr int kNoFileToPrintTo = 30780; // "It is a link, a folder, a FIFO or a device ..."
constexpr int kNoPageChosen = 30131;    // "None of the pages chosen in the print dialog is in this print ..."

// Whether pdf is a whole file as Qt's PDF printer ends one: its last lines point at the cross-reference
// table ("startxref", its offset, "%%EOF"), and that table lies at that offset. A write the printer lost
// (it tells none) leaves an end missing or the table moved.
bool IsWholePdf(const QByteArray &pdf)
{
    if (!pdf.startsWith("%PDF-"))
        return false;
    const QByteArray end = pdf.right(64).trimmed();
    if (!end.endsWith("%%EOF"))
        return false;
    const qsizetype start = end.lastIndexOf("startxref");
    if (start < 0)
        return false;
    bool number = false;
    const long long offset = end.mid(start + 9, end.size() - 5 - start - 9).trimmed().toLongLong(&number);
    return number && offset >= 0 && offset < pdf.size() && pdf.mid(qsizetype(offset), 4) == "xref";
}

// The printer's output file, pointed at a file in memory for the time of one print and then set back.
class TPrintIntoMemory {
public:
    explicit TPrintIntoMemory(QPrinter &printer) : Printer(printer), Name(printer.outputFileName())
    {
        Fd = ::memfd_create("zira-print", MFD_CLOEXEC);
        if (Fd >= 0)
            Printer.setOutputFileName(QStringLiteral("/proc/self/fd/%1").arg(Fd));
    }
    ~TPrintIntoMemory()
    {
        if (Fd >= 0) {
            Printer.setOutputFileName(Name);
            ::close(Fd);
        }
    }
    TPrintIntoMemory(const TPrintIntoMemory &) = delete;
    TPrintIntoMemory &operator=(const TPrintIntoMemory &) = delete;
    int Handle() const { return Fd; }

private:
    QPrinter &Printer;
    const QString Name;
    int Fd = -1;
};

// The PDF Qt's printer writes with every choice its print dialog left on it (colour or grey, paper and
// orientation, margins, resolution, title; the pages, copies and their order are PrintPages'): the printer
// writes it itself, into a file in memory that no folder names (it tells none of its write errors, so it
// never writes the user's file), and
// it is read back from there. Empty when nothing was printed (no page begun). Throws the recording error of
// shown when the file in memory cannot be made or read, or holds no whole PDF.
QByteArray PdfOfPrint(QPrinter &printer, const TPrintPainter &paint, const QString &shown)
{
    const TPrintIntoMemory memory(printer);
    if (memory.Handle() < 0)
        RaiseFileErrorText(kRecordingError, shown, errno);
    paint(printer);
    QByteArray pdf;
    errno = 0;
    if (!ReadWholeFile(memory.Handle(), pdf, std::numeric_limits<qsizetype>::max() / 2))
        RaiseFileErrorText(kRecordingError, shown, errno ? errno : EIO);
    if (!pdf.isEmpty() && !IsWholePdf(pdf))
        RaiseFileErrorText(kRecordingError, shown, EIO);
    return pdf;
}
} // namespace

bool PrintsToFile(const QPrinter &printer) { return !printer.outputFileName().isEmpty(); }

void PrintOn(QPrinter &printer, const TPrintPainter &paint)
{
    if (!PrintsToFile(printer)) {
        paint(printer);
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
    const QByteArray pdf = PdfOfPrint(printer, paint, shown);
    if (pdf.isEmpty())
        return; // nothing was printed: the file stays as it is
    // The temporaries of an earlier print to this very file that was stopped half-way (killed, a power
    // cut) go first; a print under way elsewhere holds its own locked.
    RemoveStaleSaveTempsOf(path);
    bool named = false;
    if (!ReplaceFileBytes(path, pdf, nullptr, &named))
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
    if (!painter.begin(&device))
        return -1;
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
