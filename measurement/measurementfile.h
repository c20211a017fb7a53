#pragma once
// The measurement file (".tdb", named by the measurement's stamp in decimal): always 456,909 bytes.
//
//   offset        size     content
//   0             390      IZMER_HEADER
//   390           28,538   zero
//   28,928        131,072  raw block: slot 0 of the acquisition buffer (256 frames x 256 int16, little-endian),
//                          zero when the file was never written with raw data
//   160,000       16       LibraryVersionText, zero without raw data
//   160,016       255,097  zero
//   415,113       41,796   record body (PreviewImage, ElectrodeFlags, LayerImages)
//
// Loading and saving throw EOSError with the user's text (158 opening, 156 reading, 157 recording,
// 2634 unknown format, each formatted with the path). A save waits a few seconds at most for another
// program that holds the file's lock (CFileReplaceLock::AcquireForSave), then throws 30292 with the path
// and writes nothing. The panel catches and shows them.
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "measurement/acquisitionbuffer.h"
#include "measurement/izmerdata.h"
#include "platform/oserror.h"
#include "platform/regularfile.h"

inline constexpr int64_t kMeasurementFileSize = 456909;
inline constexpr int64_t kRawBlockOffset = 28928;        // 0x7100
inline constexpr int64_t kRawBlockSize = 131072;         // 0x20000
inline constexpr int64_t kVersionTextOffset = 160000;    // 0x27100
inline constexpr int kLibraryVersionTextSize = 16;
inline constexpr int64_t kRecordBodyOffset = 415113;
inline constexpr int64_t kLayerImagesFileOffset = kRecordBodyOffset + (5898 - kIzmerHeaderSize); // 420,621
// The file bytes that hold raw data: the raw block and the version text (28,928 to 160,015).
inline constexpr int64_t kRawRegionOffset = kRawBlockOffset;
inline constexpr int64_t kRawRegionSize = kVersionTextOffset + kLibraryVersionTextSize - kRawBlockOffset;

// The reconstruction library's version text, set by the reconstruction, stored in each new measurement file.
extern char LibraryVersionText[kLibraryVersionTextSize];

// "<stamp>.tdb"
QString MeasurementFileName(uint32_t stamp);

// Reads a measurement file into data. With raw non-null, also reads the raw block into *raw.
// data and *raw change only when the whole load succeeds; after a failure data is all zero (DataPresent 0)
// and *raw is untouched. A relative path is taken relative to the program's folder.
void ReadMeasurementFile(const QString &path, IZMER_DATA &data, AcquisitionSlot *raw);

// Writes data as a complete measurement file. With raw non-null the raw block comes from *raw and the version
// text from versionText (16 bytes); with raw null the raw block and version text that an existing file at the
// path holds are kept (zero for a new file). The magic is checked before anything is opened. The file is
// written under a temporary name in the same folder, flushed to disk and renamed over the old one, so a
// failure leaves any old file as it was; the read of the old file and the rename happen under an
// exclusive advisory lock on it, so two programs saving the file at once take turns. A link is saved
// through to its target; a FIFO or any other non-regular file at the path is refused (text 158).
void WriteMeasurementFile(const QString &path, const IZMER_DATA &data, const AcquisitionSlot *raw,
                          const char *versionText);

// A new measurement's stamp is free only when neither its measurement file ("<stamp>.tdb") nor a result
// file ("<stamp>.xml") is in the folder, on every station: a capture station's band writes its result file
// before its measurement (and keeps it when cancelled), so a result file never lies beside, or takes the
// place of, another patient's measurement. OwnWritten: the record's own result file may be there already,
// written by the capture station's band under the stamp it took with both free: it does not take that stamp.
enum class TOwnResult { None, OwnWritten };

// The first stamp from `stamp` on whose measurement file and result file do not exist in folder (a link of
// that name, broken or not, counts as a file).
uint32_t FreeMeasurementStamp(const QString &folder, uint32_t stamp);

// Thrown by WriteNewMeasurementFile once the new file has its name (Path; the record's stamp is the one the
// name carries) but the flush of its folder failed: the file is the measurement's own, and may not be on the
// disk. Text: text 30630 with the path, and the system's reason on the next line.
class EMeasurementNotFlushed : public EOSError {
public:
    EMeasurementNotFlushed(const QString &text, const QString &path) : EOSError(text), Path(path) {}
    const QString Path;
};

// Writes data as a new measurement file in folder, never in the place of another file: named by the
// first stamp from data's own that is free (FreeMeasurementStamp) and created so that of two programs that
// pick the same name at once only one gets it, the other the next free stamp (platform/newfile.h). The
// record's stamp becomes the one its name carries. Raw block and version text as WriteMeasurementFile
// (zero with raw null). Returns the file's path. Throws EOSError 2634 (no measurement record), 158 (no
// temporary file could be made) or 157 with the path; nothing is left then. A failed flush of the folder
// after the name is given throws EMeasurementNotFlushed (the file stays: it is the measurement's).
QString WriteNewMeasurementFile(const QString &folder, IZMER_DATA &data, const AcquisitionSlot *raw,
                                const char *versionText, TOwnResult own = TOwnResult::None);

// What the layer panel's LoadFromFile / SaveToFile call: the raw-data flag takes slot 0 of the program's
// AcquisitionBuffer (and, for saving, LibraryVersionText).
void LoadMeasurementFile(const QString &path, IZMER_DATA &data, bool rawDataFlag);
void SaveMeasurementFile(const QString &path, const IZMER_DATA &data, bool rawDataFlag);
QString SaveNewMeasurementFile(const QString &folder, IZMER_DATA &data, bool rawDataFlag,
                               TOwnResult own = TOwnResult::None);

// The raw block of a measurement file as unsigned 16-bit values, frame after frame (row = frame,
// column = sample).
using RawBlock = std::array<uint16_t, kFrames * kSamplesPerFrame>;
// Reads the raw block alone. Throws EOSError text 158 when the file cannot be opened (also when the path
// names no regular file), 156 when the block cannot be read whole.
void ReadRawBlock(const QString &path, RawBlock &raw);

// ---- saving the header of a file that another program may have changed (two workstations on one archive)

// The file's stamp (platform/regularfile.h) as a panel names it (a relative path is under the program's folder).
TFileStamp MeasurementFileStamp(const QString &path);

// Reads the header of a measurement file alone. Throws EOSError 158, 156 or 2634 like ReadMeasurementFile.
IZMER_HEADER ReadMeasurementHeader(const QString &path);
// The patient code the file's header holds now, read as the card and the protocol read it (code page 936);
// none when the file cannot be read or is no measurement.
std::optional<QString> PatientCodeInFile(const QString &path);

// Changes the header of an existing measurement file as it is on disk now: under the file's exclusive lock
// the file is read, edit changes its header (returning false writes nothing) and the file is replaced with
// that header and every other byte as it was. Returns the header on disk afterwards. Throws EOSError 158
// (no regular file, not writable), 156, 2634 or 157 with the path; the file is then as it was.
IZMER_HEADER UpdateMeasurementHeader(const QString &path, const std::function<bool(IZMER_HEADER &)> &edit);

// The header's fields one by one, each a byte range: a program's change of a field is taken whole.
struct THeaderField {
    int Offset, Size;
};
extern const std::vector<THeaderField> HeaderFields;

// Writes into disk every field in which mine differs from read (what this program changed since it read
// the file) and keeps disk's other fields (what another program changed meanwhile). A field that this
// program changed and the other program changed to something else is a collision: unless overwrite is
// set, disk is then left as it was and false returned.
bool MergeHeaderChanges(const IZMER_HEADER &read, const IZMER_HEADER &mine, IZMER_HEADER &disk, bool overwrite);

struct THeaderSave {
    bool Written = false;  // the file now holds this program's changes
    bool Collided = false; // not written: another program changed one of the same fields
    IZMER_HEADER OnDisk{}; // the header in the file afterwards
};
// MergeHeaderChanges on the file's header under its lock (UpdateMeasurementHeader). A file whose header
// already holds the merge is not written again.
THeaderSave SaveHeaderChanges(const QString &path, const IZMER_HEADER &read, const IZMER_HEADER &mine, bool overwrite);
