/*
 * Wraps each accepted connection in a QSslSocket, still in clear, and queues it like any plain TCP
 * socket.
 */
#include "transfer/securetcpserver.h"

#include <QSslSocket>

namespace dc {

void SecureTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    // If the socket cannot take the descriptor, it is deleted and the connection is never queued.
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}

} // namespace dc
