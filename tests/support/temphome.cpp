/*
 * Prepares a temporary home folder for a test, with a temp subfolder and, when asked, a
 * PreConfig.xml that selects an SQLite database. Paths resolve inside that folder, and failures
 * are reported to GoogleTest as non-fatal failures.
 */
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace dc::test {

TempHome::TempHome(Contents contents)
{
    if (!m_dir.isValid())
        ADD_FAILURE() << "cannot create a temporary home";
    QDir(m_dir.path()).mkpath(QStringLiteral("temp"));
    if (contents == Contents::WithPreConfig)
        writePreConfig("<?xml version=\"1.0\"?>\n<PreConfig>\n"
                       "  <DCDBType>SQLite</DCDBType>\n"
                       "  <DCDBName>tvnDC.sqlite</DCDBName>\n"
                       "</PreConfig>\n");
}

QString TempHome::path(const QString &relative) const
{
    return QDir(m_dir.path()).filePath(relative);
}

void TempHome::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString full = path(relative);
    // Parent folders are created first so that nested relative paths can be written.
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << full.toStdString();
        return;
    }
    f.write(content);
}

QByteArray TempHome::readFile(const QString &relative) const
{
    QFile f(path(relative));
    // A missing or unreadable file reads as empty.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace dc::test
