#pragma once
// A real full disk for a test: a small tmpfs mounted over a folder (an existing one, or a temporary folder
// of its own) for the life of the object, filled up on demand. Mounting needs root: a test skips when
// Mounted() is false.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/mount.h>

class TFullDisk {
public:
    explicit TFullDisk(const QString &over = QString(), const char *size = "size=4m")
        : Path(over.isEmpty() ? Own.path() : over)
    {
        Mounted = ::mount("tmpfs", QFile::encodeName(Path).constData(), "tmpfs", 0, size) == 0;
    }
    ~TFullDisk()
    {
        if (Mounted)
            ::umount2(QFile::encodeName(Path).constData(), MNT_DETACH);
    }
    TFullDisk(const TFullDisk &) = delete;
    TFullDisk &operator=(const TFullDisk &) = delete;

    // Fills the disk with a hidden filler file until a write fails, then gives back `room` bytes.
    bool Fill(qint64 room = 0)
    {
        QFile f(Filler());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        f.close();
        return room <= 0 || f.resize(std::max<qint64>(0, f.size() - room));
    }
    // Takes the filler away: the disk has room again.
    bool Free() { return QFile::remove(Filler()); }

    QString Filler() const { return QDir(Path).filePath(QStringLiteral(".filler")); }

private:
    QTemporaryDir Own;

public:
    const QString Path;
    bool Mounted = false;
};
