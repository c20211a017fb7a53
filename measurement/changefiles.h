#pragma once
// The file calls the change of patient data makes, shared by its journal, its names, its recovery and the
// running change: a path's folder and name, whether an entry exists, a removal that counts a name gone
// already as removed, and a new file written in full under its own lock-free name
// (O_EXCL, never through a link), and the spelling a folder lists of a name. Internal to the change
// (namespace patientchange), below every other part of it: it knows nothing of the change itself.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/types.h>

#include "measurement/changeseam.h"
#include "platform/filecalls.h"

namespace patientchange {

// More than the protocol reader takes: a larger protocol moves as it is.
constexpr qint64 kLargestProtocol = 16 << 20;

// The seam SetPatientChangeSeam sets (empty: none).
PatientChangeSeam &Seam();
// Numbered text id with its one argument.
QString Text(int id, const QString &arg);
// The same, and on its next line the system's reason for the error number err, as a save says it (none for 0).
QString TextWithReason(int id, const QString &arg, int err);

// A path's folder (platform's FolderOf: "." for a bare name, "/" at the root), its name, and a name in a
// folder.
using ::FolderOf;
QByteArray NameOf(const QByteArray &path);
QByteArray Join(const QByteArray &folder, const QByteArray &name);
// Whether an entry of any kind (a link itself too) is at path.
bool Exists(const QByteArray &path);
// Removes path; a name gone already counts as removed.
bool Unlink(const QByteArray &path);
// The entry at path as its folder lists it: path itself when the folder lists exactly its name; else the
// one entry of that name in another letter case (a file system that ignores letter case finds "AB.crd" by
// the name "ab.crd" too); else empty (none, or several).
QByteArray ListedSpelling(const QByteArray &path);

// The patient code and stamp a measurement's record carries (a regular file, through a link only where
// mayBeLink allows it; never waiting for a FIFO); false for anything that is no measurement.
bool MeasurementIdentity(const QByteArray &path, bool mayBeLink, QString &code, uint32_t &stamp);
// The stamp a measurement's record carries; false for anything that is no measurement.
bool MeasurementStamp(const QByteArray &path, bool mayBeLink, uint32_t &stamp);

enum class Written { Yes, No, Stopped };
// Writes a new file in full, in parts, and flushes it; a refused permission bit (FAT) is no failure. On
// failure nothing is left behind and errno tells why; stopped by the seam, the file stays as a killed
// program leaves it.
Written WriteNewFile(const QByteArray &path, const QByteArray &bytes, mode_t mode);

} // namespace patientchange
