#pragma once
// ZIP archives on libzip: the listed files, deflated, under their bare file names.
#include <QString>
#include <QStringList>

// Writes a new archive at zipPath (made in memory, then saved through a temporary file of ours in its folder,
// renamed into place when complete: ReplaceFileBytes) with
// every file of files under its file name. Returns false with libzip's text (or the system's) in *error
// when a file cannot be read, a name occurs twice or the archive cannot be written; zipPath is then as it was.
bool WriteZipArchive(const QString &zipPath, const QStringList &files, QString *error);
