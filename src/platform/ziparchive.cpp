#include "platform/ziparchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>

#include <memory>

namespace dc {

namespace {

QString zipErrorText(zip_t *archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

QString openErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

struct Discard {
    void operator()(zip_t *z) const { zip_discard(z); }
};

Status addFile(zip_t *archive, const QString &path, const QString &entryName)
{
    const QByteArray native = QFile::encodeName(path);
    zip_source_t *source = zip_source_file(archive, native.constData(), 0, -1);
    if (!source)
        return Status::failure(QStringLiteral("cannot read %1: %2").arg(path, zipErrorText(archive)));
    const QByteArray name = entryName.toUtf8();
    if (zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        zip_source_free(source);
        return Status::failure(QStringLiteral("cannot add %1: %2").arg(entryName, zipErrorText(archive)));
    }
    return {};
}

// Entry names use "/" and must stay inside the destination.
bool isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part == QLatin1String(".."))
            return false;
    return true;
}

bool isLink(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) < 0)
        return false;
    if (opsys != ZIP_OPSYS_UNIX)
        return false;
    const zip_uint32_t mode = attributes >> 16;
    return (mode & 0170000u) == 0120000u;
}

} // namespace

Status createArchive(const QString &sourcePath, const QString &archivePath)
{
    const QFileInfo source(sourcePath);
    if (!source.exists())
        return Status::failure(QStringLiteral("%1 does not exist").arg(sourcePath));
    QFile::remove(archivePath);
    int code = 0;
    std::unique_ptr<zip_t, Discard> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive)
        return Status::failure(QStringLiteral("cannot create %1: %2").arg(archivePath, openErrorText(code)));

    if (source.isDir()) {
        const QDir root(sourcePath);
        QDirIterator it(sourcePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        QStringList dirs, files;
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString relative = root.relativeFilePath(info.filePath());
            if (info.isSymLink())
                continue; // links are not carried
            if (info.isDir())
                dirs << relative;
            else
                files << relative;
        }
        dirs.sort();
        files.sort();
        for (const QString &d : dirs)
            if (zip_dir_add(archive.get(), d.toUtf8().constData(), ZIP_FL_ENC_UTF_8) < 0)
                return Status::failure(QStringLiteral("cannot add folder %1: %2").arg(d, zipErrorText(archive.get())));
        for (const QString &f : files)
            if (Status s = addFile(archive.get(), root.filePath(f), f); !s)
                return s;
    } else {
        if (Status s = addFile(archive.get(), sourcePath, source.fileName()); !s)
            return s;
    }
    if (zip_close(archive.get()) < 0)
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(archivePath, zipErrorText(archive.get())));
    archive.release();
    // libzip writes no file for an archive without entries; an empty
    // folder still travels as a valid, empty archive.
    if (!QFileInfo::exists(archivePath)) {
        QFile empty(archivePath);
        if (!empty.open(QIODevice::WriteOnly))
            return Status::failure(QStringLiteral("cannot write %1").arg(archivePath));
        static const char kEmptyZip[22] = {'P', 'K', 5, 6};
        empty.write(kEmptyZip, sizeof kEmptyZip);
    }
    return {};
}

Result<QStringList> archiveEntries(const QString &archivePath)
{
    int code = 0;
    std::unique_ptr<zip_t, Discard> archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return Result<QStringList>::failure(QStringLiteral("cannot open %1: %2").arg(archivePath, openErrorText(code)));
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names << QString::fromUtf8(zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS));
    return names;
}

Status extractArchive(const QString &archivePath, const QString &destination)
{
    int code = 0;
    std::unique_ptr<zip_t, Discard> archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return Status::failure(QStringLiteral("cannot open %1: %2").arg(archivePath, openErrorText(code)));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);

    // Check every entry before writing anything.
    QStringList names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QString name = QString::fromUtf8(zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS));
        if (!isSafeEntryName(name))
            return Status::failure(QStringLiteral("the archive entry '%1' points outside the destination").arg(name));
        if (isLink(archive.get(), index))
            return Status::failure(QStringLiteral("the archive entry '%1' is a link").arg(name));
        names << QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    }

    const QDir dest(destination);
    if (!QDir().mkpath(destination))
        return Status::failure(QStringLiteral("cannot create %1").arg(destination));
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString &name = names.at(i);
        const QString target = dest.filePath(name);
        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(target))
                return Status::failure(QStringLiteral("cannot create %1").arg(target));
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).path()))
            return Status::failure(QStringLiteral("cannot create %1").arg(QFileInfo(target).path()));
        zip_file_t *entry = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (!entry)
            return Status::failure(QStringLiteral("cannot read %1: %2").arg(name, zipErrorText(archive.get())));
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly)) {
            zip_fclose(entry);
            return Status::failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        }
        char buffer[65536];
        zip_int64_t n = 0;
        while ((n = zip_fread(entry, buffer, sizeof buffer)) > 0)
            out.write(buffer, n);
        zip_fclose(entry);
        if (n < 0)
            return Status::failure(QStringLiteral("cannot read %1 from the archive").arg(name));
        if (!out.commit())
            return Status::failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    }
    return {};
}

} // namespace dc
