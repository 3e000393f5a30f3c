/*
 * Writes test zip archives through libzip. The constructor creates or truncates the file, each
 * adder appends one entry and returns the builder for chaining, and finish writes the archive and
 * reads its bytes back. Problems are reported as non-fatal gtest failures, so a test goes on. If
 * finish is never called, the destructor discards the archive and nothing is written.
 */
#include "support/zipbuilder.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

#include <zip.h>

#include <gtest/gtest.h>

namespace dc::test {

struct ZipBuilder::Impl {
    // Set to null by finish, which tells the destructor there is nothing left to discard.
    zip_t *zip = nullptr;
};

namespace {

// A source of `size` zero bytes, produced as libzip reads it.
struct Zeros {
    zip_uint64_t size;
    zip_uint64_t offset = 0;
};

zip_int64_t zerosCallback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *z = static_cast<Zeros *>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        z->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Hands out what remains, up to len; once offset reaches size it returns 0, which ends the
        // entry. For size 100000 and len 65536 the reads return 65536, then 34464, then 0.
        const zip_uint64_t n = std::min(len, z->size - z->offset);
        memset(data, 0, n);
        z->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = z->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
        // libzip sends FREE when it drops the source, so the Zeros made in zeros() is deleted
        // here.
        delete z;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

} // namespace

ZipBuilder::ZipBuilder(QString path) : d(std::make_unique<Impl>()), m_path(std::move(path))
{
    int error = 0;
    d->zip = zip_open(QFile::encodeName(m_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(d->zip, nullptr) << "cannot create " << m_path.toStdString();
}

ZipBuilder::~ZipBuilder()
{
    if (d->zip)
        zip_discard(d->zip);
}

ZipBuilder &ZipBuilder::file(const QString &name, const QByteArray &content, unsigned unixMode)
{
    // libzip frees the copy once the archive is written.
    void *copy = nullptr;
    // Empty content passes a null buffer of length 0 with freeing turned off.
    if (!content.isEmpty()) {
        copy = malloc(static_cast<size_t>(content.size()));
        memcpy(copy, content.constData(), static_cast<size_t>(content.size()));
    }
    zip_source_t *source = zip_source_buffer(d->zip, copy, static_cast<zip_uint64_t>(content.size()), copy ? 1 : 0);
    const zip_int64_t index = zip_file_add(d->zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << zip_strerror(d->zip);
    if (unixMode)
        zip_file_set_external_attributes(d->zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(unixMode) << 16);
    return *this;
}

ZipBuilder &ZipBuilder::rawFile(const QByteArray &name, const QByteArray &content)
{
    // At least one byte is allocated so that malloc is never asked for zero bytes.
    void *copy = malloc(static_cast<size_t>(std::max<qsizetype>(content.size(), 1)));
    memcpy(copy, content.constData(), static_cast<size_t>(content.size()));
    zip_source_t *source = zip_source_buffer(d->zip, copy, static_cast<zip_uint64_t>(content.size()), 1);
    EXPECT_GE(zip_file_add(d->zip, name.constData(), source, ZIP_FL_ENC_CP437), 0) << zip_strerror(d->zip);
    return *this;
}

ZipBuilder &ZipBuilder::zeros(const QString &name, qint64 size)
{
    zip_source_t *source = zip_source_function(d->zip, zerosCallback, new Zeros{static_cast<zip_uint64_t>(size)});
    const zip_int64_t index = zip_file_add(d->zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << zip_strerror(d->zip);
    // The highest deflate level, so the zeros shrink to a small entry.
    zip_set_file_compression(d->zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    return *this;
}

ZipBuilder &ZipBuilder::folder(const QString &name)
{
    EXPECT_GE(zip_dir_add(d->zip, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(d->zip);
    return *this;
}

ZipBuilder &ZipBuilder::link(const QString &name, const QString &target)
{
    // A link is a file whose content is the target and whose mode 0120777 carries the
    // symbolic-link type.
    return file(name, target.toUtf8(), 0120777);
}

QByteArray ZipBuilder::finish()
{
    EXPECT_EQ(zip_close(d->zip), 0) << zip_strerror(d->zip);
    d->zip = nullptr;
    QFile f(m_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace dc::test
