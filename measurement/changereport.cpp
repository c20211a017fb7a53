#include "measurement/changereport.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>

#include "measurement/changefiles.h"
#include "measurement/changenames.h"
#include "measurement/measurementfile.h"
#include "measurement/patientchange.h"
#include "measurement/patientslist.h"
#include "measurement/recorddates.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/texthelpers.h"

namespace patientchange {

namespace {

// The box of a scan that leaves a change unsettled, in the order of its lines.
constexpr int kInterrupted = 30243;     // "A change of patient data in the folder %s was interrupted."
constexpr int kCodesConcerned = 30320;  // "Patient codes concerned: %s."
constexpr int kCodesUnknown = 30321;    // "Which patients the change concerned cannot be told."
constexpr int kUnknownForm = 30322;     // "The change was recorded in a form this version ... does not know, ..."
constexpr int kNotItsFiles = 30323;     // "The files the change left are not as the program wrote them, ..."
constexpr int kNotItsVersion = 30249;   // "The file %s is not as the program left it during the change, ..."
constexpr int kChangedNothing = 30329;  // "The program changed nothing."
constexpr int kCompletedIn = 30324;     // "In the folder %s the program has completed the change."
constexpr int kUndoneIn = 30325;        // "In the folder %s the program has put the patient's data back ..."
constexpr int kNotSetRight = 30327;     // "The file %s could not be set right yet."
constexpr int kFolderAbsent = 30247;    // "The change also concerned the folder %s, which cannot be reached now ..."
constexpr int kRecordDamaged = 30248;   // "The program's record of the change in the folder %s is missing or damaged: ..."
constexpr int kAlsoConcerned = 30326;   // "The change also concerned the folder %s."
constexpr int kWhatToDo = 30328;        // "What you can do: open the folder %s in the program again. ... for service:"
constexpr int kNothingToDo = 30500;     // "Nothing else needs to be done now."
constexpr int kTriesAgain = 30501;      // "The program tries again each time it reads the folder %s ... for service:"
constexpr int kForService = 30502;      // "The program cannot set this right by itself. ... for service:"
constexpr int kHeldAside = 30503;       // "The measurement of %s (patient code %s) is held aside as the file %s ..."
constexpr int kOtherPatient = 30504;    // "The file %s is a measurement of another patient (code %s), ..."
constexpr int kUnderWay = 30505;        // "A change of patient data in the folder %s is under way in another program, ..."
constexpr int kUnderWayAdvice = 30506;  // "Until it is finished or set right, ... %d minutes ..."
constexpr int kShownMeasurement = 30507; // "Measurement of %s, code %s"
constexpr int kTwoCodes = 30600;        // "Until service sets this right, the patient shows in the list under ... %s. ..."
constexpr int kTwoCodesForNow = 30601;  // "Until the program sets this right, the patient shows in the list under ... %s. ..."
constexpr int kMissing = 30508;         // "The measurement %s, which the change concerned, is not in the folder ..."

} // namespace

// The patient codes a change names: those its journal records, else those its names move between, else
// those its measurements in place carry.
QStringList CodesOf(const ChangePlan &plan)
{
    QStringList codes;
    const auto add = [&](const QString &code) {
        if (!code.isEmpty() && !codes.contains(code))
            codes << code;
    };
    for (const QByteArray &code : plan.Codes)
        add(QString::fromUtf8(code));
    if (codes.isEmpty())
        for (const RenamePlan &c : plan.Cards) {
            add(FileNameFromBytes(StemOf(NameOf(c.From))));
            add(FileNameFromBytes(StemOf(NameOf(c.To))));
        }
    if (codes.isEmpty())
        for (const FilePlan &f : plan.Files) {
            PATIENT_KEY key;
            uint32_t stamp = 0;
            // Only a regular measurement is read (never a FIFO named like one).
            if (FormOf("file", NameOf(f.Target))->Check == Content::Measurement &&
                MeasurementStamp(f.Target, true, stamp) && ReadPatientKey(FileNameFromBytes(f.Target), key))
                add(PatientKeyCode(key));
        }
    return codes;
}

// The patient codes of a journal that is not acted on, as far as they can be told without trusting it:
// the codes its card lines in folder move between, those of the measurements in folder its file lines
// name and of the change's files there of the ids given, with the measurements they stand for. Only a
// regular measurement (no link) is read.
QStringList CodesInFolder(const QByteArray &folder, const ChangePlan &plan, const std::set<QByteArray> &ids)
{
    QStringList codes;
    const auto add = [&](const QString &code) {
        if (!code.isEmpty() && !codes.contains(code))
            codes << code;
    };
    for (const RenamePlan &c : plan.Cards)
        if (FolderOf(c.From) == folder && FolderOf(c.To) == folder && FormOf("card", NameOf(c.From)) &&
            FormOf("card", NameOf(c.To)) == FormOf("card", NameOf(c.From))) {
            add(FileNameFromBytes(StemOf(NameOf(c.From))));
            add(FileNameFromBytes(StemOf(NameOf(c.To))));
        }
    std::set<QByteArray> paths;
    for (const FilePlan &f : plan.Files)
        if (FolderOf(f.Target) == folder)
            paths.insert(f.Target);
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            const PatientChangeEditName edit = ReadPatientChangeEditName(entry);
            if (!ids.count(edit.Id))
                continue;
            paths.insert(Join(folder, entry));
            paths.insert(Join(folder, edit.Target));
        }
        ::closedir(dir);
    }
    for (const QByteArray &path : paths) {
        const QByteArray name = NameOf(path);
        const NameForm *form = FormOf("file", name.startsWith('.') ? ReadPatientChangeEditName(name).Target : name);
        PATIENT_KEY key;
        uint32_t stamp = 0;
        if (form && form->Check == Content::Measurement && MeasurementStamp(path, false, stamp) &&
            ReadPatientKeyQuietly(AT_FDCWD, path.constData(), key))
            add(PatientKeyCode(key));
    }
    codes.sort();
    return codes;
}


namespace {

// The measurements of the changes with these ids held aside in folder as the change's own files alone
// (no file under their names): the doctor hears which examination waits for service, by its date and time.
QStringList HeldAsideLines(const QByteArray &folder, const std::set<QByteArray> &ids)
{
    QStringList lines;
    std::vector<std::pair<uint32_t, QString>> held;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            const PatientChangeEditName edit = ReadPatientChangeEditName(entry);
            if (!ids.count(edit.Id) || edit.Kind != PatientChangeEdit::Old)
                continue;
            const QByteArray &target = edit.Target;
            const NameForm *form = FormOf("file", target);
            QString code;
            uint32_t stamp = 0;
            if (form && form->Check == Content::Measurement && !Exists(Join(folder, target)) &&
                MeasurementIdentity(Join(folder, entry), false, code, stamp))
                held.emplace_back(stamp, FormatNumberedText(LoadText(kHeldAside),
                                                            {MeasurementDateText(stamp), code, FileNameFromBytes(Join(folder, entry))}));
        }
        ::closedir(dir);
    }
    std::sort(held.begin(), held.end());
    for (const auto &[stamp, line] : held)
        lines << line;
    return lines;
}

using Advice = KeptChangesBox::Advice;

// The lines that tell of a change kept: whose data it concerns, what the program did, and why it waits.
// The user hears of patients, folders and files, never of the program's journals. advice: raised to what
// this change needs.
QStringList KeptLines(const QByteArray &folder, const KeptReport &r, Advice &advice)
{
    const auto path = [](const QByteArray &f) { return FileNameFromBytes(f); };
    const auto need = [&](Advice a) { advice = std::max(advice, a); };
    QStringList lines{r.Codes.isEmpty() ? LoadText(kCodesUnknown) : Text(kCodesConcerned, r.Codes.join(QStringLiteral(", ")))};
    // A measurement held aside only as the change's file is named, where the box would say that nothing
    // changed.
    QStringList held;
    held << HeldAsideLines(folder, r.Ids);
    for (const QByteArray &f : r.Waiting)
        if (f != folder)
            held << HeldAsideLines(f, r.Ids);
    for (const QByteArray &f : r.Others)
        if (f != folder && !r.Waiting.count(f))
            held << HeldAsideLines(f, r.Ids);
    const QStringList changedNothing = held.isEmpty() ? QStringList{LoadText(kChangedNothing)} : held;
    switch (r.What) {
    case KeptReport::Kind::Unknown:
        lines << LoadText(kUnknownForm) << held;
        need(Advice::Service);
        break;
    case KeptReport::Kind::NotActed:
        if (!r.Missing.isEmpty()) {
            // Nothing is done while the measurement is away; put back, it is settled at the next reading.
            lines << Text(kMissing, path(r.Missing)) << held;
            need(Advice::Again);
        } else if (!r.NotItsVersion.isEmpty()) {
            lines << (r.OtherPatient.isEmpty() ? Text(kNotItsVersion, path(r.NotItsVersion))
                                               : FormatNumberedText(LoadText(kOtherPatient), {path(r.NotItsVersion), r.OtherPatient}))
                  << held;
            need(Advice::Service);
        } else if (r.Absent.empty() && r.Waiting.empty()) {
            lines << LoadText(kNotItsFiles) << held;
            need(Advice::Service);
        } else {
            lines << changedNothing;
            need(r.Waiting.empty() ? Advice::Nothing : Advice::Service);
        }
        break;
    case KeptReport::Kind::Damaged:
        lines << changedNothing;
        need(Advice::Service);
        break;
    case KeptReport::Kind::Acted:
        // Only where the data are now as the change leaves them: a folder that could not be written is
        // tried again, not told as done.
        for (const QByteArray &f : r.Acted)
            if (!r.NotInPlace.count(f))
                lines << Text(r.Stands ? kCompletedIn : kUndoneIn, path(f));
        lines << held;
        if (!r.Failed.isEmpty()) {
            lines << TextWithReason(kNotSetRight, path(r.Failed), r.FailedError);
            need(Advice::Again);
        }
        need(r.Waiting.empty() ? Advice::Nothing : Advice::Service);
        break;
    }
    // Cut off half-way and not set right: the patient's measurements in place carry two codes, and the
    // list shows the patient under each. Every one is named with the code it carries now.
    std::vector<std::pair<uint32_t, QString>> shown;
    std::set<QString> codes;
    for (const QByteArray &m : r.Measurements) {
        QString code;
        uint32_t stamp = 0;
        if (MeasurementIdentity(m, true, code, stamp)) {
            shown.emplace_back(stamp, code);
            codes.insert(code);
        }
    }
    // A change the program tries again (a file it could not write yet, and nothing else in its way) sets
    // it right itself; any other needs service.
    if (codes.size() > 1) {
        const bool triedAgain = r.What == KeptReport::Kind::Acted && !r.NotInPlace.empty() && r.Waiting.empty();
        std::sort(shown.begin(), shown.end());
        lines << Text(triedAgain ? kTwoCodesForNow : kTwoCodes, QStringList(codes.begin(), codes.end()).join(QStringLiteral(", ")));
        for (const auto &[stamp, code] : shown)
            lines << FormatNumberedText(LoadText(kShownMeasurement), {MeasurementDateText(stamp), code});
        need(triedAgain ? Advice::Again : Advice::Service);
    }
    for (const QByteArray &f : r.Absent)
        lines << Text(kFolderAbsent, path(f));
    for (const QByteArray &f : r.Waiting)
        lines << Text(kRecordDamaged, path(f));
    for (const QByteArray &f : r.Others)
        lines << Text(kAlsoConcerned, path(f));
    return lines;
}

// The files of the changes with these ids in folder, by name: the journals, done marks and the files
// they set aside or wrote anew.
QStringList ChangeFilesIn(const QByteArray &folder, const std::set<QByteArray> &ids)
{
    QStringList names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray entry(e->d_name);
            if (((IsJournalName(entry) || IsDoneName(entry)) && ids.count(IdOf(entry))) || ids.count(EditFileId(entry)))
                names << FileNameFromBytes(entry);
        }
        ::closedir(dir);
    }
    names.sort();
    return names;
}

// Whether folder (a real path) is a base the program reads by itself (the patients base, the norm base):
// opening it again is no advice there, the program reads it again at each list and start.
bool IsProgramsBase(const QByteArray &folder)
{
    if (!ProgramSettings)
        return false;
    for (const QString &base : {ProgramSettings->PatientsBase, ProgramSettings->NormBase}) {
        if (base.isEmpty())
            continue;
        char *real = ::realpath(FileNameBytes(QFileInfo(base).absoluteFilePath()).constData(), nullptr);
        if (!real)
            continue;
        const bool same = folder == real;
        std::free(real);
        if (same)
            return true;
    }
    return false;
}


} // namespace

void KeptChangesBox::Kept(const KeptReport &report)
{
    Told << KeptLines(RealFolder, report, Need).join(QLatin1Char('\n'));
    Ids.insert(report.Ids.begin(), report.Ids.end());
}

void KeptChangesBox::UnderWay(const QStringList &codes)
{
    for (const QString &code : codes)
        if (!Codes.contains(code))
            Codes << code;
}

void KeptChangesBox::Tell()
{
    if (!Codes.isEmpty())
        DeliverMessage(MessageKind::Message,
                       Text(kUnderWay, Folder) + QLatin1Char('\n') + Text(kCodesConcerned, Codes.join(QStringLiteral(", "))) +
                           QLatin1Char('\n') + FormatNumberedText(LoadText(kUnderWayAdvice), {int(PatientChangeJournalAge() / 60)}));
    // One box for every change kept in the folder, a paragraph each, and what to do: when that needs
    // service or another try, the names of the files service needs follow, one to a line.
    if (Told.isEmpty())
        return;
    QString box = Text(kInterrupted, Folder) + QLatin1Char('\n') + Told.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n");
    switch (Need) {
    case Advice::Nothing:
        DeliverMessage(MessageKind::Message, box + LoadText(kNothingToDo));
        return;
    case Advice::Again:
        box += IsProgramsBase(RealFolder) ? Text(kTriesAgain, Folder) : Text(kWhatToDo, Folder);
        break;
    case Advice::Service:
        box += LoadText(kForService);
        break;
    }
    DeliverMessage(MessageKind::Message, box + QLatin1Char('\n') + ChangeFilesIn(RealFolder, Ids).join(QLatin1Char('\n')));
}

} // namespace patientchange
