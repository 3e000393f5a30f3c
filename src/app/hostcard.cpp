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
    return QString::fromLatin1(QUrl::toPercentEncoding(field));
}

} // namespace

QString HostCard::text() const
{
    return QStringList{kCardTag, encoded(hostId), encoded(hostName), encoded(address), QString::number(port),
                       fingerprint}
        .join(QLatin1Char(';'));
}

Result<HostCard> HostCard::parse(const QString &text)
{
    using R = Result<HostCard>;
    const QStringList fields = text.trimmed().split(QLatin1Char(';'));
    if (fields.size() != 6 || fields.at(0) != kCardTag)
        return R::failure(QStringLiteral("not a host card (expected %1;ID;NAME;ADDRESS;PORT;FINGERPRINT, as "
                                         "'datacourier identity' prints it)")
                              .arg(kCardTag));
    HostCard card;
    card.hostId = QUrl::fromPercentEncoding(fields.at(1).toLatin1()).trimmed();
    card.hostName = QUrl::fromPercentEncoding(fields.at(2).toLatin1());
    card.address = QUrl::fromPercentEncoding(fields.at(3).toLatin1()).trimmed();
    bool ok = false;
    card.port = fields.at(4).toInt(&ok);
    card.fingerprint = fields.at(5).trimmed().toLower();
    if (card.hostId.isEmpty() || card.hostId.size() > 50)
        return R::failure(QStringLiteral("the card's host ID must have 1 to 50 characters"));
    if (card.hostName.size() > 100)
        return R::failure(QStringLiteral("the card's host name has more than 100 characters"));
    if (QHostAddress(card.address).protocol() != QAbstractSocket::IPv4Protocol)
        return R::failure(QStringLiteral("the card's address '%1' is not an IPv4 address").arg(card.address));
    if (!ok || card.port < 1 || card.port > 65535)
        return R::failure(QStringLiteral("the card's port '%1' is not a number from 1 to 65535").arg(fields.at(4)));
    if (!isFingerprint(card.fingerprint))
        return R::failure(QStringLiteral("the card's fingerprint '%1' is not 64 hexadecimal digits").arg(fields.at(5)));
    return card;
}

} // namespace dc
