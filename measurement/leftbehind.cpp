#include "measurement/leftbehind.h"

#include "measurement/codefilename.h"
#include "measurement/measurementfolder.h"
#include "measurement/patientchange.h"
#include "measurement/patientslist.h"
#include "measurement/recorddates.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kLeftBehind = 30250; // "%d measurement(s) in the patients base keep their code (%s): ..."
constexpr int kMoving = 30251;     // "These files of the patient ... move with the change to %s, ...:\n%s"
constexpr int kStaying = 30252;    // "These files of the patient ... stay as they are ...:\n%s"
constexpr int kKeptMeasurement = 30507; // "Measurement of %s, code %s"
constexpr int kGoOn = 30253;
constexpr int kJoinKeeps = 30254;  // "The code %s has a medical card, ... of its own: ... keep the old code %s ...:\n%s"
constexpr int kJoinMoves = 30255;  // "These files of the patient move to the code %s:\n%s"       // "Change the patient's data anyway? ..."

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
    // The names the change writes: every other name keeps what it holds, a link that leads to one of them
    // excepted (another name of a file, a hard link, keeps the old version).
    const std::vector<QByteArray> changed = PatientChangeTargets(request.Files);
    QByteArray prefix = FileNameBytes(request.CardFolder);
    if (!prefix.endsWith('/'))
        prefix.append('/');
    const MeasurementFolder::Names names = dir.List();
    PATIENT_KEY key;
    for (size_t i = 0; i < names.size(); ++i) {
        const char *name = names.At(i);
        if (!ReadPatientKeyQuietly(dir.Handle(), name, key))
            continue;
        const QString code = PatientKeyCode(key);
        if (code == request.NewCode || PatientCodeFileStem(code).compare(oldStem, Qt::CaseInsensitive) != 0 ||
            LeadsToPatientChangeTarget(FileNameFromBytes(prefix + name), changed))
            continue;
        left.Measurements << FileNameFromBytes(prefix + name);
        left.Stamps.push_back(key.MeasurementStamp.Get());
        left.MeasurementCodes << code;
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
    // Which measurements keep the code: by date and time, as the patients list shows them.
    std::vector<std::pair<uint32_t, QString>> kept;
    for (size_t i = 0; i < left.Stamps.size() && i < size_t(left.MeasurementCodes.size()); ++i)
        kept.emplace_back(left.Stamps[i], left.MeasurementCodes[qsizetype(i)]);
    std::sort(kept.begin(), kept.end());
    for (const auto &[stamp, code] : kept)
        text += nl + FormatNumberedText(LoadText(kKeptMeasurement), {MeasurementDateText(stamp), code});
    if (!left.Moving.isEmpty())
        text += nl + FormatNumberedText(LoadText(kMoving), {request.NewCode, ForDisplay(left.Moving).join(nl)});
    if (!left.Staying.isEmpty())
        text += nl + FormatNumberedText(LoadText(kStaying), {ForDisplay(left.Staying).join(nl)});
    return text + nl + LoadText(kGoOn);
}

QString JoinQuestion(const PatientChangeRequest &request)
{
    QStringList moving, staying;
    for (const PatientFileMove &file : PatientFilesThatMove(request)) {
        if (file.Moving())
            moving << FileNameForDisplay(file.Found);
        else if (file.What == PatientFileMove::Fate::NewCodeHasOwn)
            staying << FileNameForDisplay(file.Found);
    }
    if (staying.isEmpty())
        return QString();
    const QChar nl = QLatin1Char('\n');
    QString text = FormatNumberedText(LoadText(kJoinKeeps), {request.NewCode, request.OldCode, staying.join(nl)});
    if (!moving.isEmpty())
        text += nl + FormatNumberedText(LoadText(kJoinMoves), {request.NewCode, moving.join(nl)});
    return text + nl + LoadText(kGoOn);
}
