#pragma once

#include <QHostAddress>
#include <QString>

namespace dc::test {

// A host that does not answer, standing for a store whose router drops
// packets or whose program hangs. Holds its socket for its lifetime.
//  - DropsConnections: a listening socket whose accept queue is full and
//    never taken from (a backlog of 0 and one connection of its own in
//    it), so the kernel drops every further SYN: a connect neither
//    completes nor fails until the caller gives up.
//  - NeverGreets: a listening socket that is never accepted from: a
//    connect completes, and nothing ever arrives.
// Linux behaviour (a full accept queue drops SYNs unless
// net.ipv4.tcp_abort_on_overflow is set).
class SilentListener {
public:
    enum class Mode { DropsConnections, NeverGreets };

    explicit SilentListener(const QHostAddress &address = QHostAddress::LocalHost,
                            Mode mode = Mode::DropsConnections);
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }

private:
    QHostAddress m_address;
    quint16 m_port = 0;
    int m_listener = -1;
    int m_filler = -1;
    QString m_error;
};

} // namespace dc::test
