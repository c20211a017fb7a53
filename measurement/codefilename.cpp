#include "measurement/codefilename.h"

#include "settings/texthelpers.h"

#include <QDir>
#include <QFileInfo>

QString PatientCodeFileStem(const QString &code)
{
    QString stem = CutAtDot(code);
    for (QChar &ch : stem) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch.unicode() == 0)
            ch = QLatin1Char('_');
    }
    return stem;
}

QString PatientFilePath(const QString &folder, const QString &code, const QString &extension)
{
    const QString stem = PatientCodeFileStem(code);
    if (stem.isEmpty())
        return {};
    const QString name = stem + extension;
    const QDir dir(folder);
    if (QFileInfo(dir.filePath(name)).isFile())
        return dir.filePath(name);
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    return {};
}
