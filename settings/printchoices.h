#pragma once
// The print dialog's choices that a doctor makes once and keeps for the session: the colour mode (a grey
// print stays grey), the paper, double-sided printing, the printer or the folder of the PDF file, and for
// each kind of print its orientation. Every print of both programs runs its dialog through ChoosePrinter,
// which opens the dialog with the choices of the last confirmed print and keeps what the doctor confirms;
// they live for the program's run only, never in a file.
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QString>

class QWidget;

struct TPrintChoices {
    bool Kept = false; // a print was confirmed this session: the fields below hold its choices
    QPrinter::ColorMode ColorMode = QPrinter::Color;
    QPageSize PageSize;
    QPrinter::DuplexMode Duplex = QPrinter::DuplexNone;
    bool ToFile = false;  // the last print went to a PDF file, else to PrinterName
    QString PrinterName;  // the printer of the last print to a printer
    QString Folder;       // the folder of the last print to a file (absolute)
    // The orientation chosen for each kind of print, by the document name its printer carried into the
    // dialog: a report printed upright stays so while PRINT keeps landscape.
    QHash<QString, QPageLayout::Orientation> Orientations;

    // Keeps the choices the confirmed dialog left on printer, for the print named print.
    void Keep(const QPrinter &printer, const QString &print);
    // Sets the kept choices on printer before its dialog opens, for the print named print: a print to a file
    // is offered in the kept folder, named as the dialog names it (the print's name, else "print", ".pdf").
    void ApplyTo(QPrinter &printer, const QString &print) const;
};

// The choices of this run of the program.
TPrintChoices &SessionPrintChoices();

// Runs the print dialog (PrintDialog1) on printer, opened with the session's choices; true when confirmed
// (print on printer then), and the choices confirmed are kept for the next print of any command. False
// without a dialog.
bool ChoosePrinter(QWidget *parent, QPrinter &printer);
