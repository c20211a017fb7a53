#pragma once
// The CD recorder: a drive that the kernel reports able to write CD-R (/proc/sys/dev/cdrom/info), a
// staging folder "cdburn" in the program folder that copies are put into, and the hand-off of that folder
// to the desktop's burning program (brasero's data project, else the file manager on the folder).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// The first drive of the kernel's CD-ROM table whose "Can write CD-R:" column is 1, as "/dev/<name>";
// empty when there is none.
QString RecorderFromCdromInfo(const QByteArray &info);

class CdBurner {
public:
    virtual ~CdBurner() = default;
    // The recorder's device ("/dev/sr0"), empty when the machine has none.
    virtual QString Recorder() const;
    bool HasRecordableDrive() const { return !Recorder().isEmpty(); }
    // <program folder>/cdburn
    virtual QString StagingFolder(const QString &programFolder) const;
    // Starts the burning program on the staging folder's contents and returns at once; false when no
    // program could be started (its later result is not examined).
    virtual bool Burn(const QString &stagingFolder) const;

    static const CdBurner &Current();
    static void SetCurrent(const CdBurner *burner); // null restores the system's
};

// Starts an outside program detached, by its argument list (never a shell). Tests replace it.
using ProcessStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
ProcessStarter &DetachedProcessStarter();
