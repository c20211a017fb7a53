#pragma once
// The removable drives the copy dialog offers: mounted file systems on a disk that the kernel marks
// removable (/sys/block/<disk>/removable is 1), or mounted by the desktop under /media or /run/media.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

struct TRemovableDrive {
    QString Name; // "label (mount point)"
    QString Root; // the mount point
    bool operator==(const TRemovableDrive &) const = default;
};

// One line of /proc/self/mountinfo, as far as the drive list needs it.
struct TMountEntry {
    QString DeviceNumber; // "major:minor"
    QString MountPoint;   // octal escapes (\040 ...) decoded
    QString FileSystem;
    QString Source;       // the mounted device, "/dev/sdb1"
};
QList<TMountEntry> ParseMountInfo(const QByteArray &mountinfo);

// The drives among the mounts: removable(entry) says whether the entry's disk is removable; label(entry)
// gives the file system's label or an empty text (the mount point's last name is used then).
QList<TRemovableDrive> RemovableDrivesOf(const QList<TMountEntry> &mounts,
                                         const std::function<bool(const TMountEntry &)> &removable,
                                         const std::function<QString(const TMountEntry &)> &label);

class RemovableDriveLister {
public:
    virtual ~RemovableDriveLister() = default;
    // The system's drives, in mount order; never throws.
    virtual QList<TRemovableDrive> Drives() const;

    // The lister the program uses; tests install a fake (null restores the system's).
    static const RemovableDriveLister &Current();
    static void SetCurrent(const RemovableDriveLister *lister);
};
