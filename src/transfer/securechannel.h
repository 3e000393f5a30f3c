#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QString>

class QDateTime;
class QSslSocket;

namespace dc {

class Store;
struct Settings;

// This host's own key and certificate for the secure protocol.
struct SecureIdentity {
    QSslCertificate certificate;
    QSslKey key;
    QString fingerprint;

    bool valid() const { return !certificate.isNull() && !key.isNull(); }
    static Result<SecureIdentity> load(const QString &keyPath, const QString &certificatePath);
};

namespace secure {

// After the greeting a new sender offers the secure protocol with these ten
// bytes. They are no message (no comma), so a receiver that does not know
// them takes them for item data with no item open and says nothing; a new
// receiver answers with the acceptance and both switch the connection to
// TLS, where the introduction follows.
inline const QByteArray kOffer = QByteArrayLiteral("DCSTLS0001");
inline const QByteArray kAccept = QByteArrayLiteral("DCSTLSOK01");

// TLS 1.3, this host's certificate and key, and the peer's certificate
// required: both sides prove their key. No certificate authority is
// involved; the peer's key is checked against the one pinned for it.
QSslConfiguration configuration(const SecureIdentity &identity);

// The pinned form of the certificate the peer presented; empty when none.
QString peerFingerprint(const QSslSocket &socket);

// Whether the handshake's complaints are only those a self-signed
// certificate that is checked by its pinned key brings anyway.
bool onlySelfSignedComplaints(const QList<QSslError> &errors);

// What this host knows of a peer's key, and what to do with a peer that
// presents `presented` (empty: it speaks in clear).
enum class KeyVerdict {
    Matches,       // secure, the pinned key
    Learn,         // secure, first contact: pin what it presented
    Mismatch,      // secure, another key than the pinned one
    NotPinned,     // secure, no key pinned and pinning by hand is required
    KeyOfAnother,  // secure, no key pinned, but the key is another host's
    KeyedInClear,  // clear, but the host has a key or spoke securely before: never spoken to in clear
    LegacyRefused, // clear, and legacy peers are not served
    Legacy,        // clear, allowed
};
struct KeyCheck {
    KeyVerdict verdict = KeyVerdict::Legacy;
    QString pinned;
    QString otherHost; // KeyOfAnother: whose key it is
    bool accepted() const
    {
        return verdict == KeyVerdict::Matches || verdict == KeyVerdict::Learn || verdict == KeyVerdict::Legacy;
    }
};
KeyCheck checkPeerKey(Store &store, const Settings &settings, const QString &hostId, const QString &presented);

// After an accepted contact over TLS: pins a learned key (with a log line
// naming it and the address it came from, unconfirmed until an
// administrator confirms it) and records that the peer speaks securely.
// A contact in clear records nothing: whether a host is legacy is learned
// only by this host's own connection to it (markLegacy).
void recordPeer(Store &store, const QString &hostId, const KeyCheck &check, const QString &presented,
                const QString &address);
// After a refused one: the log line, and the refused key kept for `status`
// and `host list` with when and where it came from.
QString describeRefusal(const QString &hostId, const KeyCheck &check, const QString &presented);
void recordMismatch(Store &store, const QString &hostId, const QString &presented, const QString &address,
                    const QDateTime &now);

// How long a host found not to answer the offer is spoken to in clear
// before it is offered the secure protocol again (it may have been
// upgraded meanwhile).
inline constexpr qint64 kLegacyMarkSeconds = 24 * 3600;
// Whether this host's own connections should skip the offer for now.
bool legacyMarkHolds(const QString &protocol, const QDateTime &since, const QDateTime &now);
// This host connected to `hostId` at its registered address and the offer
// went unanswered. A host that once spoke securely is never marked.
void markLegacy(Store &store, const QString &hostId, const QDateTime &now);

} // namespace secure

} // namespace dc
