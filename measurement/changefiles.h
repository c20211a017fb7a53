#pragma once
// The file calls the change of patient data makes, shared by its journal, its names, its recovery and the
// running change: a path's folder and name, whether an entry exists, a removal that counts a name gone
// already as removed, and a new file written in full under its own lock-free name
// (O_EXCL, never through a link). Internal to the change (namespace patientchange); its callers include
// measurement/patientchange.h.
#include <QByteArray>
#include <QString>
#include <sys/types.h>

#include "measurement/patientchange.h"

namespace patientchange {

// More than the protocol reader takes: a larger protocol moves as it is.
constexpr qint64 kLargestProtocol = 16 << 20;

// The seam SetPatientChangeSeam sets (empty: none).
PatientChangeSeam &Seam();
// Numbered text id with its one argument.
QString Text(int id, const QString &arg);
// The same, and on its next line the system's reason for the error number err, as a save says it (none for 0).
QString TextWithReason(int id, const QString &arg, int err);

// A path's folder ("." for a bare name, "/" at the root), its name, and a name in a folder.
QByteArray FolderOf(const QByteArray &path);
QByteArray NameOf(const QByteArray &path);
QByteArray Join(const QByteArray &folder, const QByteArray &name);
// Whether an entry of any kind (a link itself too) is at path.
bool Exists(const QByteArray &path);
// Removes path; a name gone already counts as removed.
bool Unlink(const QByteArray &path);
// Writes size bytes to fd, whatever a write call takes at a time.
bool WriteAll(int fd, const char *data, qint64 size);

enum class Written { Yes, No, Stopped };
// Writes a new file in full, in parts, and flushes it; a refused permission bit (FAT) is no failure. On
// failure nothing is left behind and errno tells why; stopped by the seam, the file stays as a killed
// program leaves it.
Written WriteNewFile(const QByteArray &path, const QByteArray &bytes, mode_t mode);

} // namespace patientchange
