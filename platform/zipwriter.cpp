#include "platform/zipwriter.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString ZipText(zip_error_t *e)
{
    return QString::fromLocal8Bit(zip_error_strerror(e));
}
} // namespace

bool WriteZipArchive(const QString &zipPath, const QStringList &files, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QFileInfo target(zipPath);
    const QByteArray temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                              QStringLiteral(".part"));
    ::unlink(temp.constData());
    int code = 0;
    zip_t *zip = zip_open(temp.constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        const QString text = ZipText(&e);
        zip_error_fini(&e);
        return fail(text);
    }
    for (const QString &path : files) {
        // Only plain files go in: a FIFO or device would block or never end.
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            const QString text = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(
                                                                  std::strerror(errno ? errno : EINVAL)));
            zip_discard(zip);
            ::unlink(temp.constData());
            return fail(text);
        }
        zip_source_t *src = zip_source_file(zip, native.constData(), 0, -1);
        zip_int64_t index = -1;
        if (src) {
            index = zip_file_add(zip, QFile::encodeName(QFileInfo(path).fileName()).constData(), src, ZIP_FL_ENC_GUESS);
            if (index < 0)
                zip_source_free(src);
        }
        if (index < 0 || zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0) {
            const QString text = QStringLiteral("%1: %2").arg(path, ZipText(zip_get_error(zip)));
            zip_discard(zip);
            ::unlink(temp.constData());
            return fail(text);
        }
    }
    if (zip_close(zip) != 0) {
        const QString text = ZipText(zip_get_error(zip));
        zip_discard(zip);
        ::unlink(temp.constData());
        return fail(text);
    }
    if (files.isEmpty()) {
        // libzip writes no file for an empty archive.
        QFile f(QFile::decodeName(temp));
        static const char emptyZip[22] = {'P', 'K', 5, 6};
        if (!f.open(QIODevice::WriteOnly) || f.write(emptyZip, sizeof emptyZip) != qint64(sizeof emptyZip))
            return fail(f.errorString());
    }
    if (::rename(temp.constData(), QFile::encodeName(zipPath).constData()) != 0) {
        const QString text = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temp.constData());
        return fail(text);
    }
    return true;
}
