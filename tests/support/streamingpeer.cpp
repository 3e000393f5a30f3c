/*
 * Takes a client through the host's admission steps and then exchanges framed messages over the
 * same socket. The constructor makes or reuses a key pair in the given folder. admit() works only
 * when that key loaded: it runs plain-text lines, upgrades the same socket to TLS, then sends
 * fixed lines whose replies must match exactly. After admission, message() and data() send frames
 * and answer() decodes replies through m_frames. answer() skips data frames and leaves frames
 * after the returned message buffered for the next call.
 */
#include "support/streamingpeer.h"

#include "transfer/wirecodec.h"

#include <QDir>
#include <QTest>

namespace dc::test {

// m_socket is declared before m_peer, so it is already set when m_peer adopts the socket and takes
// ownership. m_socket keeps a plain pointer for the TLS calls.
StreamingPeer::StreamingPeer(const QString &keyFolder) : m_socket(new QSslSocket), m_peer(m_socket)
{
    QDir().mkpath(keyFolder);
    const TlsIdentityPaths paths{QDir(keyFolder).filePath(QStringLiteral("peer.key")),
                                 QDir(keyFolder).filePath(QStringLiteral("peer.crt"))};
    // On any failure m_identity stays invalid, so hasKey() is false and admit() refuses.
    if (!ensureTlsIdentity(paths, QStringLiteral("A")))
        return;
    if (auto identity = SecureIdentity::load(paths.key, paths.certificate))
        m_identity = *identity;
}

bool StreamingPeer::admit(quint16 port)
{
    // Each step sends a fixed line and needs the exact reply. Anything else, or silence, returns
    // false.
    if (!m_identity.valid() || !m_peer.connectTo(port) || m_peer.read() != "DCINTC0000,HQ")
        return false;
    m_peer.send("DCSTLS0001");
    if (m_peer.read() != "DCSTLSOK01")
        return false;
    m_socket->setSslConfiguration(secure::configuration(m_identity));
    // Only self-signed complaints are ignored. Any other TLS error is left standing, and the
    // encryption wait below then times out.
    QObject::connect(m_socket, &QSslSocket::sslErrors, m_socket, [this](const QList<QSslError> &errors) {
        if (secure::onlySelfSignedComplaints(errors))
            m_socket->ignoreSslErrors();
    });
    m_socket->startClientEncryption();
    if (!QTest::qWaitFor([&] { return m_socket->isEncrypted(); }, 20000))
        return false;
    m_peer.send("DCINTG0000,A;A host;127.0.0.1;7302;12345678");
    if (m_peer.read() != "DCACCPD0000,")
        return false;
    m_peer.send("DCFAST0000,1");
    return m_peer.read() == "DCFAST0000,1";
}

void StreamingPeer::message(const QByteArray &tag, const QByteArray &body)
{
    m_peer.send(wire::buildFrame(wire::Frame::Message, tag + ',' + body));
}

void StreamingPeer::data(const QByteArray &bytes)
{
    m_peer.send(wire::buildFrame(wire::Frame::Data, bytes));
}

QByteArray StreamingPeer::answer(int timeoutMs)
{
    for (;;) {
        if (auto frame = m_frames.next(); frame) {
            if (frame->type == wire::Frame::Message)
                return frame->payload.toByteArray();
            continue;
        }
        // settleMs 0 returns after the first batch, because the framer rather than a quiet gap
        // decides where a message ends.
        const QByteArray got = m_peer.read(timeoutMs, 0);
        if (got.isEmpty())
            return {};
        m_frames.append(got);
    }
}

qint64 StreamingPeer::open(const QString &name, qint64 size, int senderFileId)
{
    message("DCWTSF0000", QStringLiteral("%1;0;0;DATA;;%2;%3;2026/03/05 10:00:00;D:\\Out;.;streamed")
                              .arg(senderFileId)
                              .arg(name)
                              .arg(size)
                              .toUtf8());
    const QByteArray ready = answer();
    if (!ready.startsWith("DCRTRF0000,"))
        return 0;
    // The receiver id is the second ';'-separated field of the reply. A missing field gives an
    // empty id, which converts to 0.
    const QByteArray id = ready.split(';').value(1);
    message("DCOPST0000", id + ";token-" + QByteArray::number(senderFileId) + ";raw");
    // The acknowledgement must name the same id followed by ';'.
    if (!answer().startsWith("DCSTFR0000," + id + ";"))
        return 0;
    return id.toLongLong();
}

} // namespace dc::test
