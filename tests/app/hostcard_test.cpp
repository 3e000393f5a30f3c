/*
 * Checks that a host card written by text() parses back to equal fields, even though the id and
 * name contain spaces and semicolons and the name is not ASCII. Since the text has no space,
 * text() must encode those characters. It also checks that the parser refuses empty text, a wrong
 * tag, a missing field, an empty host id, a non-address, port 0 and a short fingerprint.
 */
#include "app/hostcard.h"

#include <gtest/gtest.h>

using namespace dc;

TEST(HostCard, ReadsBackWhatItWritesAndRefusesWhatIsNotACard)
{
    // A 64-character fingerprint, the length a well-formed card carries in this test.
    const QString fp(64, QLatin1Char('c'));
    const HostCard card{QStringLiteral("BRANCH 7;x"), QStringLiteral("شعبه هفت; شیراز"), QStringLiteral("192.0.2.7"),
                        17007, fp};
    const auto back = HostCard::parse(card.text());
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    EXPECT_EQ(back->hostId, card.hostId);
    EXPECT_EQ(back->hostName, card.hostName);
    EXPECT_EQ(back->address, card.address);
    EXPECT_EQ(back->port, card.port);
    EXPECT_EQ(back->fingerprint, fp);
    EXPECT_FALSE(card.text().contains(QLatin1Char(' '))) << "one word, for mail and chat";

    const QString good = card.text();
    const struct {
        const char *what;
        QString text;
    } bad[] = {
        {"empty", QString()},
        {"another tag", QString(good).replace(QStringLiteral("DCHOST1"), QStringLiteral("DCHOST2"))},
        {"a field short", good.section(QLatin1Char(';'), 0, 4)},
        {"no host id", QStringLiteral("DCHOST1;;n;192.0.2.7;1;") + fp},
        {"not an address", QStringLiteral("DCHOST1;A;n;somewhere;1;") + fp},
        {"port 0", QStringLiteral("DCHOST1;A;n;192.0.2.7;0;") + fp},
        {"short fingerprint", QStringLiteral("DCHOST1;A;n;192.0.2.7;1;abc")},
    };
    for (const auto &b : bad)
        EXPECT_FALSE(HostCard::parse(b.text).ok()) << b.what;
}
