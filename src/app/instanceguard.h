#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLocalServer;

namespace dc {

// One running copy per home and port. The running copy listens on a local
// socket named after both; a second start that finds the port taken asks
// it, through that socket, to bring its window to the front, and the
// command line hands it the work that must not run beside it (sending,
// removing items), so each home has one writer.
class InstanceGuard : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int exitCode = 0;
        QString out;
        QString err;
    };
    using Answer = std::function<void(const Reply &)>;
    using RequestHandler = std::function<void(const QStringList &request, Answer answer)>;

    explicit InstanceGuard(QObject *parent = nullptr);
    ~InstanceGuard() override;

    // Where a copy of this home and port listens: a socket in the home
    // itself (owner-only, and reachable from a service whose /tmp is its
    // own), or, when that path is too long for a socket or the home cannot
    // hold one, a name in the temporary folder. Clients try them in order.
    static QStringList serverNames(const QString &homeRoot, int port);

    // Starts answering later starts. A socket left behind by a copy that
    // died is replaced.
    bool listen(const QString &homeRoot, int port, QString *error = nullptr);

    // Called by a start that is about to give up: tells the running copy
    // to show itself (unless silent). True when a running copy answered.
    static bool ActivatePreviousInstance(const QString &homeRoot, int port, bool silent, int timeoutMs = 2000);

    // The running copy does the work of a command-line request and answers.
    void setRequestHandler(RequestHandler handler) { m_handler = std::move(handler); }
    // Hands a request to the running copy; nothing when none answers.
    static std::optional<Reply> askRunningCopy(const QString &homeRoot, int port, const QStringList &request,
                                               int timeoutMs);

Q_SIGNALS:
    // A later start asked for the window.
    void activationRequested();

private:
    void onNewConnection();
    QLocalServer *m_server;
    RequestHandler m_handler;
};

} // namespace dc
