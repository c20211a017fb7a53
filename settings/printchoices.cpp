#include "settings/printchoices.h"

#include "settings/commondialogs.h"
#include "settings/printoutput.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// The file name the print dialog offers for a print of that name: its name without an extension of its own
// (a '/' would make it a folder), else "print", with ".pdf".
QString PdfNameOf(const QString &print)
{
    QString name = print;
    static const QRegularExpression extension(QStringLiteral("\\.\\S+$"));
    name.remove(extension);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.trimmed().isEmpty())
        name = QStringLiteral("print");
    return name + QStringLiteral(".pdf");
}
} // namespace

void TPrintChoices::Keep(const QPrinter &printer, const QString &print)
{
    Kept = true;
    ColorMode = printer.colorMode();
    PageSize = printer.pageLayout().pageSize();
    Duplex = printer.duplex();
    Orientations.insert(print, printer.pageLayout().orientation());
    ToFile = PrintsToFile(printer);
    if (ToFile)
        Folder = QFileInfo(printer.outputFileName()).absolutePath();
    else
        PrinterName = printer.printerName();
}

void TPrintChoices::ApplyTo(QPrinter &printer, const QString &print) const
{
    if (!Kept)
        return;
    // The destination first: a printer chosen anew brings its own defaults, which the kept choices override.
    if (ToFile && !Folder.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QDir(Folder).filePath(PdfNameOf(print)));
    } else if (!PrinterName.isEmpty()) {
        printer.setPrinterName(PrinterName);
    }
    printer.setColorMode(ColorMode);
    if (PageSize.isValid())
        printer.setPageSize(PageSize);
    printer.setDuplex(Duplex);
    const auto orientation = Orientations.constFind(print);
    if (orientation != Orientations.cend())
        printer.setPageOrientation(*orientation);
}

TPrintChoices &SessionPrintChoices()
{
    static TPrintChoices choices;
    return choices;
}

bool ChoosePrinter(QWidget *parent, QPrinter &printer)
{
    const PrintDialogHook &dialog = PrintDialog1();
    if (!dialog)
        return false;
    const QString print = printer.docName();
    SessionPrintChoices().ApplyTo(printer, print);
    if (!dialog(parent, printer))
        return false;
    SessionPrintChoices().Keep(printer, print);
    return true;
}
