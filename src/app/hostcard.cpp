/*
 * Writes and reads the one-line host card and checks the fields a host row may hold. text() joins
 * the tag, three percent-encoded fields, the port and the fingerprint with semicolons. parse()
 * splits the line, decodes the fields, checks them through checkHostFields and checks the
 * fingerprint through isFingerprint.
 */
#include "app/hostcard.h"

#include "platform/tlsidentity.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace dc {

namespace {

const QString kCardTag = QStringLiteral("DCHOST1");

QString encoded(const QString &field)
{
    // Percent-encoding turns each ';' into %3B, so a field never adds a separator, and the result
    // is plain ASCII.
    return QString::fromLatin1(QUrl::toPercentEncoding(field));
}

} // namespace

Result<int> checkHostFields(const QString &hostId, const QString &hostName, const QString &address,
                            const QString &port)
{
    using R = Result<int>;
    if (hostId.isEmpty() || hostId.size() > 50)
        return R::failure(QStringLiteral("the host ID must have 1 to 50 characters"));
    if (hostName.size() > 100)
        return R::failure(QStringLiteral("the host name may have at most 100 characters"));
    // Anything that does not parse as an IPv4 address, such as a host name or an IPv6 address, is
    // refused here.
    if (QHostAddress(address).protocol() != QAbstractSocket::IPv4Protocol)
        return R::failure(QStringLiteral("'%1' is not an IPv4 address").arg(address));
    bool ok = false;
    const int number = port.toInt(&ok);
    // toInt refuses text such as '80a'; the range check refuses 0 and values such as 70000.
    if (!ok || number < 1 || number > 65535)
        return R::failure(QStringLiteral("the port must be a number from 1 to 65535"));
    return number;
}

QString HostCard::text() const
{
    // The port and the fingerprint are written without encoding.
    return QStringList{kCardTag, encoded(hostId), encoded(hostName), encoded(address), QString::number(port),
                       fingerprint}
        .join(QLatin1Char(';'));
}

Result<HostCard> HostCard::parse(const QString &text)
{
    using R = Result<HostCard>;
    // Only whitespace around the whole line is dropped, so a pasted card with a trailing newline
    // still parses.
    const QStringList fields = text.trimmed().split(QLatin1Char(';'));
    if (fields.size() != 6 || fields.at(0) != kCardTag)
        return R::failure(QStringLiteral("not a host card (expected %1;ID;NAME;ADDRESS;PORT;FINGERPRINT, as "
                                         "'datacourier identity' prints it)")
                              .arg(kCardTag));
    HostCard card;
    // The id and the address are trimmed after decoding, but the name is not, so blanks around a
    // name are kept.
    card.hostId = QUrl::fromPercentEncoding(fields.at(1).toLatin1()).trimmed();
    card.hostName = QUrl::fromPercentEncoding(fields.at(2).toLatin1());
    card.address = QUrl::fromPercentEncoding(fields.at(3).toLatin1()).trimmed();
    // The fingerprint is lowered before the check, so upper-case hex digits are accepted and kept
    // in lower case.
    card.fingerprint = fields.at(5).trimmed().toLower();
    const auto port = checkHostFields(card.hostId, card.hostName, card.address, fields.at(4));
    if (!port)
        return R::failure(QStringLiteral("the card's fields: ") + port.error());
    card.port = *port;
    if (!isFingerprint(card.fingerprint))
        return R::failure(QStringLiteral("the card's fingerprint '%1' is not 64 hexadecimal digits").arg(fields.at(5)));
    return card;
}

} // namespace dc
