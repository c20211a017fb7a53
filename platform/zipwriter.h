#pragma once
// ZIP archives on libzip: the listed files, deflated, under their bare file names.
#include <QString>
#include <QStringList>

#include <functional>

// Writes a new archive at zipPath (made in memory, then saved through a temporary file of ours in its folder,
// renamed into place when complete: ReplaceFileBytes) with
// every file of files under its file name. Returns false with libzip's text (or the system's) in *error
// when a file cannot be read, a name occurs twice or the archive cannot be written; zipPath is then as it was.
// progress (when given) is told while the archive is made how many of the files are packed of all.
// saveError (when given) is the system's error number when the archive was made but could not be saved
// under zipPath (a full disk, a failing one), else 0.
bool WriteZipArchive(const QString &zipPath, const QStringList &files, QString *error,
                     const std::function<void(qsizetype done, qsizetype total)> &progress = {},
                     int *saveError = nullptr);
