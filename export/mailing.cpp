#include "export/mailing.h"

#include "export/copying.h"
#include "platform/zipwriter.h"
#include "platform/filecalls.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/guard.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString MailFolder(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("mail"));
}

QString BuildMailArchive(const QString &programFolder, const QStringList &files,
                         const std::function<void(qsizetype done, qsizetype total)> &progress)
{
    const QString root = MailFolder(programFolder);
    const QFileInfo rootInfo(root);
    if (rootInfo.isSymLink() || (!rootInfo.isDir() && !MakeFolders(FileNameBytes(root)))) {
        ShowMessageBox(LoadText(1507).replace(QLatin1String("%s"), root));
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
    if (!MakeFolder(FileNameBytes(folder))) {
        ShowMessageBox(LoadText(1507).replace(QLatin1String("%s"), folder));
        return {};
    }
    const QString zip = QDir(folder).filePath(QStringLiteral("measurements.zip"));
    QString error;
    if (!WriteZipArchive(zip, files, &error, progress)) {
        QDir(folder).removeRecursively();
        ShowMessageBox(error);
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
