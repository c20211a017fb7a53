#include "measurement/leftbehind.h"

#include "measurement/codefilename.h"
#include "measurement/measurementfolder.h"
#include "measurement/patientchange.h"
#include "measurement/patientslist.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr int kLeftBehind = 30250; // "%d measurement(s) in the patients base keep their code (%s): ..."
constexpr int kMoving = 30251;     // "These files of the patient ... move with the change to %s, ...:\n%s"
constexpr int kStaying = 30252;    // "These files of the patient ... stay as they are ...:\n%s"
constexpr int kGoOn = 30253;       // "Change the patient's data anyway? ..."

using FileId = std::pair<dev_t, ino_t>;

// The files of the change as the file system knows them (links followed); a path that names no file
// now is no file of the folder either.
std::set<FileId> ChangedFiles(const QStringList &paths)
{
    std::set<FileId> ids;
    for (const QString &path : paths) {
        struct stat st;
        if (::stat(FileNameBytes(path).constData(), &st) == 0)
            ids.insert({st.st_dev, st.st_ino});
    }
    return ids;
}

// The patient's files named by the old code, as the change treats them (PatientFilesThatMove).
void SortPatientFiles(const PatientChangeRequest &request, TLeftBehind &left)
{
    for (const PatientFileMove &file : PatientFilesThatMove(request))
        (file.Moving() ? left.Moving : left.Staying) << file.Found;
}

QStringList ForDisplay(const QStringList &paths)
{
    QStringList shown;
    for (const QString &path : paths)
        shown << FileNameForDisplay(path);
    return shown;
}

} // namespace

TLeftBehind MeasurementsLeftBehind(const PatientChangeRequest &request)
{
    TLeftBehind left;
    const QString oldStem = PatientCodeFileStem(request.OldCode);
    if (request.CardFolder.isEmpty() || oldStem.isEmpty() || request.NewCode == request.OldCode)
        return left;
    const MeasurementFolder dir(FileNameBytes(request.CardFolder));
    if (!dir.IsOpen())
        return left;
    const std::set<FileId> changed = ChangedFiles(request.Files);
    QByteArray prefix = FileNameBytes(request.CardFolder);
    if (!prefix.endsWith('/'))
        prefix.append('/');
    const MeasurementFolder::Names names = dir.List();
    PATIENT_KEY key;
    for (size_t i = 0; i < names.size(); ++i) {
        const char *name = names.At(i);
        struct stat st;
        if (::fstatat(dir.Handle(), name, &st, 0) != 0 || changed.count({st.st_dev, st.st_ino}))
            continue;
        if (!ReadPatientKeyQuietly(dir.Handle(), name, key))
            continue;
        const QString code = PatientKeyCode(key);
        if (code == request.NewCode || PatientCodeFileStem(code).compare(oldStem, Qt::CaseInsensitive) != 0)
            continue;
        left.Measurements << FileNameFromBytes(prefix + name);
        if (!left.Codes.contains(code))
            left.Codes << code;
    }
    if (!left.Measurements.isEmpty())
        SortPatientFiles(request, left);
    return left;
}

QString LeftBehindQuestion(const TLeftBehind &left, const PatientChangeRequest &request)
{
    if (left.Measurements.isEmpty())
        return QString();
    QString text = FormatNumberedText(LoadText(kLeftBehind), {int(left.Measurements.size()),
                                                              left.Codes.join(QStringLiteral(", ")), request.OldCode});
    const QChar nl = QLatin1Char('\n');
    if (!left.Moving.isEmpty())
        text += nl + FormatNumberedText(LoadText(kMoving), {request.NewCode, ForDisplay(left.Moving).join(nl)});
    if (!left.Staying.isEmpty())
        text += nl + FormatNumberedText(LoadText(kStaying), {ForDisplay(left.Staying).join(nl)});
    return text + nl + LoadText(kGoOn);
}
