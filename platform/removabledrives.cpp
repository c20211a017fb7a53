/*
 * Lists the mounted removable drives by turning the kernel's mount table into entries and keeping
 * those whose source lies below /dev and which pass a removable test. Parsing and selection work
 * only on their arguments; Drives feeds them the live table and the tests that ask /sys and
 * /dev/disk. The one piece of shared state is the pointer to the installed lister, which is
 * neither owned nor locked here.
 */
#include "platform/removabledrives.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {
// mountinfo escapes blanks, tabs, line ends and backslashes in paths as \ooo.
QString DecodeMountPath(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // In "a\040b" the digits 040 give byte 32, and i skips to the last digit. A backslash
        // without three octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    // Decoded only once all bytes are joined, since one character may span several of them.
    return QFile::decodeName(out);
}

QByteArray ReadSmallFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(1 << 20);
}

bool SystemRemovable(const TMountEntry &m)
{
    if (m.MountPoint.startsWith(QLatin1String("/media/")) || m.MountPoint.startsWith(QLatin1String("/run/media/")))
        return true;
    // Major number 0 marks a mount without a block device, so /sys/dev/block has nothing for it.
    if (m.DeviceNumber.isEmpty() || m.DeviceNumber.startsWith(QLatin1String("0:")))
        return false;
    // /sys/dev/block/M:m leads to the partition or the disk; a partition's disk is its parent.
    QString dev = QFileInfo(QStringLiteral("/sys/dev/block/") + m.DeviceNumber).canonicalFilePath();
    if (dev.isEmpty())
        return false;
    if (QFileInfo::exists(dev + QStringLiteral("/partition")))
        dev = QFileInfo(dev).path();
    return ReadSmallFile(dev + QStringLiteral("/removable")).trimmed() == "1";
}

QString SystemLabel(const TMountEntry &m)
{
    const QString source = QFileInfo(m.Source).canonicalFilePath();
    if (source.isEmpty())
        return {};
    // The entries are links to device nodes, which QDir::Files alone would leave out.
    QDirIterator it(QStringLiteral("/dev/disk/by-label"), QDir::Files | QDir::System);
    while (it.hasNext()) {
        const QString link = it.next();
        if (QFileInfo(link).canonicalFilePath() == source) {
            // udev escapes blanks and the like as \x20.
            QString label = it.fileName();
            label.replace(QLatin1String("\\x20"), QLatin1String(" "));
            return label;
        }
    }
    return {};
}

const RemovableDriveLister *CurrentLister = nullptr;
} // namespace

QList<TMountEntry> ParseMountInfo(const QByteArray &mountinfo)
{
    QList<TMountEntry> result;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // The number of optional fields before "-" varies, so type and source are counted from it:
        // in "36 35 8:17 / /media/x rw shared:1 - vfat /dev/sdb1 rw" dash is 7 and the source is
        // field 9. A line without it (-1), such as the empty last one, is skipped.
        const int dash = int(f.indexOf("-"));
        if (f.size() < 5 || dash < 6 || dash + 2 >= f.size())
            continue;
        TMountEntry e;
        e.DeviceNumber = QString::fromLatin1(f[2]);
        e.MountPoint = DecodeMountPath(f[4]);
        e.FileSystem = QString::fromLatin1(f[dash + 1]);
        e.Source = DecodeMountPath(f[dash + 2]);
        result.append(e);
    }
    return result;
}

QList<TRemovableDrive> RemovableDrivesOf(const QList<TMountEntry> &mounts,
                                         const std::function<bool(const TMountEntry &)> &removable,
                                         const std::function<QString(const TMountEntry &)> &label)
{
    QList<TRemovableDrive> result;
    for (const TMountEntry &m : mounts) {
        if (!m.Source.startsWith(QLatin1String("/dev/")) || !removable(m))
            continue;
        bool listed = false;
        // The first mount at a mount point wins; a device mounted at two points is listed twice.
        for (const TRemovableDrive &d : result)
            listed = listed || d.Root == m.MountPoint;
        if (listed)
            continue;
        QString name = label(m);
        if (name.isEmpty())
            name = QFileInfo(m.MountPoint).fileName();
        // Both values go in with one arg call, so a "%2" inside a label stays text.
        result.append({QStringLiteral("%1 (%2)").arg(name, m.MountPoint), m.MountPoint});
    }
    return result;
}

QList<TRemovableDrive> RemovableDriveLister::Drives() const
{
    return RemovableDrivesOf(ParseMountInfo(ReadSmallFile(QStringLiteral("/proc/self/mountinfo"))), SystemRemovable,
                             SystemLabel);
}

const RemovableDriveLister &RemovableDriveLister::Current()
{
    static const RemovableDriveLister system;
    return CurrentLister ? *CurrentLister : system;
}

void RemovableDriveLister::SetCurrent(const RemovableDriveLister *lister)
{
    // Only the pointer is kept: the lister must live until another, or null, is set.
    CurrentLister = lister;
}
