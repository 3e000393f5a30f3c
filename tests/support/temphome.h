#pragma once

#include <QString>
#include <QTemporaryDir>

namespace dc::test {

// A throw-away installation home: a folder with temp/ and, unless asked
// otherwise, a PreConfig.xml for an SQLite database inside it.
class TempHome {
public:
    enum class Contents { Empty, WithPreConfig };
    explicit TempHome(Contents contents = Contents::WithPreConfig);

    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const;
    QString tempPath() const { return path(QStringLiteral("temp")); }
    QString preConfigPath() const { return path(QStringLiteral("PreConfig.xml")); }

    void writeFile(const QString &relative, const QByteArray &content) const;
    void writePreConfig(const QByteArray &xml) const { writeFile(QStringLiteral("PreConfig.xml"), xml); }
    QByteArray readFile(const QString &relative) const;

private:
    QTemporaryDir m_dir;
};

} // namespace dc::test
