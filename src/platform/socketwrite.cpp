/*
 * Sends bytes on a connected plain TCP socket with ::send() while Qt has nothing queued, then
 * passes whatever is left to Qt's write() and flush(), so the bytes keep their order.
 */
#include "platform/socketwrite.h"

#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace dc {

void writeNow(QTcpSocket &socket, const QByteArray &bytes)
{
    qsizetype written = 0;
#ifdef Q_OS_UNIX
    const qintptr fd = socket.socketDescriptor();
    // Qt's buffer must be empty, or these bytes would overtake earlier ones still waiting there.
    if (fd >= 0 && socket.bytesToWrite() == 0 && socket.state() == QAbstractSocket::ConnectedState
        && !socket.inherits("QSslSocket")) {
        while (written < bytes.size()) {
            // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
            const ssize_t n = ::send(int(fd), bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
            if (n > 0) {
                written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break; // would block, or an error Qt will meet and report
        }
    }
#endif
    if (written < bytes.size()) {
        socket.write(bytes.constData() + written, bytes.size() - written);
        socket.flush();
    }
}

} // namespace dc
