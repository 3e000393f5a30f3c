#include "app/instanceguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace dc {

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kHello = "hello\n";
const QByteArray kAnswer = "ok\n";

} // namespace

InstanceGuard::InstanceGuard(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &InstanceGuard::onNewConnection);
}

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::serverName(const QString &homeRoot, int port)
{
    // A digest keeps the name short enough for a socket path whatever the
    // home's path is.
    const QByteArray key = QDir(homeRoot).canonicalPath().toUtf8() + '|' + QByteArray::number(port);
    return QStringLiteral("DataCourier-")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
}

bool InstanceGuard::listen(const QString &homeRoot, int port, QString *error)
{
    const QString name = serverName(homeRoot, port);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(name))
        return true;
    // The port lock already told us no live copy holds this port, so a
    // socket of that name is a leftover.
    QLocalServer::removeServer(name);
    if (m_server->listen(name))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
}

void InstanceGuard::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine(64);
                if (line == kActivate)
                    Q_EMIT activationRequested();
                socket->write(kAnswer);
                socket->flush();
            }
            // Anything else a local client sends is not ours to keep.
            if (socket->bytesAvailable() > 64)
                socket->abort();
        });
    }
}

bool InstanceGuard::ActivatePreviousInstance(const QString &homeRoot, int port, bool silent, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName(homeRoot, port));
    if (!socket.waitForConnected(timeoutMs))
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
