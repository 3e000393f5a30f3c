#pragma once

#include "platform/result.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <random>

class QNetworkAccessManager;

namespace dc {

// The four providers that echo the caller's public address.
inline const QStringList kExtIPSiteNames{QStringLiteral("IPify"), QStringLiteral("AmazonAWS"),
                                         QStringLiteral("TalvernSite"), QStringLiteral("TvnSite")};

// Takes the address out of a provider's answer: index 0 the whole text,
// index 1 the text without its last character, 2 and 3 the text between
// the first "<body>" and the first "</body>". Fails when a page has no
// body; the address is not checked here.
Result<QString> extractProviderAddress(int index, const QString &response);

// The order after a call: providers that failed less often than the running
// maximum go to the front, the others to the back.
QString recomputeOrder(const std::array<qint16, 4> &failures);

struct GetIpResult {
    QString address;     // empty when every provider tried failed
    QString errorDetail; // set with "Internet Connection Problem!"
    QString url;         // the last URL asked
};

// GetIP: asks the providers in the order of ExtIPSitePriorities until one
// answers with a valid address, counts failures, recomputes the order. All
// requests are asynchronous; the event loop keeps running.
class ExternalAddress : public QObject {
    Q_OBJECT
public:
    // order: the in-memory ExtIPSitePriorities, which a call may rewrite.
    // endpoints: the four base addresses; an empty one fails at once.
    ExternalAddress(QString &order, QStringList endpoints, QObject *parent = nullptr);
    ~ExternalAddress() override;

    void GetIP(std::function<void(const GetIpResult &)> done);

    const std::array<qint16, 4> &failures() const { return m_failures; }
    const QString &order() const { return m_order; }
    // Per-request time-out; the defaults add up the four of the old client
    // (100 ms resolve, 100 ms connect, 500 ms send, 500 ms receive).
    void setRequestTimeoutMs(int ms) { m_timeoutMs = ms; }

private:
    void tryNext(std::shared_ptr<struct GetIpCall> call);
    void finish(std::shared_ptr<struct GetIpCall> call);
    QString nextRandom();

    QString &m_order;
    QStringList m_endpoints;
    std::array<qint16, 4> m_failures{0, 0, 0, 0};
    QNetworkAccessManager *m_network;
    std::minstd_rand m_random; // not seeded per run, as before
    int m_timeoutMs = 1200;
};

} // namespace dc
