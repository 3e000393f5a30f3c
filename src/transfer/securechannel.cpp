/*
 * Loads this host's TLS key and certificate, builds the TLS settings used for connections, and
 * decides whether a peer's presented key is believed by comparing it with the key pinned in the
 * store. The verdict that checkPeerKey returns is what recordPeer, describeRefusal and
 * KeyCheck::accepted act on, and it is built from a fingerprint taken with peerFingerprint. The
 * store's host rows carry both the pinned key and a protocol mark ("secure" or "legacy", with a
 * time). recordPeer and markLegacy write that mark, and legacyMarkHolds reads it.
 */
#include "transfer/securechannel.h"

#include "db/settings.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/tlsidentity.h"

#include <QDateTime>
#include <QFile>
#include <QSslSocket>

namespace dc {

// Fails if either file cannot be opened, if the key or certificate parses to null, or if no
// fingerprint can be taken. The key is read only as a PEM elliptic-curve private key, so a key of
// any other kind ends up null and the load fails.
Result<SecureIdentity> SecureIdentity::load(const QString &keyPath, const QString &certificatePath)
{
    using R = Result<SecureIdentity>;
    QFile keyFile(keyPath);
    QFile certFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return R::failure(QStringLiteral("SecureIdentity: cannot read %1 and %2").arg(keyPath, certificatePath));
    SecureIdentity identity;
    identity.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    const QByteArray pem = certFile.readAll();
    identity.certificate = QSslCertificate(pem, QSsl::Pem);
    auto fingerprint = certificateFingerprint(pem);
    if (!identity.valid() || !fingerprint)
        return R::failure(QStringLiteral("SecureIdentity: %1 or %2 is not a usable key and certificate")
                              .arg(keyPath, certificatePath));
    identity.fingerprint = *fingerprint;
    return identity;
}

namespace secure {

QSslConfiguration configuration(const SecureIdentity &identity)
{
    // Starting from the default configuration keeps its other settings. The TLS 1.3 floor means a
    // peer limited to older versions fails the handshake.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3OrLater);
    config.setLocalCertificate(identity.certificate);
    config.setPrivateKey(identity.key);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // No authority vouches for a host: its key is checked against the pin.
    config.setCaCertificates({});
    return config;
}

QString peerFingerprint(const QSslSocket &socket)
{
    // An empty result is what checkPeerKey takes to mean the peer spoke in clear.
    const QSslCertificate cert = socket.peerCertificate();
    if (cert.isNull())
        return {};
    auto fingerprint = certificateFingerprint(cert.toDer());
    return fingerprint ? *fingerprint : QString();
}

// An empty list also returns true. The accepted errors are the ones a certificate with no
// authority behind it and no matching host name raises. Any other error, such as expiry, returns
// false.
bool onlySelfSignedComplaints(const QList<QSslError> &errors)
{
    for (const QSslError &e : errors) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::HostNameMismatch:
            break;
        default:
            return false;
        }
    }
    return true;
}

// Checks run in this order: clear contact, pinned key, RequireKeyPinning, key owned by another
// host, learn. For example, a host with pin X that presents Y gets Mismatch even when
// RequireKeyPinning is on. A host with no row that presents X, with no other host holding X and
// pinning not required, gets Learn.
KeyCheck checkPeerKey(Store &store, const Settings &settings, const QString &hostId, const QString &presented)
{
    KeyCheck check;
    auto row = store.hostKey(hostId);
    bool spokeSecurely = false;
    // A failed lookup is treated like having no row: nothing is pinned and the host is not taken
    // to have spoken securely.
    if (row && row->has_value()) {
        check.pinned = (*row)->KeyFingerprint;
        spokeSecurely = (*row)->Protocol == QLatin1String("secure");
    }
    if (presented.isEmpty()) {
        // A host whose key is on record, or that was ever seen over TLS, is
        // never believed in clear: a stranger could claim it.
        if (!check.pinned.isEmpty() || spokeSecurely)
            check.verdict = KeyVerdict::KeyedInClear;
        else
            check.verdict = settings.AllowLegacyPeers ? KeyVerdict::Legacy : KeyVerdict::LegacyRefused;
        return check;
    }
    // The pin is checked before RequireKeyPinning, so hosts already pinned are not affected by
    // that setting.
    if (!check.pinned.isEmpty()) {
        check.verdict = check.pinned == presented ? KeyVerdict::Matches : KeyVerdict::Mismatch;
        return check;
    }
    if (settings.RequireKeyPinning) {
        check.verdict = KeyVerdict::NotPinned;
        return check;
    }
    // One key is one host: a host that proved another host's key is that
    // host, not a new one to learn.
    auto other = store.hostWithKey(presented, hostId);
    // A failed lookup here counts as no other host having the key.
    if (other && !other->isEmpty()) {
        check.verdict = KeyVerdict::KeyOfAnother;
        check.otherHost = *other;
        return check;
    }
    check.verdict = KeyVerdict::Learn;
    return check;
}

void recordPeer(Store &store, const QString &hostId, const KeyCheck &check, const QString &presented,
                const QString &address)
{
    // A clear contact returns before anything is written, so no legacy mark is ever set from a
    // peer's own claim.
    if (presented.isEmpty())
        return;
    if (check.verdict == KeyVerdict::Learn) {
        if (Status s = store.setHostKey(hostId, presented, QStringLiteral("learned")); s)
            WriteLog(QStringLiteral("SecureChannel: first contact with %1 from %2: its key %3 is learned, not "
                                    "confirmed; compare it with what 'datacourier identity' shows on that host, then "
                                    "'datacourier host confirm %1' (or 'datacourier host forget-key %1' if it is not "
                                    "that host)")
                         .arg(hostId, address, presented));
        else
            logUnlessLocked(QStringLiteral("SecureChannel: "), s.error(), s.code());
    }
    // The row is read again so that a pin set just above is seen. The protocol is written only
    // when it is not already "secure" or when a legacy time is still set, so repeat secure
    // contacts write nothing.
    auto row = store.hostKey(hostId);
    if (row && row->has_value() && ((*row)->Protocol != QLatin1String("secure") || (*row)->LegacySince.isValid()))
        if (Status s = store.setHostProtocol(hostId, QStringLiteral("secure")); !s)
            logUnlessLocked(QStringLiteral("SecureChannel: "), s.error(), s.code());
}

// Accepted verdicts give an empty string, so a non-empty result is always a refusal text.
QString describeRefusal(const QString &hostId, const KeyCheck &check, const QString &presented)
{
    switch (check.verdict) {
    case KeyVerdict::Mismatch:
        return QStringLiteral("SecureChannel: %1 presented the key %2, not its pinned key %3; refused (if the host "
                              "was set up again, pin its new key with 'datacourier host trust %1 FINGERPRINT')")
            .arg(hostId, presented, check.pinned);
    case KeyVerdict::NotPinned:
        return QStringLiteral("SecureChannel: %1 presented the key %2, but no key is pinned for it and "
                              "RequireKeyPinning is on; refused").arg(hostId, presented);
    case KeyVerdict::KeyOfAnother:
        return QStringLiteral("SecureChannel: a peer claiming %1 presented the key %2, which is the key of %3; "
                              "refused").arg(hostId, presented, check.otherHost);
    case KeyVerdict::KeyedInClear:
        return QStringLiteral("SecureChannel: %1 has a key (%2) or spoke the secure protocol before, and is neither "
                              "spoken to nor accepted in clear; the connection ends")
            .arg(hostId, check.pinned.isEmpty() ? QStringLiteral("none on record") : check.pinned);
    case KeyVerdict::LegacyRefused:
        return QStringLiteral("SecureChannel: %1 speaks only the old protocol and AllowLegacyPeers is off; refused")
            .arg(hostId);
    case KeyVerdict::Matches:
    case KeyVerdict::Learn:
    case KeyVerdict::Legacy:
        break;
    }
    return {};
}

void recordMismatch(Store &store, const QString &hostId, const QString &presented, const QString &address,
                    const QDateTime &now)
{
    // The address is cut to 60 characters, "?" stands in for an empty address, and "no key" is
    // recorded when the peer presented none.
    store.setHostKeyMismatch(hostId, QStringLiteral("%1 from %2 presented %3")
                                         .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                              address.isEmpty() ? QStringLiteral("?") : address.left(60),
                                              presented.isEmpty() ? QStringLiteral("no key") : presented));
}

// With a 24-hour mark, a mark set 3600 s ago holds and one set 86400 s ago does not. A mark dated
// in the future gives a negative secsTo, does not hold, and the offer is made again.
bool legacyMarkHolds(const QString &protocol, const QDateTime &since, const QDateTime &now)
{
    // A mark without a time comes from an older version, which also marked
    // hosts on a stranger's word: it is tried again.
    return protocol == QLatin1String("legacy") && since.isValid() && since.secsTo(now) >= 0
        && since.secsTo(now) < kLegacyMarkSeconds;
}

// Only a host that has a row, has no pinned key and is not marked "secure" is marked legacy.
void markLegacy(Store &store, const QString &hostId, const QDateTime &now)
{
    auto row = store.hostKey(hostId);
    if (!row || !row->has_value())
        return;
    if (!(*row)->KeyFingerprint.isEmpty() || (*row)->Protocol == QLatin1String("secure"))
        return;
    if (Status s = store.setHostProtocol(hostId, QStringLiteral("legacy"), now); !s)
        logUnlessLocked(QStringLiteral("SecureChannel: "), s.error(), s.code());
}

} // namespace secure

} // namespace dc
