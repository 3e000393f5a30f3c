#pragma once

#include "support/rawpeer.h"

#include "platform/tlsidentity.h"
#include "transfer/securechannel.h"
#include "transfer/streamframer.h"

#include <QSslSocket>

namespace dc::test {

// A peer with a key of its own that speaks the new protocol: TLS, then
// frames. It passes for branch A of a host "HQ", whose key it gets
// learned.
class StreamingPeer {
public:
    // Makes (or reuses) its key in `keyFolder`.
    explicit StreamingPeer(const QString &keyFolder);

    bool hasKey() const { return m_identity.valid(); }
    bool admit(quint16 port);
    void message(const QByteArray &tag, const QByteArray &body);
    void data(const QByteArray &bytes);
    // The next message the receiver sends, "" when none comes in time.
    QByteArray answer(int timeoutMs = 20000);
    // Announces and opens one item; returns its receiver id, or 0.
    qint64 open(const QString &name, qint64 size, int senderFileId);
    bool connected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

private:
    QSslSocket *m_socket;
    RawPeer m_peer;
    SecureIdentity m_identity;
    wire::StreamFramer m_frames;
};

} // namespace dc::test
