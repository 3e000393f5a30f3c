/*
 * Reads and writes the bootstrap XML file that tells a host how to reach its database. Loading
 * walks the root's children once and keeps only their raw text. The backend and the numeric limits
 * are checked only after the whole document has parsed, so a syntax error anywhere is reported
 * before a bad value. Saving encodes the password before opening the file. It writes through
 * QSaveFile and then limits the file's permissions to the owner.
 */
#include "app/preconfig.h"

#include "app/passwordcodec.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace dc {

Result<PreConfiguration> loadPreConfiguration(const QString &path)
{
    using R = Result<PreConfiguration>;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return R::failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));

    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement())
        return R::failure(QStringLiteral("%1 is not well-formed XML: %2")
                              .arg(path, xml.hasError() ? xml.errorString() : QStringLiteral("no root element")));

    PreConfiguration config;
    QString key;
    QString backendText;
    QString reconnectText;
    QString lockText;
    QString statementText;
    // Comments, processing instructions and text between the children carry
    // no settings; only child elements of the root are looked at.
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        // IncludeChildElements folds any nested markup into the text instead of failing. The read
        // ends at the element's end tag, so the loop moves on to the next sibling.
        const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        // The key is whatever DataBaseName held when DCDBPassword is reached. A password element
        // placed before DataBaseName is decoded with an empty key, and DecodeWithKey then returns
        // an empty password.
        if (name == u"DataBaseName")
            key = text;
        else if (name == u"DCServer")
            config.DCServer = text;
        else if (name == u"DCDBName")
            config.DCDBName = text;
        else if (name == u"DCDBUser")
            config.DCDBUser = text;
        else if (name == u"DCDBPassword")
            config.DCDBPassword = DecodeWithKey(text, key);
        else if (name == u"DCDBType")
            backendText = text.trimmed();
        else if (name == u"DCReconnectMaxSecond")
            reconnectText = text.trimmed();
        else if (name == u"DCLockTimeoutMs")
            lockText = text.trimmed();
        else if (name == u"DCStatementTimeoutMs")
            statementText = text.trimmed();
    }
    // Read to the end so that damage after the last setting is noticed too.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return R::failure(QStringLiteral("%1 is not well-formed XML (line %2): %3")
                              .arg(path).arg(xml.lineNumber()).arg(xml.errorString()));

    // An absent or blank DCDBType keeps SQLite. The name is matched case-insensitively, so
    // 'postgresql' selects PostgreSQL.
    if (backendText.isEmpty() || backendText.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0)
        config.backend = DatabaseBackend::SQLite;
    else if (backendText.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0)
        config.backend = DatabaseBackend::PostgreSQL;
    else
        return R::failure(QStringLiteral("%1: DCDBType '%2' is neither SQLite nor PostgreSQL")
                              .arg(path, backendText));
    if (!reconnectText.isEmpty()) {
        bool ok = false;
        const int seconds = reconnectText.toInt(&ok);
        // toInt rejects text such as '30s' or '1.5' outright. For example, '120' passes and caps
        // the doubling reconnect wait at two minutes.
        if (!ok || seconds < 1 || seconds > 86400)
            return R::failure(QStringLiteral("%1: DCReconnectMaxSecond '%2' is not a number of seconds from 1 to 86400")
                                  .arg(path, reconnectText));
        config.DCReconnectMaxSecond = seconds;
    }
    // Both bound how long the host's one event loop may stand still.
    const struct {
        const char *name;
        const QString &text;
        int highest;
        // This is a reference into config, so the loop writes each parsed value straight into its
        // field. The array is const, but the ints it refers to are not.
        int &value;
    } waits[] = {{"DCLockTimeoutMs", lockText, 60000, config.DCLockTimeoutMs},
                 {"DCStatementTimeoutMs", statementText, 3600000, config.DCStatementTimeoutMs}};
    for (const auto &w : waits) {
        if (w.text.isEmpty())
            continue;
        bool ok = false;
        const int ms = w.text.toInt(&ok);
        // Zero passes the check. For example, DCLockTimeoutMs '70000' is above 60000 and fails the
        // whole load rather than being clamped.
        if (!ok || ms < 0 || ms > w.highest)
            return R::failure(QStringLiteral("%1: %2 '%3' is not a number of milliseconds from 0 to %4")
                                  .arg(path, QLatin1String(w.name), w.text)
                                  .arg(w.highest));
        w.value = ms;
    }
    return config;
}

Status savePreConfiguration(const QString &path, const PreConfiguration &config)
{
    // The database name is the encoding key. It is also written as DataBaseName ahead of
    // DCDBPassword, so the loader decodes with the same key.
    const QString key = config.DCDBName;
    QString encoded;
    // An empty password is written as an empty element without encoding, so an empty DCDBName only
    // fails the save when there is a password to encode.
    if (!config.DCDBPassword.isEmpty()) {
        const auto hex = EncodeWithKey(config.DCDBPassword, key);
        if (!hex)
            return Status::failure(QStringLiteral("savePreConfiguration: ") + hex.error());
        encoded = *hex;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // before commit leaves the previous bootstrap file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(QStringLiteral("savePreConfiguration: cannot write %1: %2")
                                   .arg(path, file.errorString()));
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("PreConfig"));
    xml.writeTextElement(QStringLiteral("DCDBType"), backendName(config.backend));
    xml.writeTextElement(QStringLiteral("DataBaseName"), key);
    xml.writeTextElement(QStringLiteral("DCServer"), config.DCServer);
    xml.writeTextElement(QStringLiteral("DCDBName"), config.DCDBName);
    xml.writeTextElement(QStringLiteral("DCDBUser"), config.DCDBUser);
    xml.writeTextElement(QStringLiteral("DCDBPassword"), encoded);
    // Files that keep the default stay as other programs have always seen them.
    if (config.DCReconnectMaxSecond != PreConfiguration::kDefaultReconnectMaxSecond)
        xml.writeTextElement(QStringLiteral("DCReconnectMaxSecond"), QString::number(config.DCReconnectMaxSecond));
    if (config.DCLockTimeoutMs != PreConfiguration::kDefaultLockTimeoutMs)
        xml.writeTextElement(QStringLiteral("DCLockTimeoutMs"), QString::number(config.DCLockTimeoutMs));
    if (config.DCStatementTimeoutMs != PreConfiguration::kDefaultStatementTimeoutMs)
        xml.writeTextElement(QStringLiteral("DCStatementTimeoutMs"), QString::number(config.DCStatementTimeoutMs));
    xml.writeEndElement();
    xml.writeEndDocument();
    if (!file.commit())
        return Status::failure(QStringLiteral("savePreConfiguration: cannot write %1: %2")
                                   .arg(path, file.errorString()));
    // The file holds the (merely obfuscated) database password.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}

} // namespace dc
