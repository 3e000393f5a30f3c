/*
 * Tests the external-address lookup: the dotted-quad validator, the per-provider reply parsers,
 * the provider reordering by failure counts, the asynchronous GetIP walk against a local HTTP
 * server, and AddressCheck storing a changed address. The GetIpTest fixture installs an
 * ActivityLog in a temporary home before each test and removes it afterwards, so failures and
 * changes land in a daily file that the tests read back. Providers are given as four base URLs
 * plus an order string, which ExternalAddress reads and may rewrite. GetIP reports through a
 * callback, so the fixture runs the event loop until that callback fires.
 */
#include "identity/addresscheck.h"
#include "identity/externaladdress.h"
#include "db/settings.h"
#include "platform/activitylog.h"
#include "platform/ipaddress.h"
#include "support/fakeclock.h"
#include "support/httpserver.h"
#include "support/temphome.h"
#include "support/testdatabase.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

// Only four decimal parts from 0 to 255 count as valid, and leading zeros are accepted. Any
// surrounding whitespace, a line end, a sign, an empty part or an overlong number makes the text
// invalid.
TEST(IsValidIP, Table)
{
    struct Case {
        const char *text;
        bool valid;
    };
    const Case cases[] = {
        {"1.2.3.4", true},      {"001.002.003.004", true}, {"255.255.255.255", true}, {"0.0.0.0", true},
        {"256.1.1.1", false},   {"1.2.3", false},          {"1.2.3.4.5", false},      {"a.b.c.d", false},
        {" 1.2.3.4", false},    {"1.2.3.4 ", false},       {"1.2.3.4\n", false},      {"1.2.3.4\r\n", false},
        {"", false},            {"   ", false},            {"1..3.4", false},         {"1.2.3.-4", false},
        {"+1.2.3.4", false},    {"1.2.3.9999999999999999999", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidIP(QString::fromLatin1(c.text)), c.valid) << '"' << c.text << '"';
}

TEST(ExternalAddress, ProviderFormats)
{
    // Format 0 hands the body back unchanged, line end included, and only IsValidIP rejects it
    // afterwards.
    EXPECT_EQ(*extractProviderAddress(0, QStringLiteral("1.2.3.4\n")), QStringLiteral("1.2.3.4\n")); // invalid later
    EXPECT_EQ(*extractProviderAddress(1, QStringLiteral("1.2.3.4\n")), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(*extractProviderAddress(2, QStringLiteral("<html><body>5.6.7.8</body></html>")), QStringLiteral("5.6.7.8"));
    // A format that finds no body element fails, and so does format 2 when the closing tag is
    // missing.
    EXPECT_FALSE(extractProviderAddress(3, QStringLiteral("<html>5.6.7.8</html>")).ok());
    EXPECT_FALSE(extractProviderAddress(2, QStringLiteral("<body>5.6.7.8")).ok());
}

// When every count is zero the result is the default "0;1;2;3". The other rows fix the exact order
// strings that recomputeOrder must produce from each set of counts.
TEST(ExternalAddress, OrderFromTheFailureCounters)
{
    struct Case {
        std::array<qint16, 4> failures;
        const char *order;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, "0;1;2;3"}, {{1, 0, 0, 0}, "3;2;1;0"}, {{3, 0, 5, 1}, "3;1;0;2"}, {{0, 2, 2, 1}, "3;0;1;2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recomputeOrder(c.failures), QLatin1String(c.order));
}

namespace {

class GetIpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log uses the fake clock, so logText can work out the daily file name.
        log = std::make_unique<ActivityLog>(home.tempPath(), clock);
        installActivityLog(log.get());
    }
    void TearDown() override { installActivityLog(nullptr); }

    // GetIP answers asynchronously. qWaitFor runs the event loop for up to ten seconds; if the
    // callback never fires, the expectation fails and a default GetIpResult is returned.
    GetIpResult call(ExternalAddress &external)
    {
        GetIpResult result;
        bool done = false;
        external.GetIP([&](const GetIpResult &r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        return result;
    }
    // Only the file-name part of dailyFileName is kept and is read under temp/ in the temporary
    // home.
    QByteArray logText() const { return home.readFile(QStringLiteral("temp/") + QFileInfo(log->dailyFileName(clock.now().date())).fileName()); }

    TempHome home{TempHome::Contents::Empty};
    FakeClock clock;
    std::unique_ptr<ActivityLog> log;
    // Each route maps a request path to a status, a body and a flag; the flag is set for the route
    // that never answers.
    TestHttpServer server;
};

} // namespace

// Each order names one provider, so only that provider's URL is fetched. The bases come with and
// without a trailing slash, and the routes show the request path each provider ends up at.
TEST_F(GetIpTest, EachProviderReadsItsOwnFormat)
{
    server.route("/p0/", {200, "1.2.3.4", false});
    server.route("/p1/", {200, "5.6.7.8\n", false});
    server.route("/p2/ip.php", {200, "<html><body>9.9.9.9</body></html>", false});
    server.route("/p3/ip.php", {200, "<html><body>10.0.0.1</body></html>", false});
    const QString base = server.baseUrl();
    const struct {
        const char *order;
        const char *address;
    } cases[] = {{"0", "1.2.3.4"}, {"1", "5.6.7.8"}, {"2", "9.9.9.9"}, {"3", "10.0.0.1"}};
    for (const auto &c : cases) {
        QString order = QLatin1String(c.order);
        ExternalAddress external(order, {base + QStringLiteral("p0/"), base + QStringLiteral("p1"),
                                         base + QStringLiteral("p2/"), base + QStringLiteral("p3")});
        const GetIpResult r = call(external);
        EXPECT_EQ(r.address, QLatin1String(c.address)) << c.order;
        // Every request URL carries a "Ver=0." query part, which is checked on the URL reported
        // back.
        EXPECT_TRUE(r.url.contains(QStringLiteral("?Ver=0."))) << r.url.toStdString();
    }
}

// With order 0;1;2;3 the walk goes through all four providers. Provider 0 keeps the line end and
// is invalid, provider 1 gets a 500, provider 2 finds no body element, and provider 3 answers.
// That gives counts {1,1,1,0}, which are recomputed to 3;0;1;2 and written back into order.
TEST_F(GetIpTest, FailuresAreCountedLoggedAndReorderTheProviders)
{
    server.route("/bad/", {200, "1.2.3.4\n", false});                // IPify with a line end: invalid
    server.route("/nobody/ip.php", {200, "<html>5.6.7.8</html>", false});
    server.route("/error/", {500, "oops", false});
    server.route("/good/ip.php", {200, "<body>8.8.4.4</body>", false});
    const QString base = server.baseUrl();
    QString order = QStringLiteral("0;1;2;3");
    ExternalAddress external(order, {base + QStringLiteral("bad/"), base + QStringLiteral("error/"),
                                     base + QStringLiteral("nobody/"), base + QStringLiteral("good/")});
    const GetIpResult r = call(external);
    EXPECT_EQ(r.address, QStringLiteral("8.8.4.4"));
    EXPECT_EQ(external.failures(), (std::array<qint16, 4>{1, 1, 1, 0}));
    EXPECT_EQ(order, QStringLiteral("3;0;1;2"));
    const QByteArray text = logText();
    // The message after this key is empty, and either line-end style may follow the colon.
    EXPECT_TRUE(text.contains("Err_IPIFY: \n") || text.contains("Err_IPIFY: \r")) << text.constData();
    EXPECT_TRUE(text.contains("Err_AMAZON: "));
    EXPECT_TRUE(text.contains("Err_TALVERN: Invalid procedure call or argument"));
    EXPECT_TRUE(text.contains("GetIP: Change External IP Fetch Order : 3;0;1;2"));
}

TEST_F(GetIpTest, RepeatedAndEmptyOrders)
{
    // This route answers 503 with an empty body, so every request to it fails.
    server.route("/down/", {503, "", false});
    const QString base = server.baseUrl();
    {
        // A repeated entry is tried each time it appears, giving two requests and a count of two.
        // The empty URLs of the other providers are never requested.
        QString order = QStringLiteral("1;1");
        ExternalAddress external(order, {QString(), base + QStringLiteral("down/"), QString(), QString()});
        EXPECT_EQ(call(external).address, QString());
        EXPECT_EQ(external.failures()[1], 2) << "1;1 tries provider 1 twice";
        EXPECT_EQ(server.requests().size(), 2);
    }
    {
        // An empty order tries nothing and returns an empty address, but it is replaced by the
        // default order. The next call then tries all four empty URLs, and each one fails once.
        QString order;
        ExternalAddress external(order, {QString(), QString(), QString(), QString()});
        EXPECT_EQ(call(external).address, QString());
        EXPECT_EQ(external.failures(), (std::array<qint16, 4>{0, 0, 0, 0})) << "nothing was tried";
        EXPECT_EQ(order, QStringLiteral("0;1;2;3"));
        call(external);
        EXPECT_EQ(external.failures(), (std::array<qint16, 4>{1, 1, 1, 1})) << "the next call tries all four";
    }
}

// The hung provider must be given up well under the eight-second bound, after which provider 1
// answers. The hang counts as one failure for provider 0.
TEST_F(GetIpTest, AProviderThatNeverAnswersIsGivenUpAfterItsTimeOut)
{
    server.route("/hang/", {200, "", true});
    server.route("/ok/", {200, "4.3.2.1\n", false});
    QString order = QStringLiteral("0;1");
    ExternalAddress external(order, {server.baseUrl() + QStringLiteral("hang/"), server.baseUrl() + QStringLiteral("ok/"),
                                     QString(), QString()});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(call(external).address, QStringLiteral("4.3.2.1"));
    EXPECT_LT(timer.elapsed(), 8000);
    EXPECT_EQ(external.failures()[0], 1);
}

TEST_F(GetIpTest, CheckIPChangeStoresANewAddressOnceAndIgnoresFailures)
{
    // AddressCheck compares the looked-up address with the stored host HQ. Both the store row and
    // settings start at 1.1.1.1.
    TestDatabase db(DatabaseBackend::SQLite);
    auto store = db.open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->upsertHost({QStringLiteral("HQ"), QStringLiteral("Head"), QStringLiteral("1.1.1.1"), 7001}).ok());
    Settings settings;
    settings.HostID = QStringLiteral("HQ");
    settings.HostIP = QStringLiteral("1.1.1.1");
    settings.HostPort = QStringLiteral("7001");
    QString localIp;
    server.route("/addr/", {200, "1.1.1.1\n", false});
    QString order = QStringLiteral("1");
    ExternalAddress external(order, {QString(), server.baseUrl() + QStringLiteral("addr/"), QString(), QString()});
    AddressCheck check(*store, settings, localIp, external);
    auto run = [&] {
        bool done = false;
        check.CheckIPChange([&] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    };

    run(); // equal: nothing written or logged
    EXPECT_FALSE(logText().contains("IP Changed"));
    // The address line shows the external address, the internal one and the port, separated by
    // three spaces.
    EXPECT_TRUE(check.addressLine().startsWith(QStringLiteral("IP: External=1.1.1.1   Internal=")));
    EXPECT_TRUE(check.addressLine().endsWith(QStringLiteral("   Port=7001")));

    // Routing the same path again replaces its reply, so the next check sees 2.2.2.2.
    server.route("/addr/", {200, "2.2.2.2\n", false});
    run(); // changed: one update, one line
    // A change updates both the host row and settings.HostIP and logs exactly one line.
    EXPECT_EQ(store->HostByID(QStringLiteral("HQ"))->value().HostIP, QStringLiteral("2.2.2.2"));
    EXPECT_EQ(settings.HostIP, QStringLiteral("2.2.2.2"));
    EXPECT_EQ(logText().count("IP Changed from 1.1.1.1 to 2.2.2.2"), 1);
    run(); // and the next check finds them equal
    EXPECT_EQ(logText().count("IP Changed"), 1);

    // With order "1" the only provider now fails, so the stored address stays. The problem is
    // logged along with the current address.
    server.route("/addr/", {500, "", false});
    run(); // every provider failed: nothing stored
    EXPECT_EQ(store->HostByID(QStringLiteral("HQ"))->value().HostIP, QStringLiteral("2.2.2.2"));
    EXPECT_TRUE(logText().contains("Getting IP problem, Current IP 2.2.2.2 Error : "));
}
