#pragma once
// The printed archive list: a header of the criteria in force, two empty lines and the list's lines,
// Arial 10 points, portrait, half an inch from the left and top edges.
#include <QList>
#include <QString>
#include <QStringList>

class QPagedPaintDevice;
class QPrinter;

// The texts of the header, as the form's captions and edits hold them.
struct ArchivePrintHeader {
    QString ArchiveCaption, ArchiveFolder;
    bool Date = false;
    QString DateCaption, FromCaption, FromDate, ToCaption, ToDate;
    bool AgeRange = false;
    QString AgeRangeCaption, AgeRangeValue;
    bool Images = false;
    QString ImagesCaption, ImagesValue;
    bool Index = false;
    QString IndexCaption, IndexValue;
    bool Localisation = false;
    QString LocalisationCaption, LocalisationValue;
    bool AgeScale = false;
    QString AgeScaleCaption;
    bool Above = false, Below = false;
    QString AboveCaption, BelowCaption;
    bool Divergence = false;
    QString DivergenceCaption, MoreCaption, DivergenceValue;
};

// The header lines followed by the two empty lines.
QStringList ArchivePrintHeaderLines(const ArchivePrintHeader &h);

// Lines per page: (page height - top margin) div line height, at least 1.
int LinesPerPage(int pageHeight, int topMargin, int lineHeight);
// The lines cut into pages.
QList<QStringList> PaginateLines(const QStringList &lines, int linesPerPage);

// Sets up the printer for the archive list: portrait, the title as the job's name; before the print dialog
// (which offers that name for a file and keeps its choices under it) and again after it.
void PrepareArchiveListPrinter(QPrinter &printer, const QString &title);
// Prints the lines on the device (the printer, or the PDF of a print to a file: settings/printoutput.h) in
// Arial 10 points black; stops when a printer's job is aborted. Returns the number of pages begun.
int PrintArchiveList(QPagedPaintDevice &device, const QStringList &lines);
