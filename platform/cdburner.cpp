/*
 * Looks up a CD-R recorder in the kernel's drive table and hands the staging folder to a burning
 * program. Callers reach a burner through CdBurner::Current, which yields the one installed with
 * SetCurrent or else a built-in instance. Both launches in Burn go through DetachedProcessStarter,
 * so replacing that one function redirects them.
 */
#include "platform/cdburner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cctype>

namespace {
const CdBurner *CurrentBurner = nullptr;
}

// The table has one row per property and one column per drive, so the two rows are matched by
// position: names "sr1 sr0" with CD-R flags "0 1" give /dev/sr0.
QString RecorderFromCdromInfo(const QByteArray &info)
{
    QList<QByteArray> names, writers;
    for (const QByteArray &raw : info.split('\n')) {
        const int colon = int(raw.indexOf(':'));
        if (colon < 0)
            continue;
        const QByteArray key = raw.left(colon).trimmed();
        const QList<QByteArray> values = raw.mid(colon + 1).simplified().split(' ');
        if (key == "drive name")
            names = values;
        else if (key == "Can write CD-R")
            writers = values;
    }
    for (int i = 0; i < names.size() && i < writers.size(); ++i) {
        // A device name from the kernel's table is one plain name; anything else is not taken.
        const QByteArray &n = names[i];
        bool plain = !n.isEmpty();
        for (char c : n)
            plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
        if (writers[i] == "1" && plain)
            return QStringLiteral("/dev/") + QString::fromLatin1(n);
    }
    return {};
}

QString CdBurner::Recorder() const
{
    QFile f(QStringLiteral("/proc/sys/dev/cdrom/info"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return RecorderFromCdromInfo(f.read(1 << 16));
}

QString CdBurner::StagingFolder(const QString &programFolder) const
{
    return QDir(programFolder).filePath(QStringLiteral("cdburn"));
}

bool CdBurner::Burn(const QString &stagingFolder) const
{
    const QString brasero = QStandardPaths::findExecutable(QStringLiteral("brasero"));
    if (!brasero.isEmpty()) {
        QStringList args{QStringLiteral("--data")};
        const QDir dir(stagingFolder);
        // Hidden and system entries are listed too, so nothing staged is left off the disc. Paths
        // are absolute because the started program need not share a working directory with the
        // folder.
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Name))
            args << dir.absoluteFilePath(name);
        return DetachedProcessStarter()(brasero, args);
    }
    const QString open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (open.isEmpty())
        return false;
    return DetachedProcessStarter()(open, {QDir(stagingFolder).absolutePath()});
}

const CdBurner &CdBurner::Current()
{
    static const CdBurner system;
    return CurrentBurner ? *CurrentBurner : system;
}

// Only the pointer is kept, so the burner must outlive its installation.
void CdBurner::SetCurrent(const CdBurner *burner)
{
    CurrentBurner = burner;
}

ProcessStarter &DetachedProcessStarter()
{
    static ProcessStarter starter = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    return starter;
}
