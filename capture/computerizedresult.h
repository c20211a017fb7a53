#pragma once
// The computerized result of a measurement: every cell of the seven layers graded against the thresholds
// its layer's key selects ('0' normal, '1' benign, '2' suspicious), the breast side and one overall grade,
// written as a small XML file named by the measurement's stamp beside the station's measurements.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "measurement/izmerdata.h"
#include "platform/regularfile.h"

struct ComputerizedGrades {
    // Per layer 1,296 characters '0', '1', '2': display row after display row (display row r is stored
    // row 35 - r), columns left to right; cells outside the electrode disc are graded too.
    std::array<QByteArray, kLayerCount> Layers;
    int Ones = 0; // cells graded '1' over all seven layers
    int Twos = 0; // cells graded '2'
    // "2" when any cell is suspicious, else "1" when any is benign, else "0".
    char Onco() const { return Twos > 0 ? '2' : Ones > 0 ? '1' : '0'; }
};

// Grades the seven layers of a record; every value is taken as (value + correction) narrowed to float32.
ComputerizedGrades GradeLayers(const IZMER_DATA &record, double correction);

// "L" for side 1, "R" for side 2, one blank for anything else.
QByteArray BreastText(uint8_t side);

// The whole file: the XML declaration naming "gb2312", the root Computerized_Result_file with the children
// Breast, Onco, Layer1 .. Layer7, two blanks of indentation, every line ended by CR LF (9,373 bytes).
QByteArray ComputerizedResultBytes(const IZMER_DATA &record, double correction);

// <folder>/<stamp in decimal, unsigned>.xml
QString ComputerizedResultPath(const QString &folder, uint32_t stamp);

// Writes the record's result file into the folder (temporary file + rename: a failed write leaves an earlier
// file as it was). Throws EFileError "File %s recording error." with the system's reason when the file cannot
// be written; EFileNotOnDisk (text 30632) when it got its name but its folder's flush failed.
void WriteComputerizedResult(const IZMER_DATA &record, double correction, const QString &folder);

// The result files this station wrote, each as it was left. A result lies only beside the measurement it
// grades and never takes another station's place: a result file of a measurement not yet saved is created
// only where no file has its name; one written before is written again in its place, or removed when its
// measurement took another stamp, only while it is still the file written (its identity and its bytes).
class CComputerizedResults {
public:
    // Writes the result of owner's record (owner: the band that shows it) into folder, named by the record's
    // stamp. The result the owner wrote under another stamp (its measurement took the next free stamp at its
    // save) goes first, while it is still the file written. Under the record's own name the file is written
    // over when it is the one the owner wrote, or when stored (the band shows the stored measurement of that
    // stamp, whose result it is); any other file of that name stays and EFileError 157 (EEXIST) is thrown.
    // A file that got its name but whose folder's flush failed is remembered as written and EFileNotOnDisk
    // (text 30632 with the system's reason) is thrown.
    // A band that goes (a cancelled measurement) keeps its result file.
    void Write(QObject *owner, const IZMER_DATA &record, double correction, const QString &folder, bool stored);

private:
    struct Written {
        QPointer<QObject> Owner;
        QString Path;
        TFileStamp Stamp;
        QByteArray Bytes;
    };
    // The file at path is still the one written (as w recorded it).
    static bool StillWritten(const Written &w);
    std::vector<Written> Files;
};
