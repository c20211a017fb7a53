#include "export/copying.h"

#include "measurement/codefilename.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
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
        // 1. The destination folder, one level.
        if (!QFileInfo(FDestination).isDir() && !QDir().mkdir(FDestination))
            RaiseOSErrorText(1507, FDestination);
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
void CopyTree(const QString &source, const QString &destination, bool overwrite, bool stopOnError,
              const QString &skip, TTreeCopyResult &r, bool &stopped)
{
    const QDir src(source), dst(destination);
    bool any = false;
    bool result = false;
    const QStringList names =
        src.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        any = true;
        const QString from = src.filePath(name), to = dst.filePath(name);
        const QFileInfo info(from);
        if (info.isDir() && !info.isSymLink()) {
            if (info.canonicalFilePath() == skip)
                continue;
            if (!QFileInfo(to).isDir() && !QDir().mkpath(to)) {
                result = false;
                ++r.Failures;
            } else {
                TTreeCopyResult sub;
                CopyTree(from, to, overwrite, stopOnError, skip, sub, stopped);
                r.Failures += sub.Failures;
                result = sub.Result;
            }
        } else if (!overwrite && QFileInfo::exists(to)) {
            result = true;
        } else if (info.isDir() || !info.isFile()) {
            // A link to a folder, a FIFO, a device or a dangling link.
            result = false;
            ++r.Failures;
        } else {
            const QFileInfo existing(to);
            if (existing.exists() && !(existing.permissions() & QFile::WriteOwner)) {
                result = false; // a read-only copy there stays as it was
            } else {
                try {
                    CopyFileReplacing(from, to);
                    result = true;
                } catch (const EOSError &) {
                    result = false;
                }
            }
            if (!result)
                ++r.Failures;
        }
        if (stopped || (!result && stopOnError)) {
            stopped = true;
            r.Result = false;
            return;
        }
    }
    r.Result = any && result;
}
} // namespace

TTreeCopyResult CopyFolderTree(const QString &source, const QString &destination, bool overwrite, bool stopOnError)
{
    TTreeCopyResult r;
    const QFileInfo src(source);
    if (!src.isDir() || (!QFileInfo(destination).isDir() && !QDir().mkpath(destination)))
        return r;
    bool stopped = false;
    CopyTree(src.absoluteFilePath(), QFileInfo(destination).absoluteFilePath(), overwrite, stopOnError,
             QFileInfo(destination).canonicalFilePath(), r, stopped);
    return r;
}


bool ReportCopyFailures(int failures, bool burnFollows)
{
    if (failures == 0)
        return true;
    const QString text = FormatNumberedText(LoadText(30101), {failures});
    if (!burnFollows) {
        ShowMessageBox(text);
        return true;
    }
    return AskQuestion(text + QLatin1Char(' ') + LoadText(30102)) == 1;
}
