#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace dc::test {

// Builds the archives a hostile or careless peer might send: any entry
// names, links, Unix modes, duplicates and highly compressible content.
class ZipBuilder {
public:
    explicit ZipBuilder(QString path);
    ~ZipBuilder();

    ZipBuilder &file(const QString &name, const QByteArray &content, unsigned unixMode = 0);
    // A name stored as these bytes, without the UTF-8 flag, as older
    // Windows programs write names in their code page.
    ZipBuilder &rawFile(const QByteArray &name, const QByteArray &content);
    // `size` zero bytes, compressed: a few hundred kilobytes per hundred megabytes.
    ZipBuilder &zeros(const QString &name, qint64 size);
    ZipBuilder &folder(const QString &name);
    ZipBuilder &link(const QString &name, const QString &target);
    // The same with names written as UTF-8 literals.
    ZipBuilder &file(const char *name, const QByteArray &content, unsigned unixMode = 0)
    {
        return file(QString::fromUtf8(name), content, unixMode);
    }
    ZipBuilder &zeros(const char *name, qint64 size) { return zeros(QString::fromUtf8(name), size); }
    ZipBuilder &folder(const char *name) { return folder(QString::fromUtf8(name)); }
    ZipBuilder &link(const char *name, const char *target)
    {
        return link(QString::fromUtf8(name), QString::fromUtf8(target));
    }
    // Writes the archive and returns its bytes.
    QByteArray finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_path;
};

} // namespace dc::test
