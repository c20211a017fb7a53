#include "export/copying.h"

#include "measurement/codefilename.h"
#include "measurement/measurementfolder.h"
#include "measurement/changenames.h"
#include "measurement/patientchange.h"
#include "platform/filecalls.h"
#include "platform/ini.h"
#include "platform/regularfile.h"
#include "platform/stalefiles.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TMeasurementCopier::TMeasurementCopier(const QString &destination, const QString &patientsBase,
                                       bool withAttachmentList)
    : FDestination(destination), FPatientsBase(patientsBase), FWithList(withAttachmentList)
{
}

void TMeasurementCopier::CopyPatientFile(const QString &patientCode, const QString &extension)
{
    const QString source = PatientFilePath(FPatientsBase, patientCode, extension);
    if (source.isEmpty() || FCopied.contains(source))
        return;
    const QString target = QDir(FDestination).filePath(QFileInfo(source).fileName());
    if (QFileInfo::exists(target))
        ClearReadOnly(target);
    CopyFileReplacing(source, target);
    FCopied.insert(source);
}

bool TMeasurementCopier::Copy(const QString &measurementPath, const QString &patientCode)
{
    try {
        // 1. The destination folder, one level. The temporary files an earlier copy into it left when it
        // was killed go once they are abandoned long enough.
        if (!QFileInfo(FDestination).isDir() && !MakeFolder(FileNameBytes(FDestination)))
            RaiseOSErrorText(1507, FDestination);
        if (!FLeftoversRemoved) {
            RemoveStaleSaveTemps(FDestination, IsArchiveFileName);
            FLeftoversRemoved = true;
        }
        // 2.-5. The measurement file.
        const QString target = QDir(FDestination).filePath(QFileInfo(measurementPath).fileName());
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            if (AskQuestion(LoadText(154)) != 1)
                return false;
            ClearReadOnly(target);
        }
        CopyFileReplacing(measurementPath, target);
        // 6.-7. The patient's card and attachment list.
        CopyPatientFile(patientCode, QStringLiteral(".crd"));
        if (FWithList)
            CopyPatientFile(patientCode, QStringLiteral(".prt"));
        return true;
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
        return false;
    }
}

namespace {
// The temporary files an earlier copy into folder left when it was killed (the program's mark, the name of
// a file this copy writes there: one of names), abandoned long enough, go before this copy writes.
void RemoveCopyLeftovers(const QString &folder, const QStringList &names)
{
    QSet<QByteArray> targets;
    for (const QString &name : names)
        targets.insert(FileNameBytes(name));
    RemoveStaleSaveTemps(folder, [&targets](const QByteArray &target) { return targets.contains(target); });
}

// What a copy shows of its advance: the entries that are no folder, handled of all.
struct TTreeCopyCount {
    const TCopyProgress *Progress = nullptr;
    qsizetype Done = 0, Total = 0;
    void Handled()
    {
        if (Progress && *Progress)
            (*Progress)(++Done, Total);
    }
};

// The entries that are no folder a copy of the tree meets, with the copy's own rules of what it leaves out.
qsizetype CountTreeEntries(const QString &source, const QString &skip, const TTreeCopyLeaveOut &leaveOut,
                           const QString &relative)
{
    const QDir src(source);
    qsizetype n = 0;
    const QStringList names =
        src.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (leaveOut && leaveOut(relative, name))
            continue;
        const QString from = src.filePath(name);
        const QFileInfo info(from);
        if (info.isDir() && !info.isSymLink()) {
            if (info.canonicalFilePath() != skip)
                n += CountTreeEntries(from, skip, leaveOut, relative.isEmpty() ? name : relative + QLatin1Char('/') + name);
        } else {
            ++n;
        }
    }
    return n;
}

void CopyTree(const QString &source, const QString &destination, bool overwrite, bool stopOnError,
              const QString &skip, const TTreeCopyLeaveOut &leaveOut, const QString &relative, TTreeCopyResult &r,
              bool &stopped, TTreeCopyCount &count)
{
    const QDir src(source), dst(destination);
    bool any = false;
    bool result = false;
    const QStringList names =
        src.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    RemoveCopyLeftovers(destination, names);
    for (const QString &name : names) {
        if (leaveOut && leaveOut(relative, name))
            continue;
        any = true;
        const QString from = src.filePath(name), to = dst.filePath(name);
        const QFileInfo info(from);
        auto fail = [&](const QString &reason) {
            result = false;
            r.Failed.append({from, reason});
        };
        if (info.isDir() && !info.isSymLink()) {
            if (info.canonicalFilePath() == skip)
                continue;
            if (!QFileInfo(to).isDir() && !MakeFolders(FileNameBytes(to))) {
                fail(FormatNumberedText(LoadText(1507), {to}));
            } else {
                TTreeCopyResult sub;
                CopyTree(from, to, overwrite, stopOnError, skip, leaveOut,
                         relative.isEmpty() ? name : relative + QLatin1Char('/') + name, sub, stopped, count);
                r.Failed += sub.Failed;
                result = sub.Result;
            }
        } else if (!overwrite && QFileInfo::exists(to)) {
            result = true;
        } else if (info.isDir() || !info.isFile()) {
            // A link to a folder, a FIFO, a device or a dangling link.
            fail(LoadText(30221));
        } else {
            const QFileInfo existing(to);
            if (existing.exists() && !(existing.permissions() & QFile::WriteOwner)) {
                fail(LoadText(30222)); // a read-only copy there stays as it was
            } else {
                try {
                    CopyFileReplacing(from, to);
                    result = true;
                } catch (const EOSError &e) {
                    fail(CopyFailureReason(e.Text));
                }
            }
        }
        if (!info.isDir() || info.isSymLink())
            count.Handled();
        if (stopped || (!result && stopOnError)) {
            stopped = true;
            r.Result = false;
            return;
        }
    }
    r.Result = any && result;
}
} // namespace

TTreeCopyResult CopyFolderTree(const QString &source, const QString &destination, bool overwrite, bool stopOnError,
                               const TTreeCopyLeaveOut &leaveOut, const TCopyProgress &progress)
{
    TTreeCopyResult r;
    const QFileInfo src(source);
    if (!src.isDir() || (!QFileInfo(destination).isDir() && !MakeFolders(FileNameBytes(destination))))
        return r;
    bool stopped = false;
    const QString skip = QFileInfo(destination).canonicalFilePath();
    TTreeCopyCount count;
    if (progress) {
        count.Progress = &progress;
        count.Total = CountTreeEntries(src.absoluteFilePath(), skip, leaveOut, QString());
    }
    CopyTree(src.absoluteFilePath(), QFileInfo(destination).absoluteFilePath(), overwrite, stopOnError, skip, leaveOut,
             QString(), r, stopped, count);
    return r;
}

namespace {
// A measurement a change of patient data set aside (".<name>.tdb.<id>.edit-old"): while the change is not
// settled it may be the only copy of that measurement, so a copy of the base keeps it.
bool IsSetAsideMeasurementName(const QByteArray &name)
{
    static const QByteArray kOld(".edit-old");
    // ".<name>" + "." + six characters of the id + ".edit-old"
    const qsizetype nameEnd = name.size() - kOld.size() - 7;
    return IsPatientChangeFileName(name.constData()) && name.endsWith(kOld) && nameEnd > 1 &&
           IsTdbName(name.mid(1, nameEnd - 1).constData());
}
} // namespace

TTreeCopyResult CopyPatientsBase(const QString &base, const QString &destination, const TCopyProgress &progress)
{
    // Settled first, so that the copy holds every patient's files with one identity.
    if (QFileInfo(base).isDir())
        RecoverPatientChanges(base);
    return CopyFolderTree(base, destination, true, false, [](const QString &folder, const QString &name) {
        const QByteArray bytes = FileNameBytes(name);
        // Our temporaries carry our mark wherever they lie (the base, its 3DView folder, a sub-folder):
        // half-written, never part of the copy. Every other name is copied, hidden ones included.
        if (!SaveTempTarget(bytes).isEmpty())
            return true;
        // The names of a change of patient data as recovery judges them (IsPatientChangeFileName); a
        // measurement it set aside is copied all the same.
        return folder.isEmpty() && IsPatientChangeFileName(bytes.constData()) && !IsSetAsideMeasurementName(bytes);
    }, progress);
}

QString CopyFailuresText(const QList<TCopyFailure> &failures)
{
    if (failures.isEmpty())
        return {};
    QString text = FormatNumberedText(LoadText(30101), {int(failures.size())});
    const int named = int(std::min<qsizetype>(failures.size(), kCopyFailuresNamed));
    for (int i = 0; i < named; ++i)
        text += QLatin1Char('\n') + FailedFileLine(failures[i].Path, failures[i].Reason);
    if (failures.size() > named)
        text += QLatin1Char('\n') + FormatNumberedText(LoadText(30220), {int(failures.size() - named)});
    return text;
}

bool ReportCopyFailures(const QList<TCopyFailure> &failures, bool burnFollows)
{
    if (failures.isEmpty())
        return true;
    const QString text = CopyFailuresText(failures);
    if (!burnFollows) {
        ShowMessageBox(text);
        return true;
    }
    return AskQuestion(text + QLatin1Char('\n') + LoadText(30102)) == 1;
}
