#include "support/freeport.h"

#include <QTcpServer>

namespace dc::test {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace dc::test
