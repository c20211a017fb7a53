#pragma once
// The one way every command prints once its print dialog is confirmed (PRINT, PRINT SINGLE/ALL, the
// report, the comparison, the 3D view, the archive list, the protocol). On a printer the pages go to the
// printer as they are drawn. When the printer's output is a file (the dialog's "Print to File (PDF)"), the
// file is a save like any other: Qt's printer, set up as the dialog left it (grey or colour, paper,
// orientation, resolution), writes the PDF into a file in memory that no folder names (reached through
// /proc/self/fd) or, where the system has no such file or no /proc (a chroot, some containers), into a
// save's temporary beside the file, locked and marked as ours. The PDF is checked whole (its first and last
// bytes and its cross-reference table), then the temporary is flushed, renamed over the file and its folder
// flushed; a PDF in memory is first copied into such a temporary a piece at a time, never read whole into a
// second buffer. A print that fails (no output could be made, a full disk, an I/O error, a failing flush)
// leaves the file that was there as it was and raises the program's own message with the file and the
// system's reason; a flush of the folder that fails after the rename says that the file was written but
// not confirmed (text 30632). Qt's PDF printer reports none of its write errors, which is why its output is
// never the user's file before it is checked. Which pages are drawn, how often and in what order (the
// dialog's page range, copies and page order, which Qt's printer leaves to the program) is one rule,
// TPrintPages, that every print follows through one page loop, PrintPages; a page loop that cannot begin
// on its printer is told by PrintOn whatever its caller does with it.
#include <QList>
#include <QPageRanges>

#include <functional>

class QPagedPaintDevice;
class QPainter;
class QPrinter;

// Draws the print on the device it is given: the printer as the dialog left it. For a print to a file its
// output file is a file in memory for the time of the print: a message that names the file takes its name
// from the printer before PrintOn.
using TPrintPainter = std::function<void(QPagedPaintDevice &device)>;

// Whether the printer's output is a file (an output file name is set) rather than a printer.
bool PrintsToFile(const QPrinter &printer);

// The largest piece in which a PDF printed into memory is copied into its file.
inline constexpr long long kPrintCopyPiece = 1 << 20;

// Prints through paint on the printer as it is set up. A print to a file that draws nothing (no page
// begun) leaves the file alone. Throws EOSError (EFileError, EFileNotOnDisk) when the file cannot be
// written: a name that is a link, a folder, a FIFO or a device is never printed to (nothing is written
// through a link, nothing replaces a folder or a device), and whatever paint throws goes on unchanged. A
// page loop (PrintPages) that could not begin on the printer throws text 30130 with the printer's name, on
// a file the recording error with the system's reason.
void PrintOn(QPrinter &printer, const TPrintPainter &paint);

// Which pages of a document of a given number of pages a print puts on paper, in what order and how often:
// the print dialog's "Pages from/to" (or a list of ranges), its copies collated or not, and its last page
// first. Page numbers are the document's pages as the doctor sees them, from 1. Qt's printer leaves the
// range to the program; it leaves copies and page order to the program only where the printer cannot make
// copies itself (a print to a PDF): a printer that can takes the copies and the order from the job.
class TPrintPages {
public:
    // All pages of a document of pageCount pages, once, first page first.
    explicit TPrintPages(int pageCount) : PageCount(pageCount) {}
    // The choices the printer holds from its print dialog, for a document of pageCount pages. Any other
    // device (a PDF writer, a picture) prints every page once.
    static TPrintPages Of(const QPagedPaintDevice &device, int pageCount);

    QPageRanges Ranges; // empty: every page
    bool LastPageFirst = false;
    int Copies = 1;
    bool Collate = true; // a whole copy after the other (1 2 3 1 2 3), else each page its copies (1 1 2 2 3 3)
    // The printer makes the copies and keeps the page order itself: each sheet goes once, first page first.
    bool PrinterMakesCopies = false;

    // The document's pages (from 1) in the order they go on paper, each sheet once: empty when the range
    // selects no page of the document.
    QList<int> Sheets() const;

private:
    int PageCount;
};

// Draws page page (from 1) of the document on the painter, which stands on a begun page of the device.
// Returns false to stop the print (the device failed or was aborted).
using TPageDrawer = std::function<bool(QPainter &painter, int page)>;

// The one page loop of every print: begins the painter on device only when the printer's choices select a
// page of a document of pageCount pages (TPrintPages::Of), then draws each sheet of TPrintPages::Sheets on a
// page of its own through draw; no page outside the range is drawn and no empty page is begun. Returns the
// number of sheets drawn, or -1 when the painter could not begin on the device.
int PrintPages(QPagedPaintDevice &device, int pageCount, const TPageDrawer &draw);
