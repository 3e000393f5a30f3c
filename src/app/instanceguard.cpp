#include "app/instanceguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace dc {

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kHello = "hello\n";
const QByteArray kAnswer = "ok\n";
const QByteArray kRequest = "request";
const QByteArray kReply = "reply";
constexpr qint64 kMaxLine = 64 * 1024;
// A reply comes from the running copy of this home, and may list a line for
// each of hundreds of transfers under way: it is read whole, not cut at a
// request's limit.
constexpr qint64 kMaxReply = 16 * 1024 * 1024;

// Words of a request or reply: tab-separated, each percent-encoded.
QByteArray encodeLine(const QByteArray &head, const QStringList &words)
{
    QByteArray line = head;
    for (const QString &w : words)
        line += '\t' + w.toUtf8().toPercentEncoding();
    return line + '\n';
}

QStringList decodeLine(const QByteArray &line)
{
    QStringList words;
    // Only the line's end goes: an empty last word is still a word.
    const QList<QByteArray> parts = (line.endsWith('\n') ? line.chopped(1) : line).split('\t');
    for (qsizetype i = 1; i < parts.size(); ++i)
        words << QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(i)));
    return words;
}

} // namespace

InstanceGuard::InstanceGuard(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &InstanceGuard::onNewConnection);
}

InstanceGuard::~InstanceGuard() = default;

namespace {

// A socket's path must fit sockaddr_un (108 bytes with its NUL).
constexpr qsizetype kMaxSocketPath = 100;

// Connects to the first of `names` that answers within `timeoutMs` each.
bool connectToCopy(QLocalSocket &socket, const QStringList &names, int timeoutMs)
{
    for (const QString &name : names) {
        socket.connectToServer(name);
        if (socket.waitForConnected(timeoutMs))
            return true;
        socket.abort();
    }
    return false;
}

} // namespace

QStringList InstanceGuard::serverNames(const QString &homeRoot, int port)
{
    const QString home = QDir(homeRoot).canonicalPath();
    QStringList names;
    const QString inHome = QDir(home).filePath(QStringLiteral(".datacourier-%1.socket").arg(port));
    if (!home.isEmpty() && inHome.toUtf8().size() <= kMaxSocketPath)
        names << inHome;
    // A digest keeps the name short enough for a socket path whatever the
    // home's path is.
    const QByteArray key = home.toUtf8() + '|' + QByteArray::number(port);
    names << QStringLiteral("DataCourier-")
            + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    return names;
}

bool InstanceGuard::listen(const QString &homeRoot, int port, QString *error)
{
    for (const QString &name : serverNames(homeRoot, port)) {
        // In the home, which only its owner may enter, the socket needs no
        // rights of its own (Qt would make them in a passing folder beside
        // it); in the shared temporary folder it is its owner's only.
        m_server->setSocketOptions(QDir::isAbsolutePath(name) ? QLocalServer::NoOptions
                                                              : QLocalServer::UserAccessOption);
        if (m_server->listen(name))
            return true;
        // The port lock already told us no live copy holds this port, so a
        // socket of that name is a leftover.
        QLocalServer::removeServer(name);
        if (m_server->listen(name))
            return true;
        if (error)
            *error = m_server->errorString();
    }
    return false;
}

void InstanceGuard::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxLine);
                if (line.startsWith(kRequest + '\t') && m_handler) {
                    QPointer<QLocalSocket> client(socket);
                    m_handler(decodeLine(line), [client](const Reply &reply) {
                        if (!client)
                            return;
                        client->write(encodeLine(kReply, {QString::number(reply.exitCode), reply.out, reply.err}));
                        client->flush();
                    });
                    continue;
                }
                if (line == kActivate)
                    Q_EMIT activationRequested();
                socket->write(kAnswer);
                socket->flush();
            }
            // Anything else a local client sends is not ours to keep.
            if (socket->bytesAvailable() > kMaxLine)
                socket->abort();
        });
    }
}

std::optional<InstanceGuard::Reply> InstanceGuard::askRunningCopy(const QString &homeRoot, int port,
                                                                  const QStringList &request, int timeoutMs)
{
    QLocalSocket socket;
    if (!connectToCopy(socket, serverNames(homeRoot, port), 2000))
        return std::nullopt;
    socket.write(encodeLine(kRequest, request));
    if (!socket.waitForBytesWritten(2000))
        return std::nullopt;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return std::nullopt;
    }
    const QByteArray line = socket.readLine(kMaxReply);
    const QStringList words = decodeLine(line);
    if (!line.startsWith(kReply + '\t') || words.size() != 3)
        return std::nullopt;
    return Reply{words.at(0).toInt(), words.at(1), words.at(2)};
}

bool InstanceGuard::ActivatePreviousInstance(const QString &homeRoot, int port, bool silent, int timeoutMs)
{
    QLocalSocket socket;
    if (!connectToCopy(socket, serverNames(homeRoot, port), timeoutMs))
        return false;
    socket.write(silent ? kHello : kActivate);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(64) == kAnswer;
}

} // namespace dc
