#pragma once

#include <QByteArray>

class QTcpSocket;

namespace dc {

// Writes bytes that the peer waits for at once, straight to the socket
// when nothing is queued before them. Going through Qt's write buffer and
// flush() switches the socket's write notifier on and off for every
// message, and each switch wakes the event loop: four system calls more per
// message of a lock-step exchange. What the kernel does not take at once
// (a full send buffer) and any error go through Qt as usual, so the order
// of bytes and the reporting of errors do not change. Encrypted sockets
// always go through Qt.
void writeNow(QTcpSocket &socket, const QByteArray &bytes);

} // namespace dc
