#include "transferfixture.h"

#include "transfer/admission.h"

#include <QDir>

using namespace dc;
using namespace dc::test;

class AdmissionTest : public TransferFixture {};

TEST_F(AdmissionTest, ExpandLocalPathTable)
{
    qputenv("DC_TEST_DEST", "/srv/dest");
    const QString home = m_home->root();
    struct Case {
        QString path;
        QString updatePath;
        QString expected;
    };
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
        m_settings.ActiveHostUpdatePath = c.updatePath;
        EXPECT_EQ(ExpandLocalPath(ctx(), c.path), c.expected) << c.path.toStdString();
    }
}

TEST_F(AdmissionTest, ASenderFromANewAddressIsLearnedAndOneFromItsOwnIsFoundByAddress)
{
    QString sender;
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

    EXPECT_FALSE(RegisterHost(ctx(), QStringLiteral("A;Branch A;10.1.2;7005"), QStringLiteral("127.0.0.1"), sender));
    EXPECT_TRUE(logText().contains("RegisterHost: Invalid IP address, Remote IP=127.0.0.1 Registered IP=10.1.2"));
}
