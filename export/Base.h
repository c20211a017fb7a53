#pragma once
// The XLS base workbook: "<folder>/<folder name>.xls", made from the template when missing, collects one
// numbered row per measurement - the patient, the examination conditions, seven layers of conductivity
// statistics, the medical card's answers and the protocol's findings. Every export reads the workbook
// anew, writes one row and saves the whole file through a temporary file and a rename, so that rows other
// programs added meanwhile stay and a failed save leaves the previous file.
#include "measurement/izmerdata.h"
#include "measurement/Upatientdata.h"

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class CXlsWorkbook;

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

    // Begins an export of several measurements: the questions of a patient's missing card and missing
    // protocol are asked once per patient in it, the answer standing for the patient's other
    // measurements; a new export asks again.
    void BeginExport() { FPatientAnswers.clear(); }
    // Reads the workbook FileName, finds the row, asks the questions, writes the row and saves the file.
    // Throws EOSError with the text the user sees; the file is then unchanged. A declined question
    // returns quietly, also leaving the file unchanged. The protocol question comes only when the patient
    // has no protocol at all: neither the protocol file ".xml" of the PROTOCOL command nor protocol
    // sections in the attachment list ".prt".
    void AddMeasurement();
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

private:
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
// and the call returns normally.
void ExportToXlsBase(CXLSBaseFile &xls, const QString &destination, int panelIndex);
