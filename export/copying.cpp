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

namespace {
// The folder holds no entry at all (one listing of it).
bool FolderIsEmpty(const QString &folder)
{
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

TMeasurementCopier::TMeasurementCopier(const QString &destination, const QString &patientsBase,
                                       bool withAttachmentList, bool destinationMade)
    : FMadeDestination(destinationMade), FDestination(destination), FPatientsBase(patientsBase),
      FWithList(withAttachmentList)
{
}

TMeasurementCopier::~TMeasurementCopier()
{
    try {
        Finish(false);
    } catch (...) {
    }
}

void TMeasurementCopier::NotCopied(const QString &source)
{
    ++FNoSpace.NotCopied;
    FNotCopiedBytes += QFileInfo(source).size();
}

// True when the file is written. A full destination ends the copy (the file and the rest count as not
// copied); any other failure is told at the end with the rest, naming the file at fault: the destination's,
// unless the source failed.
bool TMeasurementCopier::Written(int err, const QString &source, const QString &target)
{
    if (!err)
        return true;
    if (IsNoSpaceError(err)) {
        FNoSpace.Full = true;
        NotCopied(source);
        return false;
    }
    FFailed.append({FBatch.FailedFile(source, target), SystemErrorReason(err)});
    return false;
}

int TMeasurementCopier::Add(const QString &source, const QString &target)
{
    // A name too long to be carried whole in its temporary's name (SaveTempCarried) hides its form there, so
    // the clean-up of the destination by the form of names misses what a killed copy of it left: that
    // file's own temporaries go before it is written.
    const QByteArray path = FileNameBytes(target);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    if (SaveTempCarried(name) != name)
        RemoveStaleSaveTempsOf(path);
    return FBatch.Add(source, target);
}

void TMeasurementCopier::CopyPatientFile(const QString &patientCode, const QString &extension)
{
    const QString source = FPatientFiles.ExistingFile(FPatientsBase, patientCode, extension);
    if (source.isEmpty() || FCopied.contains(source))
        return;
    if (!FNoSpace.Full) {
        const QString target = QDir(FDestination).filePath(QFileInfo(source).fileName());
        if (Holds(target))
            ClearReadOnly(target);
        if (Written(Add(source, target), source, target) && FNewDestination)
            FWritten.insert(target);
    } else {
        NotCopied(source);
    }
    FCopied.insert(source);
}

bool TMeasurementCopier::Copy(const QString &measurementPath, const QString &patientCode)
{
    try {
        if (FNoSpace.Full) {
            // The destination is full: what is left is only counted, for the message at the end.
            NotCopied(measurementPath);
            CopyPatientFile(patientCode, QStringLiteral(".crd"));
            if (FWithList)
                CopyPatientFile(patientCode, QStringLiteral(".prt"));
            return false;
        }
        // 1. The destination folder, one level, made or looked at once. The temporary files an earlier copy
        // into it left when it was killed go once no program holds them (where locks are not seen: once
        // abandoned long enough).
        if (!FLeftoversRemoved) {
            if (!QFileInfo(FDestination).isDir()) {
                if (!QDir().mkdir(FDestination))
                    RaiseOSErrorText(1507, FDestination);
                FBatch.FolderMade(FDestination);
                FMadeDestination = true;
                FNewDestination = true;
            } else if (FolderIsEmpty(FDestination)) {
                // Made for this copy just before (or the user's, empty): what the copy writes there is new,
                // and nothing an earlier copy left is there to remove.
                FBatch.NewFolder(FDestination);
                FNewDestination = true;
            } else {
                RemoveStaleSaveTemps(FDestination, IsArchiveFileName, kAgeUnlessLocksSeen);
            }
            FLeftoversRemoved = true;
        }
        // 2.-5. The measurement file.
        const QString target = QDir(FDestination).filePath(QFileInfo(measurementPath).fileName());
        if (Holds(target)) {
            if (AskQuestion(LoadText(154)) != 1)
                return false;
            ClearReadOnly(target);
        }
        const bool copied = Written(Add(measurementPath, target), measurementPath, target);
        if (copied && FNewDestination)
            FWritten.insert(target);
        // 6.-7. The patient's card and attachment list.
        CopyPatientFile(patientCode, QStringLiteral(".crd"));
        if (FWithList)
            CopyPatientFile(patientCode, QStringLiteral(".prt"));
        return copied;
    } catch (const EOSError &e) {
        ShowMessageBox(e.Text);
        FTold = true;
        return false;
    }
}

bool TMeasurementCopier::Holds(const QString &target) const
{
    if (FNewDestination)
        return FWritten.contains(target);
    return QFileInfo::exists(target) || QFileInfo(target).isSymLink();
}

bool TMeasurementCopier::Finish(bool burnFollows)
{
    if (FFinished)
        return true;
    FFinished = true;
    FBatch.Finish();
    FNoSpace.Copied = FBatch.Committed();
    FNoSpace.BytesNeeded = BytesStillNeeded(FDestination, FNotCopiedBytes);
    // A destination folder this copy made and left empty goes (never one that was there or got files).
    if (FMadeDestination && FBatch.Committed() == 0)
        RemoveEmptyFolders({FDestination});
    TCopyOutcome outcome{FFailed + FBatch.TakeFailures(), FBatch.TakeUnconfirmed(), FNoSpace, FDestination,
                         FBatch.Committed()};
    outcome.Told = FTold;
    return ReportCopyFailures(outcome, burnFollows);
}

namespace {
// The temporary files an earlier copy into folder left when it was killed (the program's mark, the name of
// a file this copy writes there: one of names), held by no program (where locks are not seen: abandoned
// long enough), go before this copy writes.
void RemoveCopyLeftovers(const QString &folder, const QStringList &names)
{
    QSet<QByteArray> targets;
    for (const QString &name : names)
        targets.insert(SaveTempCarried(FileNameBytes(name)));
    RemoveStaleSaveTemps(folder, [&targets](const QByteArray &target) { return targets.contains(target); },
                         kAgeUnlessLocksSeen);
}

// What a copy shows of its advance: the entries that are no folder, handled of all.
struct TTreeCopyCount {
    const TCopyProgress *Progress = nullptr;
    qsizetype Done = 0, Total = 0;
    qsizetype FullAt = -1; // the entry (counted from 0) the full destination refused
    void Handled()
    {
        ++Done;
        if (Progress && *Progress)
            (*Progress)(Done, Total);
    }
};

// The entries that are no folder a copy of the tree meets, with the copy's own rules of what it leaves out,
// in the copy's order: how many there are from the one numbered from on (counted from 0, in index), and
// their bytes.
struct TTreeTally {
    qsizetype From = 0, Index = 0, Entries = 0;
    bool WithBytes = false; // the bytes are counted too
    long long Bytes = 0;
};
void TallyTree(const QString &source, const QString &skip, const TTreeCopyLeaveOut &leaveOut, const QString &relative,
               TTreeTally &t)
{
    // The entries with the kinds the listing tells (no status call per file: only a link, or a size
    // asked for, is looked up).
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        const QString name = info.fileName();
        if (leaveOut && leaveOut(relative, name))
            continue;
        if (info.isDir() && !info.isSymLink()) {
            if (info.canonicalFilePath() != skip)
                TallyTree(info.filePath(), skip, leaveOut, relative.isEmpty() ? name : relative + QLatin1Char('/') + name,
                          t);
        } else if (t.Index++ >= t.From) {
            ++t.Entries;
            if (t.WithBytes && info.isFile())
                t.Bytes += info.size();
        }
    }
}

// intoNew: destination held nothing when the copy began (made by it, or found empty): nothing in it is
// looked up.
void CopyTree(const QString &source, const QString &destination, bool overwrite, bool stopOnError,
              const QString &skip, const TTreeCopyLeaveOut &leaveOut, const QString &relative, TTreeCopyResult &r,
              bool &stopped, TTreeCopyCount &count, CCopyBatch &batch, bool intoNew)
{
    const QDir src(source), dst(destination);
    bool any = false;
    bool result = false;
    // The entries with the kinds the listing tells: a plain file is looked up only by the copy's own opening
    // of it (which refuses what is no plain file), a link here to find what it leads to.
    const QFileInfoList entries =
        src.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList names;
    names.reserve(entries.size());
    for (const QFileInfo &info : entries)
        names.append(info.fileName());
    if (!intoNew)
        RemoveCopyLeftovers(destination, names);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &name = names.at(i);
        if (leaveOut && leaveOut(relative, name))
            continue;
        any = true;
        r.Tried = true;
        const QString from = src.filePath(name), to = dst.filePath(name);
        const QFileInfo &info = entries.at(i);
        // A failure names the file at fault: the destination's, unless the source failed.
        auto fail = [&](const QString &reason, const QString &path) {
            result = false;
            r.Failed.append({path, reason});
        };
        if (info.isDir() && !info.isSymLink()) {
            if (info.canonicalFilePath() == skip)
                continue;
            const bool made = intoNew || !QFileInfo(to).isDir();
            if (made && !QDir().mkpath(to)) {
                fail(FormatNumberedText(LoadText(1507), {to}), to);
            } else {
                if (made)
                    batch.FolderMade(to);
                TTreeCopyResult sub;
                CopyTree(from, to, overwrite, stopOnError, skip, leaveOut,
                         relative.isEmpty() ? name : relative + QLatin1Char('/') + name, sub, stopped, count, batch,
                         made);
                r.Failed += sub.Failed;
                r.FoldersMade += sub.FoldersMade;
                result = sub.Result;
                // Made to hold files: gone at the end if none of them reached it.
                if (made && sub.Tried)
                    r.FoldersMade << to;
            }
        } else if (!overwrite && !intoNew && QFileInfo::exists(to)) {
            result = true;
        } else if (info.isDir() || !info.isFile()) {
            // A link to a folder, a FIFO, a device or a dangling link.
            fail(LoadText(30221), from);
        } else {
            const int err = batch.Add(from, to, true);
            if (IsNoSpaceError(err)) {
                // A full medium ends the copy at once: nothing more would fit.
                count.FullAt = count.Done;
                stopped = true;
                r.Result = false;
                return;
            }
            if (err == CCopyBatch::kReadOnlyTarget)
                fail(LoadText(30222), to); // a read-only copy there stays as it was
            else if (err)
                fail(SystemErrorReason(err), batch.FailedFile(from, to));
            else
                result = true;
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
                               const TTreeCopyLeaveOut &leaveOut, const TCopyProgress &progress, bool destinationMade)
{
    TTreeCopyResult r;
    const QFileInfo src(source);
    if (!src.isDir())
        return r;
    CCopyBatch batch;
    bool intoNew = true;
    if (!QFileInfo(destination).isDir()) {
        if (!QDir().mkpath(destination))
            return r;
        batch.FolderMade(QFileInfo(destination).absoluteFilePath());
        destinationMade = true;
    } else if (FolderIsEmpty(destination)) {
        // Made for the copy just before it (or the user's, empty): what it writes there is new.
        batch.NewFolder(QFileInfo(destination).absoluteFilePath());
    } else {
        intoNew = false;
    }
    bool stopped = false;
    const QString skip = QFileInfo(destination).canonicalFilePath();
    TTreeCopyCount count;
    if (progress) {
        count.Progress = &progress;
        TTreeTally all;
        TallyTree(src.absoluteFilePath(), skip, leaveOut, QString(), all);
        count.Total = all.Entries;
    }
    CopyTree(src.absoluteFilePath(), QFileInfo(destination).absoluteFilePath(), overwrite, stopOnError, skip, leaveOut,
             QString(), r, stopped, count, batch, intoNew);
    // Done only once every file copied and every folder made is on the medium.
    batch.Finish();
    const QList<TCopyFailure> late = batch.TakeFailures();
    if (!late.isEmpty()) {
        r.Failed += late;
        r.Result = false;
    }
    r.Unconfirmed = batch.TakeUnconfirmed();
    if (!r.Unconfirmed.isEmpty())
        r.Result = false;
    r.Copied = batch.Committed();
    // The folders the copy made for files that all failed: no empty folder stays behind (deepest first).
    if (destinationMade && r.Tried)
        r.FoldersMade << QFileInfo(destination).absoluteFilePath();
    RemoveEmptyFolders(r.FoldersMade);
    r.FoldersMade.clear();
    if (count.FullAt >= 0) {
        TTreeTally rest;
        rest.From = count.FullAt;
        rest.WithBytes = true;
        TallyTree(src.absoluteFilePath(), skip, leaveOut, QString(), rest);
        r.NoSpace.Full = true;
        r.NoSpace.Copied = batch.Committed();
        r.NoSpace.NotCopied = rest.Entries;
        r.NoSpace.BytesNeeded = BytesStillNeeded(destination, rest.Bytes);
    }
    return r;
}

namespace {
// A measurement a change of patient data set aside (".<name>.tdb.<id>.edit-old"): while the change is not
// settled it may be the only copy of that measurement, so a copy of the base keeps it.
bool IsSetAsideMeasurementName(const QByteArray &name)
{
    const PatientChangeEditName edit = ReadPatientChangeEditName(name);
    return edit.Kind == PatientChangeEdit::Old && IsTdbName(edit.Target.constData());
}
} // namespace

TTreeCopyResult CopyPatientsBase(const QString &base, const QString &destination, const TCopyProgress &progress,
                                 bool destinationMade)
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
    }, progress, destinationMade);
}

bool ReportCopyFailures(const TCopyOutcome &outcome, bool burnFollows)
{
    const QString text = CopyOutcomeText(outcome);
    if (burnFollows && outcome.Copied == 0) {
        // Nothing to write: no question, only why (the failures above, or the box that told them, or
        // nothing to copy).
        const int why = !text.isEmpty() || outcome.Told ? 30105 : 30106;
        ShowMessageBox(text.isEmpty() ? LoadText(why) : text + QLatin1Char('\n') + LoadText(why));
        return false;
    }
    if (outcome.Clean())
        return true;
    if (!burnFollows) {
        ShowMessageBox(text);
        return true;
    }
    // Only what reached the staging folder can be written, and the question says how much that is.
    return AskQuestion(text + QLatin1Char('\n') + FormatNumberedText(LoadText(30104), {int(outcome.Copied)})) == 1;
}
