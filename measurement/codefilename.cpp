#include "measurement/codefilename.h"

#include "settings/texthelpers.h"

#include <QDir>
#include <QDirIterator>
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

bool CodeStemChanged(const QString &opened, const QString &now)
{
    const QString stem = PatientCodeFileStem(now);
    return !stem.isEmpty() && stem != PatientCodeFileStem(opened);
}

QString PatientCodeFilePath(const QString &folder, const QString &code, const QString &extension)
{
    const QString stem = PatientCodeFileStem(code);
    if (stem.isEmpty())
        return QString();
    const QString name = stem + extension;
    const QDir dir(folder);
    const QString exact = dir.filePath(name);
    if (QFileInfo::exists(exact))
        return exact;
    // The names are compared one by one: the code must never act as a wildcard pattern.
    QString found;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString other = it.fileName();
        if (other.compare(name, Qt::CaseInsensitive) == 0 && (found.isEmpty() || other < found))
            found = other;
    }
    return found.isEmpty() ? exact : dir.filePath(found);
}

QString PatientFilePath(const QString &folder, const QString &code, const QString &extension)
{
    const QString path = PatientCodeFilePath(folder, code, extension);
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

QString SafeFolderName(const QString &name, const QString &code)
{
    QString safe = name;
    for (QChar &c : safe)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = PatientCodeFileStem(code);
    return safe;
}

QString DriveDestination(const QString &root, const QString &folder)
{
    QString r = root;
    if (!r.endsWith(QLatin1Char('/')))
        r += QLatin1Char('/');
    return r + folder;
}
