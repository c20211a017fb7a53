/*
 * Packs the listed files into a ZIP in memory and hands the finished bytes to ReplaceFileBytes.
 * libzip takes each file as a source first and reads its data in zip_close, so read errors can
 * also come up there. The bytes are then fetched back from the memory source, which therefore has
 * to outlive the archive handle. Errors leave through the fail lambda, and the target path is not
 * touched before the bytes are complete.
 */
#include "platform/zipwriter.h"

#include "platform/regularfile.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString ZipText(zip_error_t *e)
{
    return QString::fromLocal8Bit(zip_error_strerror(e));
}
} // namespace

bool WriteZipArchive(const QString &zipPath, const QStringList &files, QString *error,
                     const std::function<void(qsizetype done, qsizetype total)> &progress, int *saveError)
{
    if (saveError)
        *saveError = 0;
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // The archive is made in memory and saved as every file is (ReplaceFileBytes: a temporary file of
    // ours beside it, renamed into place): libzip's own file output would name its temporary file itself.
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t *memory = zip_source_buffer_create(nullptr, 0, 0, &e);
    zip_t *zip = memory ? zip_open_from_source(memory, ZIP_TRUNCATE, &e) : nullptr;
    if (!zip) {
        // The text is copied before zip_error_fini, which may free the string behind it. A source
        // that could not be opened as an archive still belongs to the caller.
        const QString text = ZipText(&e);
        zip_error_fini(&e);
        zip_source_free(memory);
        return fail(text);
    }
    zip_error_fini(&e);
    // zip_close and zip_discard drop the archive's own reference; this extra one belongs to
    // freeMemory, which releases it on each return below.
    zip_source_keep(memory); // read after zip_close
    struct Free {
        zip_source_t *Source;
        ~Free() { zip_source_free(Source); }
    } freeMemory{memory};
    for (const QString &path : files) {
        // Only plain files go in: a FIFO or device would block or never end.
        struct stat st {};
        const QByteArray native = QFile::encodeName(path);
        if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            const QString text = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(
                                                                  std::strerror(errno ? errno : EINVAL)));
            zip_discard(zip);
            return fail(text);
        }
        zip_source_t *src = zip_source_file(zip, native.constData(), 0, -1);
        zip_int64_t index = -1;
        if (src) {
            // On success the archive owns src, on failure it stays ours. With a/x.dat and b/x.dat
            // the second add fails, since both become x.dat and overwriting is not asked for.
            index = zip_file_add(zip, QFile::encodeName(QFileInfo(path).fileName()).constData(), src, ZIP_FL_ENC_GUESS);
            if (index < 0)
                zip_source_free(src);
        }
        if (index < 0 || zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0) {
            const QString text = QStringLiteral("%1: %2").arg(path, ZipText(zip_get_error(zip)));
            zip_discard(zip);
            return fail(text);
        }
    }
    // The files are read and deflated while the archive closes: libzip tells the part done.
    struct TPacked {
        const std::function<void(qsizetype, qsizetype)> *Progress;
        qsizetype Total;
    } packed{&progress, files.size()};
    if (progress && !files.isEmpty())
        zip_register_progress_callback_with_state(
            zip, 0.001,
            [](zip_t *, double part, void *state) {
                // With 8 files a part of 0.5 is told as 4; the cast cuts toward zero, so 8 is told
                // at 1.0 only.
                const auto *p = static_cast<const TPacked *>(state);
                (*p->Progress)(qsizetype(part * double(p->Total)), p->Total);
            },
            nullptr, &packed);
    if (zip_close(zip) != 0) {
        const QString text = ZipText(zip_get_error(zip));
        // A failed zip_close leaves the archive open, so it has to be discarded here.
        zip_discard(zip);
        return fail(text);
    }
    QByteArray bytes;
    if (zip_source_open(memory) == 0) {
        if (zip_source_seek(memory, 0, SEEK_END) == 0) {
            const zip_int64_t size = zip_source_tell(memory);
            if (size > 0 && zip_source_seek(memory, 0, SEEK_SET) == 0) {
                bytes.resize(qsizetype(size));
                // A short read empties the buffer, so that half an archive is reported as an error
                // and not saved.
                if (zip_source_read(memory, bytes.data(), zip_uint64_t(size)) != size)
                    bytes.clear();
            }
        }
        zip_source_close(memory);
    }
    if (files.isEmpty()) {
        // libzip writes nothing for an empty archive.
        static const char emptyZip[22] = {'P', 'K', 5, 6};
        bytes = QByteArray(emptyZip, sizeof emptyZip);
    } else if (bytes.isEmpty()) {
        return fail(ZipText(zip_source_error(memory)));
    }
    // Cleared so that an older error number is not taken for this one; EIO stands in when the save
    // fails without setting any.
    errno = 0;
    if (!ReplaceFileBytes(QFile::encodeName(zipPath), bytes)) {
        const int err = errno ? errno : EIO;
        if (saveError)
            *saveError = err;
        return fail(QString::fromLocal8Bit(std::strerror(err)));
    }
    return true;
}
