#include "platform/filecopy.h"

#include "platform/filecalls.h"
#include "platform/ini.h"
#include "platform/oserror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString SystemErrorText(int code)
{
    if (code == 0)
        return SystemErrorReason(code);
    return QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(SystemErrorReason(code));
}

QString SystemErrorReason(int code)
{
    if (code == 0)
        return QStringLiteral("A call to an OS function failed");
    return QString::fromLocal8Bit(std::strerror(code));
}

void RaiseSystemError(int code)
{
    throw EOSError(SystemErrorText(code));
}

void ClearReadOnly(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        RaiseSystemError(errno);
    // A file system without permission bits (FAT) refuses the change: the copy then replaces the file
    // by a rename, which the folder's own permissions allow.
    if ((st.st_mode & S_IWUSR) == 0 && ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR) != 0 &&
        !FileSystemLacksIt(errno))
        RaiseSystemError(errno);
}

void CopyFileReplacing(const QString &source, const QString &target)
{
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        RaiseSystemError(errno);
    QByteArray bytes;
    int err = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else {
        bytes.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0)
                break;
            done += n;
        }
        bytes.truncate(done);
    }
    ::close(fd);
    if (err)
        RaiseSystemError(err);
    errno = 0;
    if (!ReplaceFileContents(target, bytes))
        RaiseSystemError(errno ? errno : EIO);
}

void EmptyFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir() || info.isSymLink())
        return;
    QDir dir(folder);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(name);
        const QFileInfo e(path);
        if (e.isDir() && !e.isSymLink())
            QDir(path).removeRecursively();
        else
            ::unlink(QFile::encodeName(path).constData());
    }
}

QString CopyFailureReason(const QString &errorText)
{
    const QStringList lines = errorText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? errorText.trimmed() : lines.last().trimmed();
}

QString FailedFileLine(const QString &path, const QString &reason)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}
