#include "export/mailing.h"

#include "export/copying.h"
#include "platform/zipwriter.h"
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/guard.h"
#include "settings/texthelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

QString MailFolder(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("mail"));
}

namespace {
constexpr int kFolderNotMade = 1507;  // "Creation error of folder %s."
constexpr int kRecordingError = 157;  // "File %s recording error."
constexpr int kMailNotMade = 30832;   // "The e-mail was not made, so the measurements were not sent."

// A mail that could not be made: the box says so first, then what failed (with the system's reason where
// there is one).
QString MailNotMade(const QString &what)
{
    return LoadText(kMailNotMade) + QLatin1Char('\n') + what;
}

QString WithReason(const QString &text, int err)
{
    return err == 0 ? text : text + QLatin1Char('\n') + SystemErrorReason(err);
}
} // namespace

QString BuildMailArchive(const QString &programFolder, const QStringList &files,
                         const std::function<void(qsizetype done, qsizetype total)> &progress)
{
    const QString root = MailFolder(programFolder);
    const QFileInfo rootInfo(root);
    // A link in the mail folder's place is never followed (the folder is removed whole at the end).
    if (rootInfo.isSymLink() || (!rootInfo.isDir() && !MakeFolders(FileNameBytes(root)))) {
        const int err = rootInfo.isSymLink() ? 0 : errno;
        ShowMessageBox(MailNotMade(WithReason(FormatNumberedText(LoadText(kFolderNotMade), {root}), err)));
        return {};
    }
    int next = 1;
    for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        bool ok = false;
        const int n = name.toInt(&ok);
        if (ok && n >= next)
            next = n + 1;
    }
    const QString folder = QDir(root).filePath(QString::number(next));
    const QByteArray folderBytes = FileNameBytes(folder);
    if (!MakeFolder(folderBytes)) {
        const int err = errno;
        // A folder made whose flush failed goes again (only while empty: never another program's files).
        if (err != EEXIST)
            (void)::rmdir(folderBytes.constData());
        ShowMessageBox(MailNotMade(WithReason(FormatNumberedText(LoadText(kFolderNotMade), {folder}), err)));
        return {};
    }
    const QString zip = QDir(folder).filePath(QStringLiteral("measurements.zip"));
    QString error;
    int saveError = 0;
    if (!WriteZipArchive(zip, files, &error, progress, &saveError)) {
        QDir(folder).removeRecursively();
        // An archive that could not be saved is named with the reason; a file that could not be packed is
        // named by the writer's text.
        ShowMessageBox(MailNotMade(saveError != 0 ? WithReason(FormatNumberedText(LoadText(kRecordingError), {zip}), saveError)
                                                  : error));
        return {};
    }
    return zip;
}

void RemoveMailArchives(const QString &programFolder)
{
    const QString root = MailFolder(programFolder);
    const QFileInfo info(root);
    if (info.isSymLink())
        QFile::remove(root);
    else if (info.isDir())
        QDir(root).removeRecursively();
}

QPointer<QProcess> SendMeasurementsByMail(const QString &archive)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (tool.isEmpty() || archive.isEmpty()) {
        ShowMessageBox(LoadText(10200));
        return nullptr;
    }
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::errorOccurred, process, Guarded([process](QProcess::ProcessError e) {
                         if (e == QProcess::FailedToStart) {
                             process->deleteLater();
                             ShowMessageBox(LoadText(10200));
                         }
                     }));
    QObject::connect(process, &QProcess::finished, process,
                     Guarded([process](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status != QProcess::NormalExit || code != 0)
                             ShowMessageBox(LoadText(10200));
                     }));
    process->start(tool, {QStringLiteral("--attach"), QFileInfo(archive).absoluteFilePath()});
    return process;
}
