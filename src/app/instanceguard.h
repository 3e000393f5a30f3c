#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace dc {

// One running copy per home and port. The running copy listens on a local
// socket named after both; a second start that finds the port taken asks
// it, through that socket, to bring its window to the front.
class InstanceGuard : public QObject {
    Q_OBJECT
public:
    explicit InstanceGuard(QObject *parent = nullptr);
    ~InstanceGuard() override;

    static QString serverName(const QString &homeRoot, int port);

    // Starts answering later starts. A socket left behind by a copy that
    // died is replaced.
    bool listen(const QString &homeRoot, int port, QString *error = nullptr);

    // Called by a start that is about to give up: tells the running copy
    // to show itself (unless silent). True when a running copy answered.
    static bool ActivatePreviousInstance(const QString &homeRoot, int port, bool silent, int timeoutMs = 2000);

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    void onNewConnection();
    QLocalServer *m_server;
};

} // namespace dc
