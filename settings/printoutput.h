#pragma once
// The one way every command prints once its print dialog is confirmed (PRINT, PRINT SINGLE/ALL, the
// report, the comparison, the 3D view, the archive list, the protocol). On a printer the pages go to the
// printer as they are drawn. When the printer's output is a file (the dialog's "Print to File (PDF)"), the
// file is a save like any other: Qt's printer, set up as the dialog left it (grey or colour, paper,
// orientation, resolution, copies, page order), writes the PDF into a file in memory that no folder names;
// the PDF read back whole is written through a temporary beside the file, flushed, renamed over it and its
// folder flushed (ReplaceFileBytes). A print that fails (a full disk, an I/O error, a failing flush)
// leaves the file that was there as it was and raises the program's own message with the file and the
// system's reason; a flush of the folder that fails after the rename says that the file was written but
// not confirmed (text 30632). Qt's PDF printer reports none of its write errors, which is why it never
// writes the file itself.
#include <functional>

class QPagedPaintDevice;
class QPrinter;

// Draws the print on the device it is given: the printer as the dialog left it. For a print to a file its
// output file is a file in memory for the time of the print: a message that names the file takes its name
// from the printer before PrintOn.
using TPrintPainter = std::function<void(QPagedPaintDevice &device)>;

// Whether the printer's output is a file (an output file name is set) rather than a printer.
bool PrintsToFile(const QPrinter &printer);

// Prints through paint on the printer as it is set up. A print to a file that draws nothing (no page
// begun) leaves the file alone. Throws EOSError (EFileError, EFileNotOnDisk) when the file cannot be
// written: a name that is a link, a folder, a FIFO or a device is never printed to (nothing is written
// through a link, nothing replaces a folder or a device), and whatever paint throws goes on unchanged.
void PrintOn(QPrinter &printer, const TPrintPainter &paint);
