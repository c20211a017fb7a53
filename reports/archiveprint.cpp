/*
 * Turns the archive list into printed pages: the criteria in force become header lines, the lines
 * are cut into pages, and each page is drawn line by line on a paint device. Every measure follows
 * from the device's vertical resolution, so a printer and a PDF share one layout. PrintArchiveList
 * takes one list of lines and knows no header, so header lines in it are drawn once, where they
 * stand.
 */
#include "reports/archiveprint.h"

#include "settings/printoutput.h"

#include <QFont>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>

QStringList ArchivePrintHeaderLines(const ArchivePrintHeader &h)
{
    const QString sep = QStringLiteral(": ");
    const QChar blank = QLatin1Char(' ');
    QStringList lines;
    lines << h.ArchiveCaption + sep + h.ArchiveFolder;
    if (h.Date)
        lines << h.DateCaption + sep + h.FromCaption + blank + h.FromDate + blank + h.ToCaption + blank + h.ToDate;
    if (h.AgeRange)
        lines << h.AgeRangeCaption + sep + h.AgeRangeValue;
    if (h.Images)
        lines << h.ImagesCaption + sep + h.ImagesValue;
    if (h.Index) {
        QString line = h.IndexCaption + sep + h.IndexValue;
        // Localisation shares the index line, so it is left out when Index is off.
        if (h.Localisation)
            line += QStringLiteral("    ") + h.LocalisationCaption + sep + h.LocalisationValue;
        lines << line;
    }
    if (h.AgeScale) {
        QString line = h.AgeScaleCaption + sep;
        if (h.Above)
            line += h.AboveCaption + blank;
        if (h.Below)
            line += h.BelowCaption + blank;
        lines << line;
    }
    if (h.Divergence)
        lines << h.DivergenceCaption + sep + h.MoreCaption + blank + h.DivergenceValue + QStringLiteral(" %");
    lines << QString() << QString();
    return lines;
}

int LinesPerPage(int pageHeight, int topMargin, int lineHeight)
{
    if (lineHeight <= 0)
        return 1;
    return std::max(1, (pageHeight - topMargin) / lineHeight);
}

QList<QStringList> PaginateLines(const QStringList &lines, int linesPerPage)
{
    QList<QStringList> pages;
    // A step of at least 1 keeps the loop moving; 120 lines at 50 per page give pages of 50, 50
    // and 20.
    const int per = std::max(1, linesPerPage);
    for (qsizetype i = 0; i < lines.size(); i += per)
        pages << lines.mid(i, per);
    // An empty list still yields one page without lines.
    if (pages.isEmpty())
        pages << QStringList();
    return pages;
}

void PrepareArchiveListPrinter(QPrinter &printer, const QString &title)
{
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(title);
}

int PrintArchiveList(QPagedPaintDevice &device, const QStringList &lines)
{
    auto *printer = dynamic_cast<QPrinter *>(&device);
    const int dpi = device.logicalDpiY();
    QFont font(QStringLiteral("Arial"));
    // The font's height in printer pixels, as the printer's canvas takes 10 points.
    const int fontHeight = int(std::lround(10.0 * dpi / 72.0));
    font.setPixelSize(fontHeight);
    const int margin = dpi / 2;
    const int lineHeight = fontHeight + fontHeight / 2;
    const int pageHeight = device.pageLayout().paintRectPixels(dpi).height();
    const QList<QStringList> pages = PaginateLines(lines, LinesPerPage(pageHeight, margin, lineHeight));
    return std::max(0, PrintPages(device, int(pages.size()), [&](QPainter &painter, int page) {
                        // For a device that is no QPrinter the pointer is null and the test is
                        // skipped.
                        if (printer && printer->printerState() == QPrinter::Aborted)
                            return false;
                        painter.setFont(font);
                        painter.setPen(Qt::black);
                        // drawText takes the baseline, so the ascent is added to keep the top of
                        // the text at y.
                        const int ascent = painter.fontMetrics().ascent();
                        int y = margin;
                        for (const QString &line : pages[page - 1]) {
                            painter.drawText(margin, y + ascent, line);
                            y += lineHeight;
                        }
                        return true;
                    }));
}
