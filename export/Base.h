#pragma once
// The XLS base workbook: "<folder>/<folder name>.xls", made from the template when missing, collects one
// numbered row per measurement - the patient, the examination conditions, seven layers of conductivity
// statistics, the medical card's answers and the protocol's findings. Every export reads the workbook
// anew, writes one row and saves the whole file through a temporary file and a rename, so that rows other
// programs added meanwhile stay and a failed save leaves the previous file. A workbook still to be made is
// made from the template with its rows in a temporary file and published whole (never over a workbook
// another workstation made meanwhile): a failure on the way leaves no workbook at all.
#include "measurement/codefilename.h"
#include "measurement/izmerdata.h"
#include "measurement/Upatientdata.h"

#include <QLocale>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class CXlsWorkbook;
struct TNewWorkbook;

// What the export reads of a measurement panel.
struct TXlsMeasurement {
    IZMER_DATA Data{};
    QString FilePath;
    bool NormComparisonOn = false;
    int ImageSize = 144;
    TPanelRect Selection;
    // The statistics labels of the selected area and the norm comparison's discrepancy labels, per layer.
    std::array<QString, 7> MeanLabels, RmsdLabels, MinLabels, MaxLabels, ExtremumLabels, DiscrepancyLabels;
};
TXlsMeasurement XlsMeasurementOf(const TIzmerPanel &panel);

// The first and last row of a workbook's data rows, and the columns the export fills.
constexpr int XlsFirstDataRow = 5;
constexpr int XlsLastRow = 65535;

class CXLSBaseFile {
public:
    CXLSBaseFile();
    ~CXLSBaseFile();
    // Worksheet row being written (0-based), found by AddMeasurement.
    uint32_t Row = 0;
    // Index of the measurement's panel in the list of open panels.
    int32_t PanelIndex = 0;
    // The workbook file of the export under way (empty outside one).
    QString FileName;
    // The measurement of a panel index (empty when there is none).
    std::function<std::optional<TXlsMeasurement>(int index)> PanelSource;
    // Date and time texts: this locale's short date and its short time without seconds.
    QLocale Locale = QLocale::system();

    // Begins an export of several measurements (ended by FinishExport): the questions of a patient's
    // missing card and missing protocol are asked once per patient in it, the answer standing for the
    // patient's other measurements; a new export asks again. A workbook the export makes takes all its
    // rows in one temporary file, published by FinishExport: the finished workbook needs its own room
    // only, and an export that fails leaves none. Each folder of measurements is listed once for
    // the cards and protocols of all its patients, and each destination folder is cleared of a killed
    // save's leftovers once. Once the destination is full (no space, quota used up) the export writes
    // nothing more: ExportToXlsBase then only counts the measurements not written, and FinishExport tells
    // the counts in one message.
    // A destination that refuses this user's writing (a read-only medium or folder) shows its box once and
    // asks nothing more: ExportToXlsBase writes nothing more there.
    void BeginExport();
    // Ends the export BeginExport began: publishes the workbook it made (a folder it made that got no
    // workbook is removed again); a full destination is told here (TextXlsDestinationFull: the
    // measurements written, those not written, the space the finished workbook needs), and a workbook whose
    // last save got its name but not its folder's flush (text 30632, once). Nothing when no export is under
    // way.
    void FinishExport();
    // Whether an export (BeginExport) is under way, and whether its destination was found full.
    bool Exporting() const { return FExport.has_value(); }
    bool DestinationFull() const { return FExport && FExport->Full; }
    // Reads the workbook FileName, finds the row, asks the questions, writes the row and saves the file;
    // true when saved. Throws EOSError with the text the user sees (the system's reason on its next line
    // where one is known); the file is then unchanged. A workbook saved under its name whose folder's flush
    // failed holds the row (counted written): EFileNotOnDisk, text 30632. A declined question returns
    // false, also leaving the file unchanged. The protocol question comes only when the patient
    // has no protocol at all: neither the protocol file ".xml" of the PROTOCOL command nor protocol
    // sections in the attachment list ".prt".
    bool AddMeasurement();
    // Columns 77-118 of Row: from the panel's labels, or computed over the electrode disc.
    void WriteStatistics(bool fromLabels);
    // Columns 6-63 of Row from the medical card file.
    void WriteMedCard(const QString &path);
    // Columns 119-132 of Row from the protocol sections of the attachment list file; a phase that does not
    // match the protocol is reported here and leaves these columns empty. A list without protocol
    // sections covers no phase: it gives "no" and empty cells, and nothing is reported.
    void WriteProtocol(const QString &path);

    // The workbook being written (set by AddMeasurement; tests may set their own).
    CXlsWorkbook *Sheet = nullptr;
    // The measurement being written (set by AddMeasurement; tests may set their own).
    const TXlsMeasurement *Measurement = nullptr;

    // ExportToXlsBase's part of an export: whether the destination folder is made and cleared already, that
    // it is now; the destination was full (bytes: what the measurement's writing needs there at once, on
    // the disk; rowBytes: what its row adds to the workbook); a measurement was left out after that.
    bool DestinationReady(const QString &folder) const;
    void MadeDestinationReady(const QString &folder);
    // oneFile: the rows go into a workbook still to be made (bytes: its size with the row, not rounded).
    void MarkDestinationFull(const QString &folder, long long bytes, long long rowBytes = 0, bool oneFile = false);
    void NotWritten();
    // The destination refused this user's writing (a read-only medium or folder, another account's
    // workbook): the export's later measurements there are neither asked about nor written.
    bool WritingRefused(const QString &folder) const;
    void RefuseWriting(const QString &folder);
    // The destination folder was made for this export: removed at its end when no workbook came about.
    void MadeDestinationFolder(const QString &folder);
    // Publishes the workbook the export made when it is not the one at path.
    void PublishNewBookOtherThan(const QString &path);
    // The workbook has its name but the disk did not confirm its last save (the text to tell), or a later
    // save was flushed (which confirms its name too); folder: the destination folder was made but the flush
    // of its name failed, which no later save of the workbook confirms. In an export it is told once by
    // FinishExport, outside one by TellUnconfirmed.
    void Unconfirmed(const QString &text, bool folder = false);
    void Confirmed();
    void TellUnconfirmed();
    // Shows a failure's box: outside an export at once, in an export each text once, so that a failure
    // every band meets again (a medium that refuses the workbook, a workbook that cannot be read) is one
    // box however many bands are exported.
    void TellFailure(const QString &text);

private:
    struct TUnconfirmed {
        QString Workbook, Folder; // text 30632 of the workbook, when not confirmed
    };
    struct TExport {
        TPatientFileLookup PatientFiles; // the folders of the measurements, each listed once
        QSet<QString> ReadyFolders;      // destination folders cleared of leftovers
        QSet<QString> RefusedFolders;    // destination folders that refused this user's writing
        qsizetype Written = 0, NotWritten = 0;
        bool Full = false;
        QString FullFolder;
        long long FullBytes = 0, FullRowBytes = 0;
        bool FullOneFile = false;   // the rows go into the workbook the export makes
        qsizetype FullLaterRows = 0; // the measurements met after the destination was full
        TUnconfirmed Unconfirmed;
        std::shared_ptr<TNewWorkbook> NewBook; // the workbook being made, written, not yet published
        QString MadeFolder;                     // the destination folder the export made
        QSet<QString> ToldFailures;             // the failures' boxes shown in this export
    };
    // The row's workbook bytes into the workbook being made (pending: the one this export makes already),
    // published at once outside an export. Throws as AddMeasurement does; nothing is named on a failure.
    void SaveNewWorkbook(std::shared_ptr<TNewWorkbook> pending, const QByteArray &bytes, long long rowBytes);
    // Gives the made workbook its name, never over another's: a workbook made meanwhile by another
    // workstation takes the rows below its own. The system's reason when the name is given but the flush of
    // its folder failed, else 0; throws EOSError (EDestinationFull) when nothing was published.
    int PublishNewWorkbook(TNewWorkbook &made);
    // PublishNewWorkbook of the export's workbook, its failure counted or shown.
    void PublishNewBook();
    // The patient's file as PatientFilePath finds it; in an export, from the folder's one listing.
    QString PatientFile(const QString &folder, const QString &code, const QString &extension);
    std::optional<TExport> FExport;
    TUnconfirmed FUnconfirmed; // outside an export: what was not confirmed, not told yet
    // Asks the question about a patient's files unless it was answered for that patient in this export;
    // true when confirmed.
    bool ConfirmedForPatient(const QString &patient, int question, const QString &text);
    // The answers of this export, by question and patient.
    std::map<std::pair<int, QString>, int> FPatientAnswers;
};

// The attachment list holds sections of an examination protocol (the list alone holds none).
bool AttachmentListHoldsProtocol(const QString &path);

// The workbook of a destination folder: "<folder>/<last component>.xls" (trailing '/' dropped first).
QString XlsBaseWorkbookPath(const QString &destination);

// One measurement into the workbook of the destination folder: creates the folder (one level) and the
// workbook from the template when missing, then AddMeasurement. Every failure is shown in the message box
// and the call returns normally; in an export (BeginExport) a full destination is not shown but ends the
// export's writing, and is told by FinishExport; one that refuses this user's writing (EACCES, EPERM,
// EROFS) is shown once and ends the export's writing there too, nothing more asked. A workbook written under
// its name whose folder's flush failed holds the row: the export goes on, and text 30632 is told once (at
// once outside an export).
void ExportToXlsBase(CXLSBaseFile &xls, const QString &destination, int panelIndex);
