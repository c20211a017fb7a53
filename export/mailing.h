#pragma once
// Mailing measurements: a ZIP archive of the measurement files handed to the desktop's mail client
// (xdg-email), whose compose window opens with the archive attached.
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// <program folder>/mail
QString MailFolder(const QString &programFolder);
// Builds a fresh archive <program folder>/mail/<n>/measurements.zip (n one above the highest number there)
// of the files, deflated under their bare names. On a failure shows one box (text 30832: the mail was not
// made; then the folder that could not be made, the archive that could not be saved or the file that could
// not be packed, with the system's reason) and returns an empty path; nothing is left behind then.
// progress (when given) is told how many of the files are packed of all.
QString BuildMailArchive(const QString &programFolder, const QStringList &files,
                         const std::function<void(qsizetype done, qsizetype total)> &progress = {});
// Removes every archive of this session (the whole mail folder; links in it are removed, not followed).
void RemoveMailArchives(const QString &programFolder);
// Starts "xdg-email --attach <absolute path>" (found on PATH, by its argument list) and returns at once;
// a tool that is missing, fails to start or exits with a non-zero code shows 10200. Returns the running
// process (it deletes itself when finished), or null when it could not be started.
QPointer<QProcess> SendMeasurementsByMail(const QString &archive);
