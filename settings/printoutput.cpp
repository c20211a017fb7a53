#include "settings/printoutput.h"

#include "platform/filecalls.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/texthelpers.h"

#include <QBuffer>
#include <QPdfWriter>
#include <QPrinter>

#include <cerrno>
#include <sys/stat.h>

namespace {
constexpr int kRecordingError = 157;    // "File %s recording error."
constexpr int kNoFileToPrintTo = 30780; // "It is a link, a folder, a FIFO or a device ..."

// The PDF the printer would have written, made in memory: the painter's end writes it whole (or, when
// nothing was begun, not at all).
QByteArray PdfOfPrint(const QPrinter &printer, const TPrintPainter &paint)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setPdfVersion(printer.pdfVersion());
        pdf.setResolution(printer.resolution());
        pdf.setPageLayout(printer.pageLayout());
        pdf.setTitle(printer.docName());
        pdf.setCreator(printer.creator());
        paint(pdf);
    }
    return buffer.data();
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
    const QByteArray pdf = PdfOfPrint(printer, paint);
    if (pdf.isEmpty())
        return; // nothing was printed: the file stays as it is
    // The temporaries of an earlier print to this very file that was stopped half-way (killed, a power
    // cut) go first; a print under way elsewhere holds its own locked.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    RemoveStaleSaveTemps(FileNameFromBytes(FolderOf(path)), [&name](const QByteArray &target) { return target == name; },
                         kAgeUnlessLocksSeen);
    bool named = false;
    if (!ReplaceFileBytes(path, pdf, nullptr, &named))
        RaiseSaveFailure(kRecordingError, shown, named, errno);
}
