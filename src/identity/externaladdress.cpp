/*
 * Finds this machine's public address by asking up to four providers in turn, in the order held by
 * a shared ';'-separated string of indexes 0 to 3. GetIP packs that order, a cursor, the result
 * and the callback into a GetIpCall that every asynchronous step shares. tryNext starts one
 * request, and the reply either ends the call or moves on to the next provider. Each failure
 * raises that provider's counter, and finish rebuilds the order from the counters, writes it back
 * to the shared string and calls done once.
 */
#include "identity/externaladdress.h"

#include "platform/activitylog.h"
#include "platform/ipaddress.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <limits>

namespace dc {

namespace {
const char *const kPrefixes[] = {"Err_IPIFY: ", "Err_AMAZON: ", "Err_TALVERN: ", "Err_TVN: "};
} // namespace

struct GetIpCall {
    QStringList order;
    int next = 0;
    GetIpResult result;
    std::function<void(const GetIpResult &)> done;
};

Result<QString> extractProviderAddress(int index, const QString &response)
{
    if (index == 0)
        return response;
    if (index == 1)
        return response.left(std::max<qsizetype>(0, response.size() - 1));
    const qsizetype p = response.indexOf(QLatin1String("<body>"));
    const qsizetype q = response.indexOf(QLatin1String("</body>"));
    if (p < 0 || q < 0 || q - p - 6 < 0)
        return Result<QString>::failure(QStringLiteral("Invalid procedure call or argument"), 5);
    return response.mid(p + 6, q - p - 6);
}

// This is not a full sort. Each provider counted below the running maximum goes to the front; any
// other goes to the back and raises the maximum, so ties go back. For failures {3,1,5,2} the order
// grows ";0", ";1;0", ";1;0;2", ";3;1;0;2" and is returned as "3;1;0;2".
QString recomputeOrder(const std::array<qint16, 4> &failures)
{
    QString order = QStringLiteral(";0");
    qint16 m = failures[0];
    for (int j = 1; j < 4; ++j) {
        if (failures[j] < m) {
            order.prepend(QStringLiteral(";%1").arg(j));
        } else {
            order.append(QStringLiteral(";%1").arg(j));
            m = failures[j];
        }
    }
    return order.mid(1);
}

ExternalAddress::ExternalAddress(QString &order, QStringList endpoints, QObject *parent)
    : QObject(parent), m_order(order), m_endpoints(std::move(endpoints)), m_network(new QNetworkAccessManager(this))
{
    // Padding keeps indexes 0 to 3 valid; a padded entry is empty and so counts as switched off.
    while (m_endpoints.size() < 4)
        m_endpoints << QString();
}

ExternalAddress::~ExternalAddress() = default;

QString ExternalAddress::nextRandom()
{
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    return QString::number(uniform(m_random), 'g', 7);
}

void ExternalAddress::GetIP(std::function<void(const GetIpResult &)> done)
{
    // Shared ownership keeps the call's state alive after GetIP returns, while each reply handler
    // holds a copy.
    auto call = std::make_shared<GetIpCall>();
    call->order = m_order.split(QLatin1Char(';'));
    call->done = std::move(done);
    tryNext(call);
}

void ExternalAddress::tryNext(std::shared_ptr<GetIpCall> call)
{
    while (call->next < call->order.size()) {
        const QString entry = call->order.at(call->next++);
        if (entry.size() != 1 || entry.at(0) < QLatin1Char('0') || entry.at(0) > QLatin1Char('3'))
            continue; // entries other than 0..3 are skipped
        const int index = entry.at(0).unicode() - u'0';
        auto fail = [this, index](const QString &description, bool log) {
            // The counters saturate instead of overflowing.
            if (m_failures[index] < std::numeric_limits<qint16>::max())
                ++m_failures[index];
            if (log)
                WriteLog(QLatin1String(kPrefixes[index]) + description, true);
        };
        QString base = m_endpoints.value(index).trimmed();
        if (base.isEmpty()) {
            fail(QString(), false); // switched off: no request, no line
            continue;
        }
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        // The random "?Ver=" value gives each request a different URL; providers 2 and 3 are asked
        // for ip.php under their base.
        const QString url = base + (index >= 2 ? QStringLiteral("ip.php") : QString()) + QStringLiteral("?Ver=")
            + nextRandom();
        // The URL is stored before the answer, so the result names the last provider tried even
        // when every one fails.
        call->result.url = url;
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(m_timeoutMs);
        QNetworkReply *reply = m_network->get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply, call, index, fail] {
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError) {
                fail(reply->errorString(), true);
                tryNext(call);
                return;
            }
            const QString text = QString::fromLatin1(reply->readAll());
            auto address = extractProviderAddress(index, text);
            if (!address) {
                fail(address.error(), true);
                tryNext(call);
                return;
            }
            if (!IsValidIP(*address)) {
                fail(QString(), true);
                tryNext(call);
                return;
            }
            call->result.address = *address;
            finish(call);
        });
        // Only one request runs at a time; its reply handler resumes the loop with the next entry.
        return;
    }
    // This is reached once no entry is left, and done then gets an empty address.
    finish(call);
}

void ExternalAddress::finish(std::shared_ptr<GetIpCall> call)
{
    const QString order = recomputeOrder(m_failures);
    if (order != m_order) {
        m_order = order;
        WriteLog(QStringLiteral("GetIP: Change External IP Fetch Order : ") + order, true);
    }
    auto done = std::move(call->done);
    if (done)
        done(call->result);
}

} // namespace dc
