#include "reports/archivecopy.h"

#include "measurement/codefilename.h"
#include "platform/filecopy.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "platform/ini.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>

QString PlainListedName(const QString &value)
{
    const qsizetype cut = std::max(value.lastIndexOf(QLatin1Char('/')), value.lastIndexOf(QLatin1Char('\\')));
    const QString name = value.mid(cut + 1).trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return QString();
    return name;
}

namespace {
QStringList ListedNames(const QString &path, const QStringList &kinds)
{
    QStringList names;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return names;
    const CIniFile ini(path); // read only: nothing is written back
    const QString section = LoadText(2802);
    const QStringList keys = ini.ReadSection(section);
    for (const QString &kind : kinds)
        for (const QString &key : keys) {
            // Each key goes to the first kind it holds.
            int first = -1;
            for (int k = 0; k < kinds.size() && first < 0; ++k)
                if (key.contains(kinds[k], Qt::CaseSensitive))
                    first = k;
            if (first < 0 || kinds[first] != kind)
                continue;
            const QString name = PlainListedName(ini.ReadString(section, key, QString()));
            if (!name.isEmpty())
                names << name;
        }
    return names;
}
} // namespace

QStringList ListedAttachments(const QString &prtPath)
{
    const QString us = LoadText(1252), xray = LoadText(197), image = LoadText(2003), movie = LoadText(198);
    const QChar u = QLatin1Char('_');
    return ListedNames(prtPath, {us + u + image, us + u + movie, xray + u + image, xray + u + movie});
}

QStringList ListedViewFiles(const QString &attPath)
{
    return ListedNames(attPath, {LoadText(2003), LoadText(198)});
}

namespace {
// The source and target of archive/[sub/]name in destination (the sub-folder made when missing, text 1507
// when it cannot be, told to batch when given and added to made when given).
void ArchiveFilePaths(const QString &archive, const QString &destination, const QString &name, ArchiveSubfolder sub,
                      QString &source, QString &target, CCopyBatch *batch, bool make, QStringList *made = nullptr)
{
    QString from = archive, to = destination;
    if (sub != ArchiveSubfolder::None) {
        const QString folder = sub == ArchiveSubfolder::Attachment ? QStringLiteral("Attachment")
                                                                   : QStringLiteral("3DView");
        from = QDir(archive).filePath(folder);
        to = QDir(destination).filePath(folder);
    }
    source = QDir(from).filePath(name);
    target = QDir(to).filePath(name);
    if (make && sub != ArchiveSubfolder::None && !QFileInfo(to).isDir()) {
        if (!QDir().mkdir(to))
            RaiseOSErrorText(1507, to);
        if (batch)
            batch->FolderMade(to);
        if (made)
            *made << to;
    }
}

// CopyArchiveFile, the file written into batch (named with the others) when one is given. A full
// destination sets full and is not shown: the selection stops and says so. With a batch no failure is shown
// either: the selection tells them all at its end, each by the file that failed (the destination's, unless
// the source is at fault). The sub-folders it makes are added to made when given.
// newFolders (when given): the folders that held nothing when the selection began, or that it made: a
// target there is not looked up (nothing but the selection's own copies is in them).
bool CopyArchiveFileWith(const QString &archive, const QString &destination, const QString &name,
                         ArchiveSubfolder sub, TCopyFailure *failure, CCopyBatch *batch, bool *full,
                         QStringList *made = nullptr, const QStringList *newFolders = nullptr)
{
    QString source, target;
    ArchiveFilePaths(archive, destination, name, sub, source, target, nullptr, false);
    QString failed = batch ? target : source; // the file a failure names
    try {
        ArchiveFilePaths(archive, destination, name, sub, source, target, batch, true, made);
        const QFileInfo src(source);
        if (!src.exists() && !src.isSymLink())
            return true;
        const bool intoNew = newFolders && (newFolders->contains(QFileInfo(target).path()) ||
                                            (made && made->contains(QFileInfo(target).path())));
        const QFileInfo dst(target);
        if (!intoNew && dst.exists() && src.canonicalFilePath() == dst.canonicalFilePath())
            return true; // the archive itself as destination: nothing to do, nothing truncated
        if (!intoNew && dst.exists())
            ClearReadOnly(target);
        if (!batch) {
            CopyFileReplacing(source, target);
            return true;
        }
        const int err = batch->Add(source, target);
        if (err && full && IsNoSpaceError(err)) {
            *full = true;
            return false;
        }
        if (err)
            failed = batch->FailedFile(source, target);
        if (err)
            RaiseSystemError(err);
        return true;
    } catch (const EOSError &e) {
        if (failure)
            *failure = {failed, CopyFailureReason(e.Text)};
        if (!batch)
            ShowMessageBox(e.Text);
        return false;
    }
}
} // namespace

bool CopyArchiveFile(const QString &archive, const QString &destination, const QString &name, ArchiveSubfolder sub,
                     TCopyFailure *failure)
{
    return CopyArchiveFileWith(archive, destination, name, sub, failure, nullptr, nullptr);
}

TCopyOutcome CopyArchiveSelection(const QString &archive, const QString &destination, const QList<ArchiveCopyItem> &items,
                                  const std::function<void(qsizetype done, qsizetype total)> &progress,
                                  bool destinationMade)
{
    TCopyOutcome outcome;
    outcome.Destination = destination;
    QSet<QString> done; // each file once per command (a patient's card serves all its measurements)
    CCopyBatch batch;
    // A destination that holds nothing yet (made for the selection just before, or empty): no target in it
    // is looked up.
    QStringList newFolders;
    if (QDir(destination).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        newFolders << QDir(destination).path();
        batch.NewFolder(destination);
    }
    bool full = false;
    long long notCopiedBytes = 0;
    qsizetype notCopied = 0;
    // The archive is listed once for the cards and lists of all the patients.
    TPatientFileLookup patientFiles;
    QStringList made; // the sub-folders the copy made
    auto copy = [&](const QString &name, ArchiveSubfolder sub) {
        const QString key = QString::number(int(sub)) + QLatin1Char('/') + name;
        if (name.isEmpty() || done.contains(key))
            return;
        done.insert(key);
        QString source, target;
        ArchiveFilePaths(archive, destination, name, sub, source, target, nullptr, false);
        if (!full) {
            TCopyFailure failure;
            if (CopyArchiveFileWith(archive, destination, name, sub, &failure, &batch, &full, &made, &newFolders))
                return;
            if (!full) {
                outcome.Failed.append(failure);
                return;
            }
        }
        // The destination is full: this file and every one after it are only counted.
        const QFileInfo src(source);
        if (src.isFile()) {
            ++notCopied;
            notCopiedBytes += src.size();
        }
    };
    for (const ArchiveCopyItem &item : items) {
        // 1. The measurement; 2.-3. the patient's card and attachment list (found in any letter case).
        copy(item.FileName, ArchiveSubfolder::None);
        const QString card = patientFiles.ExistingFile(archive, item.Code, QStringLiteral(".crd"));
        copy(card.isEmpty() ? QString() : QFileInfo(card).fileName(), ArchiveSubfolder::None);
        const QString list = patientFiles.ExistingFile(archive, item.Code, QStringLiteral(".prt"));
        copy(list.isEmpty() ? QString() : QFileInfo(list).fileName(), ArchiveSubfolder::None);
        // 4. The attachments the archive's list names.
        for (const QString &name : ListedAttachments(list))
            copy(name, ArchiveSubfolder::Attachment);
        // 5. The measurement's 3D views (its ".att" itself stays behind).
        const QString att = QDir(archive).filePath(QFileInfo(item.FileName).completeBaseName() + QStringLiteral(".att"));
        for (const QString &name : ListedViewFiles(att))
            copy(name, ArchiveSubfolder::View3D);
        if (progress)
            progress(&item - items.constData() + 1, items.size());
    }
    // Done only once every copy is named and on the medium.
    batch.Finish();
    // Each failure names the destination's file (the batch's failures are all the destination's).
    outcome.Failed += batch.TakeFailures();
    outcome.Unconfirmed = batch.TakeUnconfirmed();
    outcome.Copied = batch.Committed();
    // A sub-folder made for files that all failed does not stay behind empty, nor the destination made for
    // the selection when no file reached it.
    if (destinationMade && batch.Committed() == 0)
        made << destination;
    RemoveEmptyFolders(made);
    if (full) {
        outcome.NoSpace = {true, batch.Committed(), notCopied, BytesStillNeeded(destination, notCopiedBytes)};
    }
    return outcome;
}
