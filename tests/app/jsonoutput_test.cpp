// --json of the listing commands: every field present with its type, no
// field that is not documented, numbers as numbers, times as ISO 8601 with
// their offset.
#include "homefixture.h"

#include "support/httpserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

// A field's type: s text, n number, b yes/no, t time, a array, o object;
// a trailing ? allows null.
using Schema = QList<std::pair<QString, QString>>;

// Checks one object against a schema in both directions: each listed field must be present with
// its type, and the sorted key lists must then be equal, so an undocumented extra field fails as
// well. A missing field triggers ASSERT_TRUE, which returns from this helper only, so the caller's
// later checks still run. `where` prefixes failure traces, e.g. "status.host" plus ".port".
void checkObject(const QJsonObject &object, const Schema &schema, const std::string &where)
{
    QStringList expected;
    for (const auto &[name, type] : schema) {
        expected << name;
        SCOPED_TRACE(where + "." + name.toStdString());
        ASSERT_TRUE(object.contains(name)) << QJsonDocument(object).toJson().constData();
        const QJsonValue v = object.value(name);
        // A null passes only when the type ends in '?', so "t?" accepts null but "t" does not; a
        // null value skips the type check entirely.
        if (v.isNull()) {
            EXPECT_TRUE(type.endsWith(QLatin1Char('?'))) << "null where " << type.toStdString() << " is due";
            continue;
        }
        // Only the first letter selects the check, so "s?" with a non-null value is checked
        // exactly like "s".
        switch (type.at(0).toLatin1()) {
        case 's': EXPECT_TRUE(v.isString()); break;
        // Qt keeps every JSON number as a double, so this accepts integral values such as fileId
        // as well.
        case 'n': EXPECT_TRUE(v.isDouble()); break;
        case 'b': EXPECT_TRUE(v.isBool()); break;
        case 'a': EXPECT_TRUE(v.isArray()); break;
        case 'o': EXPECT_TRUE(v.isObject()); break;
        case 't': {
            // Times must be whole seconds followed by either Z or a signed hh:mm offset; a local
            // time with no offset, or one with fractional seconds, fails. The pattern is static so
            // it is compiled once.
            static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)"));
            EXPECT_TRUE(iso.match(v.toString()).hasMatch()) << v.toString().toStdString();
            break;
        }
        default: ADD_FAILURE() << "unknown type " << type.toStdString();
        }
    }
    // Sorting both lists makes field order irrelevant; only the set of names has to match.
    QStringList keys = object.keys();
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected) << where << ": a field more or less than documented";
}

// Parses a command's standard output as one JSON document. A nonzero exit or a parse error is
// recorded but not fatal, so the caller still receives a (possibly empty) document and its own
// checks then fail with context.
QJsonDocument jsonOf(const ExeResult &r)
{
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << r.out.constData();
    return doc;
}

// One schema per object kind that the listing commands print; these are the field sets and types
// the --json output is held to.
const Schema kQueueItem{{QStringLiteral("fileId"), QStringLiteral("n")},      {QStringLiteral("priority"), QStringLiteral("n")},
                        {QStringLiteral("receiverId"), QStringLiteral("s")},  {QStringLiteral("dataType"), QStringLiteral("s")},
                        {QStringLiteral("fileName"), QStringLiteral("s")},    {QStringLiteral("fileSize"), QStringLiteral("n")},
                        {QStringLiteral("sendTime"), QStringLiteral("t")},    {QStringLiteral("collId"), QStringLiteral("n")},
                        {QStringLiteral("collCount"), QStringLiteral("n")},   {QStringLiteral("desc"), QStringLiteral("s")}};
// The --all form adds status, sentTime (nullable), and receiverFileId, and it has no collCount.
const Schema kQueueAllItem{{QStringLiteral("fileId"), QStringLiteral("n")},       {QStringLiteral("status"), QStringLiteral("s")},
                           {QStringLiteral("priority"), QStringLiteral("n")},     {QStringLiteral("receiverId"), QStringLiteral("s")},
                           {QStringLiteral("dataType"), QStringLiteral("s")},     {QStringLiteral("fileName"), QStringLiteral("s")},
                           {QStringLiteral("fileSize"), QStringLiteral("n")},     {QStringLiteral("sendTime"), QStringLiteral("t")},
                           {QStringLiteral("sentTime"), QStringLiteral("t?")},    {QStringLiteral("receiverFileId"), QStringLiteral("n")},
                           {QStringLiteral("collId"), QStringLiteral("n")},       {QStringLiteral("desc"), QStringLiteral("s")}};
// Received items may have neither sendTime nor receiptTime, so both are nullable.
const Schema kReceivedItem{{QStringLiteral("fileId"), QStringLiteral("n")},       {QStringLiteral("status"), QStringLiteral("s")},
                           {QStringLiteral("senderId"), QStringLiteral("s")},     {QStringLiteral("senderFileId"), QStringLiteral("n")},
                           {QStringLiteral("dataType"), QStringLiteral("s")},     {QStringLiteral("fileName"), QStringLiteral("s")},
                           {QStringLiteral("fileSize"), QStringLiteral("n")},     {QStringLiteral("sendTime"), QStringLiteral("t?")},
                           {QStringLiteral("receiptTime"), QStringLiteral("t?")}, {QStringLiteral("localPath"), QStringLiteral("s")},
                           {QStringLiteral("actionsResult"), QStringLiteral("s")}, {QStringLiteral("desc"), QStringLiteral("s")}};
// keyState and keyConfirmed are always required, while fingerprint, protocol and refusedKey may be
// null.
const Schema kHost{{QStringLiteral("hostId"), QStringLiteral("s")},      {QStringLiteral("hostName"), QStringLiteral("s")},
                   {QStringLiteral("address"), QStringLiteral("s")},     {QStringLiteral("port"), QStringLiteral("n")},
                   {QStringLiteral("keyState"), QStringLiteral("s")},    {QStringLiteral("fingerprint"), QStringLiteral("s?")},
                   {QStringLiteral("protocol"), QStringLiteral("s?")},   {QStringLiteral("refusedKey"), QStringLiteral("s?")},
                   {QStringLiteral("keyConfirmed"), QStringLiteral("b")},    {QStringLiteral("groups"), QStringLiteral("a")}};
// host and transfers may be null; a present host is checked separately against kStatusHost.
const Schema kStatus{{QStringLiteral("home"), QStringLiteral("s")},
                     {QStringLiteral("database"), QStringLiteral("s")},
                     {QStringLiteral("host"), QStringLiteral("o?")},
                     {QStringLiteral("queueByStatus"), QStringLiteral("o")},
                     {QStringLiteral("partners"), QStringLiteral("a")},
                     {QStringLiteral("unreachable"), QStringLiteral("a")},
                     {QStringLiteral("troubledItems"), QStringLiteral("a")},
                     {QStringLiteral("keyMismatches"), QStringLiteral("a")},
                     {QStringLiteral("waitingForUnknownHosts"), QStringLiteral("a")},
                     {QStringLiteral("running"), QStringLiteral("b")},
                     {QStringLiteral("transfers"), QStringLiteral("a?")}};
// The nested object under status.host, describing this installation's own settings.
const Schema kStatusHost{{QStringLiteral("hostId"), QStringLiteral("s")},        {QStringLiteral("hostName"), QStringLiteral("s")},
                         {QStringLiteral("address"), QStringLiteral("s")},       {QStringLiteral("port"), QStringLiteral("n")},
                         {QStringLiteral("companyId"), QStringLiteral("s")},     {QStringLiteral("intervalSeconds"), QStringLiteral("n")},
                         {QStringLiteral("clientByClient"), QStringLiteral("b")}, {QStringLiteral("autoApply"), QStringLiteral("b")},
                         {QStringLiteral("programPath"), QStringLiteral("s")},   {QStringLiteral("programName"), QStringLiteral("s")},
                         {QStringLiteral("receivedPath"), QStringLiteral("s")},  {QStringLiteral("clockSync"), QStringLiteral("o?")},
                         {QStringLiteral("signalHostIds"), QStringLiteral("a")}};
const Schema kPartner{{QStringLiteral("hostId"), QStringLiteral("s")},
                      {QStringLiteral("hostName"), QStringLiteral("s")},
                      {QStringLiteral("minutesSinceLastReceipt"), QStringLiteral("n")},
                      {QStringLiteral("waiting"), QStringLiteral("n")}};
const Schema kTroubled{{QStringLiteral("fileId"), QStringLiteral("n")},      {QStringLiteral("receiverId"), QStringLiteral("s")},
                       {QStringLiteral("fileName"), QStringLiteral("s")},    {QStringLiteral("status"), QStringLiteral("s")},
                       {QStringLiteral("refusals"), QStringLiteral("n")},    {QStringLiteral("nextAttempt"), QStringLiteral("t?")},
                       {QStringLiteral("lastFailure"), QStringLiteral("s?")}};
const Schema kIdentity{{QStringLiteral("hostId"), QStringLiteral("s")},  {QStringLiteral("hostName"), QStringLiteral("s")},
                       {QStringLiteral("address"), QStringLiteral("s")}, {QStringLiteral("port"), QStringLiteral("n")},
                       {QStringLiteral("fingerprint"), QStringLiteral("s")}, {QStringLiteral("card"), QStringLiteral("s")}};
// kFleet is the outer object; each entry of its "hosts" array follows kFleetHost.
const Schema kFleet{{QStringLiteral("hostId"), QStringLiteral("s")},
                    {QStringLiteral("time"), QStringLiteral("t")},
                    {QStringLiteral("staleAfterSeconds"), QStringLiteral("n")},
                    {QStringLiteral("hosts"), QStringLiteral("a")}};
const Schema kFleetHost{{QStringLiteral("hostId"), QStringLiteral("s")},          {QStringLiteral("hostName"), QStringLiteral("s")},
                        {QStringLiteral("state"), QStringLiteral("s")},           {QStringLiteral("staleSince"), QStringLiteral("t?")},
                        {QStringLiteral("unreachableSince"), QStringLiteral("t?")}, {QStringLiteral("nextAttemptAt"), QStringLiteral("t?")},
                        {QStringLiteral("protocol"), QStringLiteral("s?")},       {QStringLiteral("lastContactIn"), QStringLiteral("t?")},
                        {QStringLiteral("keyState"), QStringLiteral("s")},        {QStringLiteral("refusedKey"), QStringLiteral("s?")},
                        {QStringLiteral("lastContactOut"), QStringLiteral("t?")}, {QStringLiteral("configuredAddress"), QStringLiteral("s")},
                        {QStringLiteral("port"), QStringLiteral("n")},            {QStringLiteral("lastAddress"), QStringLiteral("s?")},
                        {QStringLiteral("addressChanges"), QStringLiteral("n")},  {QStringLiteral("addressChangedAt"), QStringLiteral("t?")},
                        {QStringLiteral("clockOffsetSeconds"), QStringLiteral("n?")},
                        {QStringLiteral("clockAnsweredAt"), QStringLiteral("t?")},
                        {QStringLiteral("waiting"), QStringLiteral("n")},         {QStringLiteral("retrying"), QStringLiteral("n")},
                        {QStringLiteral("setAside"), QStringLiteral("n")},        {QStringLiteral("oldestWaiting"), QStringLiteral("t?")},
                        {QStringLiteral("oldestWaitingSeconds"), QStringLiteral("n?")},
                        {QStringLiteral("lastFailureAt"), QStringLiteral("t?")},  {QStringLiteral("lastFailure"), QStringLiteral("s?")}};
// The entries of adapters and providers are checked by inline schemas in the netinfo test.
const Schema kNetInfo{{QStringLiteral("processId"), QStringLiteral("n")},     {QStringLiteral("startTime"), QStringLiteral("t")},
                      {QStringLiteral("externalAddress"), QStringLiteral("s?")}, {QStringLiteral("askedUrl"), QStringLiteral("s?")},
                      {QStringLiteral("error"), QStringLiteral("s?")},        {QStringLiteral("adapters"), QStringLiteral("a")},
                      {QStringLiteral("providerOrder"), QStringLiteral("a")}, {QStringLiteral("providers"), QStringLiteral("a")}};

class JsonOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17270).exitCode, 0);
        ASSERT_EQ(dcIn(home, {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("BR1"), QStringLiteral("Branch"),
                              QStringLiteral("127.0.0.1"), QStringLiteral("17271")})
                      .exitCode,
                  0);
    }
    // Runs the datacourier executable against this fixture's home.
    ExeResult dc(const QStringList &args) const { return dcIn(home, args); }
    // Declared after the members that use it only at run time; dc() reads it inside test bodies,
    // after construction is complete.
    TempHome home{TempHome::Contents::Empty};
};

// Fills every list first, then runs each listing with --json and checks its schema together with a
// few values that follow from the setup.
TEST_F(JsonOutput, EveryListingCommandPrintsItsDocumentedFieldsWithTheirTypes)
{
    // Something in every list: a waiting file and command, a refused item,
    // and a received item.
    const QString file = home.path(QStringLiteral("export.txt"));
    // The file holds "ledger rows\n", 12 bytes, which is the fileSize checked below.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ledger rows\n");
    f.close();
    ASSERT_EQ(dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("BR1"),
                  QStringLiteral("--file"), file})
                  .exitCode,
              0);
    // queue add prints the new item's id on standard output; it is trimmed and parsed so the item
    // can be refused and identified later. Priority 3 sets it apart from the file.
    const qint64 refused = dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("BR1"),
                               QStringLiteral("--command"), QStringLiteral("SEND_DATA|1|2026"), QStringLiteral("--priority"),
                               QStringLiteral("3")})
                               .out.trimmed()
                               .toLongLong();
    {
        // Opened inside a block, so the store's lifetime ends before the commands below read the
        // same home.
        auto store = openHomeStore(home);
        // One refusal with the reason "no room" makes this the only troubled item and supplies its
        // lastFailure.
        ASSERT_TRUE(store->recordRefusal(refused, QStringLiteral("no room")));
        // Registered directly in the store, so received list has one entry without any partner
        // actually sending.
        NewFileIn in;
        in.DataType = QStringLiteral("DATA");
        in.FileName = QStringLiteral("prices.zip");
        in.FileSize = 10;
        in.SenderID = QStringLiteral("BR1");
        in.SenderFileID = 7;
        in.SendTime = QDateTime::currentDateTime();
        in.Desc = QStringLiteral("prices");
        ASSERT_TRUE(store->RegisterFileToReceive(in));
    }

    const QJsonDocument status = jsonOf(dc({QStringLiteral("status"), QStringLiteral("--json")}));
    checkObject(status.object(), kStatus, "status");
    checkObject(status.object().value(QStringLiteral("host")).toObject(), kStatusHost, "status.host");
    // Both queued items are counted under RTS, the refused one included, so a refusal does not
    // move an item out of that status.
    EXPECT_EQ(status.object().value(QStringLiteral("queueByStatus")).toObject().value(QStringLiteral("RTS")).toInt(), 2);
    EXPECT_FALSE(status.object().value(QStringLiteral("running")).toBool());
    const QJsonArray partners = status.object().value(QStringLiteral("partners")).toArray();
    // BR1 is the only partner; this host is not listed among its own partners.
    ASSERT_EQ(partners.size(), 1);
    checkObject(partners.at(0).toObject(), kPartner, "status.partners");
    EXPECT_EQ(partners.at(0).toObject().value(QStringLiteral("waiting")).toInt(), 2);
    const QJsonArray troubled = status.object().value(QStringLiteral("troubledItems")).toArray();
    ASSERT_EQ(troubled.size(), 1);
    checkObject(troubled.at(0).toObject(), kTroubled, "status.troubledItems");
    EXPECT_EQ(troubled.at(0).toObject().value(QStringLiteral("lastFailure")).toString(), QStringLiteral("no room"));

    const QJsonArray hosts = jsonOf(dc({QStringLiteral("host"), QStringLiteral("list"), QStringLiteral("--json")})).array();
    // host list includes this host as well as BR1, hence two entries.
    ASSERT_EQ(hosts.size(), 2);
    for (const QJsonValue &h : hosts)
        checkObject(h.toObject(), kHost, "host list");

    const QJsonArray waiting = jsonOf(dc({QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--json")})).array();
    ASSERT_EQ(waiting.size(), 2);
    for (const QJsonValue &item : waiting)
        checkObject(item.toObject(), kQueueItem, "queue list");
    // The urgent command first, as the queue sends them.
    EXPECT_EQ(waiting.at(0).toObject().value(QStringLiteral("fileId")).toInteger(), refused);
    // 12 is the byte length of "ledger rows\n".
    EXPECT_EQ(waiting.at(1).toObject().value(QStringLiteral("fileSize")).toInteger(), 12);

    // The limit holds in JSON too; the note that the list was cut goes to
    // standard error, so the output stays one document.
    const auto one = dc({QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--all"), QStringLiteral("--json"),
                         QStringLiteral("--limit"), QStringLiteral("1")});
    const QJsonArray all = jsonOf(one).array();
    ASSERT_EQ(all.size(), 1);
    checkObject(all.at(0).toObject(), kQueueAllItem, "queue list --all");
    // The cut notice goes to standard error and names --limit.
    EXPECT_TRUE(one.err.contains("--limit")) << one.err.constData();

    const QJsonArray received = jsonOf(dc({QStringLiteral("received"), QStringLiteral("list"), QStringLiteral("--json")})).array();
    ASSERT_EQ(received.size(), 1);
    checkObject(received.at(0).toObject(), kReceivedItem, "received list");

    const QJsonObject identity = jsonOf(dc({QStringLiteral("identity"), QStringLiteral("--json")})).object();
    checkObject(identity, kIdentity, "identity");
    // The card text ends with the same fingerprint that is reported separately.
    EXPECT_TRUE(identity.value(QStringLiteral("card")).toString().endsWith(identity.value(QStringLiteral("fingerprint")).toString()));

    const QJsonObject fleet = jsonOf(dc({QStringLiteral("fleet"), QStringLiteral("--json")})).object();
    checkObject(fleet, kFleet, "fleet");
    const QJsonArray partnersSeen = fleet.value(QStringLiteral("hosts")).toArray();
    ASSERT_EQ(partnersSeen.size(), 1); // not this host itself
    checkObject(partnersSeen.at(0).toObject(), kFleetHost, "fleet.hosts");
    // BR1 has never been contacted, so its state is "never".
    EXPECT_EQ(partnersSeen.at(0).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("never"));
    EXPECT_EQ(partnersSeen.at(0).toObject().value(QStringLiteral("waiting")).toInt(), 2); // the refused one too
    // Of the two waiting items, only the refused command counts as retrying.
    EXPECT_EQ(partnersSeen.at(0).toObject().value(QStringLiteral("retrying")).toInt(), 1);
}

// Provider slot 0 points at a URL that this test expects to fail once, while slot 1 is the local
// server. Its reply body, minus the trailing newline, must become externalAddress.
TEST_F(JsonOutput, NetinfoNamesTheAddressItsProviderGaveAndCountsTheOneThatFailed)
{
    TestHttpServer provider;
    // Every path under / returns status 200 with the address followed by a newline.
    provider.route("/", {200, "203.0.113.9\n"});
    ASSERT_EQ(dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("ExtIPSiteURL0"), QStringLiteral("http://127.0.0.1:1/")})
                  .exitCode,
              0);
    ASSERT_EQ(dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("ExtIPSiteURL1"), provider.baseUrl()}).exitCode, 0);
    // The provider answers from this process: its event loop must run.
    QProcess p;
    p.start(datacourierPath(), {QStringLiteral("--home"), home.root(), QStringLiteral("netinfo"), QStringLiteral("--json")});
    // qWaitFor keeps this process's event loop running while it polls, so the in-process server
    // can answer the child; the wait is capped at 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000));
    // Built by hand because the process is started here instead of through dc().
    ExeResult r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    const QJsonObject info = jsonOf(r).object();
    checkObject(info, kNetInfo, "netinfo");
    EXPECT_EQ(info.value(QStringLiteral("externalAddress")).toString(), QStringLiteral("203.0.113.9"));
    const QJsonArray providers = info.value(QStringLiteral("providers")).toArray();
    // Four provider entries are listed, with indices matching the ExtIPSiteURL slots: slot 0 shows
    // one failure and slot 1 shows none.
    ASSERT_EQ(providers.size(), 4);
    for (const QJsonValue &v : providers)
        checkObject(v.toObject(), {{QStringLiteral("name"), QStringLiteral("s")}, {QStringLiteral("failures"), QStringLiteral("n")}},
                    "netinfo.providers");
    EXPECT_EQ(providers.at(0).toObject().value(QStringLiteral("failures")).toInt(), 1);
    EXPECT_EQ(providers.at(1).toObject().value(QStringLiteral("failures")).toInt(), 0);
    // The adapter list may be empty; each adapter that is present must have name, address and mac
    // as strings.
    for (const QJsonValue &a : info.value(QStringLiteral("adapters")).toArray())
        checkObject(a.toObject(), {{QStringLiteral("name"), QStringLiteral("s")}, {QStringLiteral("address"), QStringLiteral("s")},
                                   {QStringLiteral("mac"), QStringLiteral("s")}},
                    "netinfo.adapters");
}

} // namespace
