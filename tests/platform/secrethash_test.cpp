/*
 * Checks the stored form of a secret code. hashSecret produces four dollar-separated fields: the
 * scheme name, an iteration count, a salt and a hash. verifySecret accepts a code only against a
 * well-formed value whose hash it reproduces, and constantTimeEquals is checked on raw byte
 * arrays.
 */
#include "platform/secrethash.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace dc;

TEST(SecretHash, MatchesOnlyTheWholeCodeAndNeverStoresItInTheClear)
{
    const QString stored = hashSecret(QStringLiteral("7391"));
    EXPECT_FALSE(stored.contains(QLatin1String("7391")));
    EXPECT_TRUE(stored.startsWith(QLatin1String("pbkdf2-sha256$")));
    EXPECT_TRUE(verifySecret(QStringLiteral("7391"), stored));
    // Each near miss must fail: the empty code, a digit short or extra, a surrounding space, other
    // digits, and the same digits in another script.
    for (const char *wrong : {"", "739", "73911", " 7391", "7391 ", "4820", "۷۳۹۱"})
        EXPECT_FALSE(verifySecret(QString::fromUtf8(wrong), stored)) << wrong;
    // A fresh salt each time: equal codes do not give equal hashes.
    EXPECT_NE(hashSecret(QStringLiteral("7391")), stored);
}

TEST(SecretHash, AMalformedStoredValueNeverMatches)
{
    const QString good = hashSecret(QStringLiteral("x"), QByteArray(16, 'a'), 10);
    const QStringList parts = good.split(QLatin1Char('$'));
    // Each case breaks one part of a known-good value built from a fixed 16-byte salt and 10
    // iterations: the scheme, the count (zero, not a number, too big), the salt's encoding, the
    // hash's length or the number of fields.
    const QString cases[] = {
        QString(),
        QStringLiteral("x"),                                   // the code itself, as an old row might hold
        QStringLiteral("md5$10$") + parts[2] + QLatin1Char('$') + parts[3],
        QStringLiteral("pbkdf2-sha256$0$") + parts[2] + QLatin1Char('$') + parts[3],
        QStringLiteral("pbkdf2-sha256$abc$") + parts[2] + QLatin1Char('$') + parts[3],
        QStringLiteral("pbkdf2-sha256$99999999999$") + parts[2] + QLatin1Char('$') + parts[3],
        QStringLiteral("pbkdf2-sha256$10$!!!$") + parts[3],
        QStringLiteral("pbkdf2-sha256$10$") + parts[2] + QStringLiteral("$AAAA"), // hash too short
        good + QStringLiteral("$extra"),
    };
    EXPECT_TRUE(verifySecret(QStringLiteral("x"), good));
    for (const QString &c : cases)
        EXPECT_FALSE(verifySecret(QStringLiteral("x"), c)) << c.toStdString();
}

TEST(SecretHash, ConstantTimeEqualsComparesWholeValues)
{
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    // With embedded zero bytes the comparison must run over the full lengths, not stop at the
    // first zero.
    EXPECT_FALSE(constantTimeEquals(QByteArray("a\0b", 3), QByteArray("a\0c", 3)));
}
