#include "transfer/securechannel.h"

#include "db/settings.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/tlsidentity.h"

#include <QDateTime>
#include <QFile>
#include <QSslSocket>

namespace dc {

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
    const QSslCertificate cert = socket.peerCertificate();
    if (cert.isNull())
        return {};
    auto fingerprint = certificateFingerprint(cert.toDer());
    return fingerprint ? *fingerprint : QString();
}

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

KeyCheck checkPeerKey(Store &store, const Settings &settings, const QString &hostId, const QString &presented)
{
    KeyCheck check;
    auto row = store.hostKey(hostId);
    if (row && row->has_value())
        check.pinned = (*row)->KeyFingerprint;
    if (presented.isEmpty()) {
        if (!check.pinned.isEmpty())
            check.verdict = KeyVerdict::KeyedInClear;
        else
            check.verdict = settings.AllowLegacyPeers ? KeyVerdict::Legacy : KeyVerdict::LegacyRefused;
        return check;
    }
    if (check.pinned.isEmpty())
        check.verdict = settings.RequireKeyPinning ? KeyVerdict::NotPinned : KeyVerdict::Learn;
    else
        check.verdict = check.pinned == presented ? KeyVerdict::Matches : KeyVerdict::Mismatch;
    return check;
}

void recordPeer(Store &store, const QString &hostId, const KeyCheck &check, const QString &presented)
{
    if (check.verdict == KeyVerdict::Learn) {
        if (Status s = store.setHostKey(hostId, presented, QStringLiteral("learned")); s)
            WriteLog(QStringLiteral("SecureChannel: first contact with %1; its key %2 is pinned").arg(hostId, presented));
        else
            WriteLog(QStringLiteral("SecureChannel: ") + s.error());
    }
    const QString protocol = presented.isEmpty() ? QStringLiteral("legacy") : QStringLiteral("secure");
    auto row = store.hostKey(hostId);
    if (row && row->has_value() && (*row)->Protocol != protocol)
        store.setHostProtocol(hostId, protocol);
}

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
    case KeyVerdict::KeyedInClear:
        return QStringLiteral("SecureChannel: %1 has a key (%2) and is neither spoken to nor accepted in clear; the "
                              "connection ends").arg(hostId, check.pinned);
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

void recordMismatch(Store &store, const QString &hostId, const QString &presented)
{
    store.setHostKeyMismatch(hostId, QStringLiteral("%1 presented %2")
                                         .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                              presented.isEmpty() ? QStringLiteral("no key") : presented));
}

} // namespace secure

} // namespace dc
