/*
 * Table-driven tests of how a receiver admits peers: expanding local paths, learning or
 * recognising a sender from its introduction line, logging peer text safely, and mapping a
 * sender's Windows destination onto local folders. Each test works through the fixture's context,
 * settings, store, log and clock, and changes settings between calls to show their effect.
 */
#include "transferfixture.h"

#include "transfer/admission.h"
#include "transfer/peerlog.h"

#include <QDir>

using namespace dc;
using namespace dc::test;

class AdmissionTest : public TransferFixture {};

TEST_F(AdmissionTest, ExpandLocalPathTable)
{
    // Read back by the %DC_TEST_DEST% case below; a variable that is not set is expected to expand
    // to nothing.
    qputenv("DC_TEST_DEST", "/srv/dest");
    const QString home = m_home->root();
    struct Case {
        QString path;
        QString updatePath;
        QString expected;
    };
    // Expected results: APP.PATH in any case becomes the home, backslashes become slashes, and a
    // leading . stands for the update path, which is itself expanded, so an update path of . gives
    // the home. A % with no closing % is kept as written.
    const Case cases[] = {
        {QStringLiteral("APP.PATH\\In"), dataTransfer(), home + QStringLiteral("/In")},
        {QStringLiteral("app.path\\In\\app.path"), dataTransfer(), home + QStringLiteral("/In") + home},
        {QStringLiteral("."), dataTransfer(), dataTransfer()},
        {QStringLiteral(" . "), dataTransfer(), dataTransfer()},
        {QStringLiteral("."), QStringLiteral("."), home},
        {QStringLiteral(".\\Reports"), dataTransfer(), dataTransfer() + QStringLiteral("/Reports")},
        {QStringLiteral(".\\Reports"), QStringLiteral("."), home + QStringLiteral("/Reports")},
        {QStringLiteral("%DC_TEST_DEST%\\x"), dataTransfer(), QStringLiteral("/srv/dest/x")},
        {QStringLiteral("a%NOT_SET_ANYWHERE%b"), dataTransfer(), QStringLiteral("ab")},
        {QStringLiteral("50%off"), dataTransfer(), QStringLiteral("50%off")},
        {QStringLiteral("/var/in"), dataTransfer(), QStringLiteral("/var/in")},
    };
    for (const Case &c : cases) {
        // Each case sets the update path before the call, since . expands through it.
        m_settings.ActiveHostUpdatePath = c.updatePath;
        EXPECT_EQ(ExpandLocalPath(ctx(), c.path), c.expected) << c.path.toStdString();
    }
}

TEST_F(AdmissionTest, ASenderFromANewAddressIsLearnedAndOneFromItsOwnIsFoundByAddress)
{
    QString sender;
    // By default the address the connection came from is stored, not the declared 10.9.9.9.
    ASSERT_TRUE(RegisterHost(ctx(), QStringLiteral("A;Branch A;10.9.9.9;7002;12345678"), QStringLiteral("127.0.0.2"), sender));
    EXPECT_EQ(sender, QStringLiteral("A"));
    EXPECT_EQ(store().HostByID(QStringLiteral("A"))->value().HostIP, QStringLiteral("127.0.0.2"));

    // With SenderIPType "P" the declared address counts, trimmed.
    m_settings.SenderIPType = QStringLiteral("P");
    ASSERT_TRUE(RegisterHost(ctx(), QStringLiteral("A;Branch A; 10.1.2.3 ;7005"), QStringLiteral("127.0.0.1"), sender));
    EXPECT_EQ(store().HostByID(QStringLiteral("A"))->value().HostIP, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(store().HostByID(QStringLiteral("A"))->value().HostPort, 7005);

    // From its registered address and port: whatever FindHostID says.
    ASSERT_TRUE(RegisterHost(ctx(), QStringLiteral("A;Branch A;10.1.2.3;7005"), QStringLiteral("127.0.0.1"), sender));
    EXPECT_EQ(sender, QStringLiteral("A"));

    // Three dotted parts are not an address, so the introduction is refused and the log names both
    // addresses.
    EXPECT_FALSE(RegisterHost(ctx(), QStringLiteral("A;Branch A;10.1.2;7005"), QStringLiteral("127.0.0.1"), sender));
    EXPECT_TRUE(logText().contains("RegisterHost: Invalid IP address, Remote IP=127.0.0.1 Registered IP=10.1.2"));
}

TEST_F(AdmissionTest, TheSenderKeepsItsOwnIdentityAndMalformedIntroductionsAreRefused)
{
    QString sender;
    // A at its registered address announcing another port: still A.
    ASSERT_TRUE(RegisterHost(ctx(), QStringLiteral("A;Branch A;127.0.0.1;7999;12345678"), QStringLiteral("127.0.0.1"), sender));
    EXPECT_EQ(sender, QStringLiteral("A"));

    struct Case {
        const char *what;
        QString body;
    };
    const Case refused[] = {
        {"a port that is not a number", QStringLiteral("A;Branch A;127.0.0.1;http;12345678")},
        {"a port out of range", QStringLiteral("A;Branch A;127.0.0.1;70000;12345678")},
        {"too few fields", QStringLiteral("A;Branch A;127.0.0.1")},
    };
    for (const Case &c : refused) {
        // Cleared first, so that an empty sender shows this refusal did not set it, rather than
        // showing a value left by an earlier call.
        sender.clear();
        EXPECT_FALSE(RegisterHost(ctx(), c.body, QStringLiteral("127.0.0.1"), sender)) << c.what;
        EXPECT_TRUE(sender.isEmpty()) << c.what;
    }
    m_settings.SenderIPType = QStringLiteral("P");
    // With the declared address in force, a declared value that is not an address is refused.
    EXPECT_FALSE(RegisterHost(ctx(), QStringLiteral("A;Branch A;not.an.address;7002"), QStringLiteral("127.0.0.1"), sender));
}

TEST_F(AdmissionTest, PeerTextInLogLinesIsEscapedCutAndRepeatsAreSummarised)
{
    EXPECT_EQ(peerText(QStringLiteral("a\r\nb\tc\\d\x01")), QStringLiteral("a\\r\\nb\\tc\\\\d\\x01"));
    const QString cut = peerText(QString(1000, QLatin1Char('z')), 10);
    // Ten characters are kept, followed by an ellipsis and the full length.
    EXPECT_EQ(cut, QStringLiteral("zzzzzzzzzz… (1000 characters)"));

    // 500 identical refusals from one address within a minute: one line;
    // the next after the minute says how many were left out.
    const QByteArray before = logText();
    for (int i = 0; i < 500; ++i) {
        QString sender;
        RegisterHost(ctx(), QStringLiteral("ZZ;x\r\nforged;127.0.0.1;7002;12345678"), QStringLiteral("127.0.0.9"), sender);
    }
    // Only what this test wrote is counted: the log text from before the loop is cut off.
    QByteArray written = logText().mid(before.size());
    EXPECT_EQ(written.count("Can Not Find Host"), 1);
    EXPECT_FALSE(written.contains("\r\nforged")) << written.constData();
    m_clock.advanceSeconds(61);
    QString sender;
    RegisterHost(ctx(), QStringLiteral("ZZ;x;127.0.0.1;7002;12345678"), QStringLiteral("127.0.0.9"), sender);
    written = logText().mid(before.size());
    EXPECT_EQ(written.count("Can Not Find Host"), 2);
    // Of 500 attempts, one is logged at once, which leaves 499 for the summary written with the
    // next line after 61 seconds.
    EXPECT_TRUE(written.contains("499 more like this from 127.0.0.9")) << written.constData();
}

TEST_F(AdmissionTest, ForeignDestinationsAreMappedByTheLongestPrefixOrRefused)
{
    // Entries are separated by ; and split at =; the expectations show that a leading space and a
    // trailing backslash in an entry do not stop a match.
    const QString map = QStringLiteral("D:\\In=/srv/in; d:\\in\\Reports\\=/srv/reports;\\\\hq\\share=/srv/share");
    struct Case {
        QString path;
        std::optional<QString> expected;
    };
    // D:\IN\reports\2026 matches both D:\In and d:\in\Reports\; the longer one wins, so the rest,
    // 2026, is placed under /srv/reports.
    const Case cases[] = {
        {QStringLiteral("D:\\In"), QStringLiteral("/srv/in")},
        {QStringLiteral("D:\\In\\Prices"), QStringLiteral("/srv/in/Prices")},
        {QStringLiteral("D:\\IN\\reports\\2026"), QStringLiteral("/srv/reports/2026")}, // longest prefix, any case
        {QStringLiteral("D:/In/Prices/"), QStringLiteral("/srv/in/Prices")},
        {QStringLiteral("D:\\Inbox"), std::nullopt},                                   // a prefix of the name only
        {QStringLiteral("E:\\In"), std::nullopt},
        {QStringLiteral("\\\\hq\\share\\x"), QStringLiteral("/srv/share/x")},
        {QStringLiteral("\\\\other\\share"), std::nullopt},
        {QStringLiteral("APP.PATH\\In"), QStringLiteral("APP.PATH\\In")},             // local forms stay
        {QStringLiteral("."), QStringLiteral(".")},
        {QStringLiteral("/srv/x"), QStringLiteral("/srv/x")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mapForeignDestination(map, c.path), c.expected) << c.path.toStdString();

    // Unmapped, an item for such a destination is refused with a line that
    // names the setting; mapped into an allowed folder, it is taken.
    IncomingItem item;
    const AdmittedSender sender{QStringLiteral("A"), QStringLiteral("127.0.0.1"), false};
    // The fields of an incoming item as the receiver reads them; the tenth, D:\In\Reports, is the
    // destination that must be mapped.
    const QString body = QStringLiteral("5;0;0;DATA;;x.txt;10;2026/03/05 10:00:00;C:\\Out;D:\\In\\Reports;d");
    // An empty reply is the refusal.
    EXPECT_TRUE(GetReadyToReceiveFileFromClient(ctx(), body, sender, item).isEmpty());
    EXPECT_TRUE(logText().contains("set DestinationMap")) << logText().constData();
    m_settings.DestinationMap = QStringLiteral("D:\\In=") + dataTransfer();
    // With D:\In mapped to the data folder, the reply ends with that folder plus the remaining
    // Reports, in wire form.
    EXPECT_TRUE(GetReadyToReceiveFileFromClient(ctx(), body, sender, item).endsWith(wire::toWirePath(dataTransfer() + QStringLiteral("/Reports"))));
}
