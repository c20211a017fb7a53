#pragma once
// A FAT USB stick as a doctor's office has it: a small image made by mkfs.vfat, mounted read-write with
// fusefat (no hard links, no rename that replaces nothing, no permission bits). Unmounted and removed when
// the object goes. Mounted() is false where the tools or /dev/fuse are missing: the test then skips.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

class TFusefatImage {
public:
    TFusefatImage()
    {
        for (const char *tool : {"mkfs.vfat", "fusefat", "fusermount"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
                QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/sbin", "/usr/sbin"}).isEmpty())
                return;
        const QString image = Work.filePath(QStringLiteral("stick.img")), mount = Work.filePath(QStringLiteral("stick"));
        if (!Work.isValid() || !QDir().mkpath(mount) ||
            QProcess::execute(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("16M"), image}) != 0)
            return;
        QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"));
        if (mkfs.isEmpty())
            mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"), {"/sbin", "/usr/sbin"});
        QProcess format;
        format.setStandardOutputFile(QProcess::nullDevice());
        format.start(mkfs, {image});
        if (!format.waitForFinished(30000) || format.exitCode() != 0)
            return;
        // The file system's process stays on after the mount: it holds none of our pipes.
        QProcess fuse;
        fuse.setStandardOutputFile(QProcess::nullDevice());
        fuse.setStandardErrorFile(QProcess::nullDevice());
        fuse.start(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, mount});
        if (!fuse.waitForFinished(30000) || fuse.exitCode() != 0)
            return;
        Mount = mount;
    }
    ~TFusefatImage()
    {
        if (!Mount.isEmpty())
            QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), Mount});
    }
    TFusefatImage(const TFusefatImage &) = delete;
    TFusefatImage &operator=(const TFusefatImage &) = delete;

    bool Mounted() const { return !Mount.isEmpty(); }
    // The stick's root folder.
    QString Path() const { return Mount; }

private:
    QTemporaryDir Work;
    QString Mount;
};
