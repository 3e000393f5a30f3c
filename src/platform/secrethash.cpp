/*
 * Hashes and checks access codes with PBKDF2-SHA256 through QPasswordDigestor, storing the scheme,
 * iteration count, salt and hash as one '$'-separated string. The one-argument hashSecret draws a
 * random salt and uses the default count. verifySecret parses a stored string, derives again with
 * that string's own salt and count, and compares through constantTimeEquals, so old hashes still
 * verify if the default count changes.
 */
#include "platform/secrethash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace dc {

namespace {

const QLatin1String kScheme("pbkdf2-sha256");
constexpr int kIterations = 20000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

QByteArray derive(const QString &secret, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret.toUtf8(), salt, iterations,
                                              kHashBytes);
}

} // namespace

QString hashSecret(const QString &secret)
{
    QByteArray salt(kSaltBytes, '\0');
    // fillRange writes 32-bit words: kSaltBytes / 4 = 4 words fill all 16 bytes from the system's
    // random source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltBytes / 4);
    return hashSecret(secret, salt, kIterations);
}

QString hashSecret(const QString &secret, const QByteArray &salt, int iterations)
{
    // The standard base64 alphabet has no '$', so the four fields split apart cleanly. A 16-byte
    // salt encodes to 24 characters and a 32-byte hash to 44.
    return kScheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$')
        + QLatin1String(salt.toBase64()) + QLatin1Char('$') + QLatin1String(derive(secret, salt, iterations).toBase64());
}

bool verifySecret(const QString &secret, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    // The upper bound keeps a tampered setting from stalling the window.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return false;
    // The abort option makes any stray character fail the decode instead of being skipped.
    const auto salt = QByteArray::fromBase64Encoding(parts.at(2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto expected =
        QByteArray::fromBase64Encoding(parts.at(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // derive always produces kHashBytes, so a stored hash of any other length could never match.
    // The salt may be any length.
    if (!salt || !expected || expected.decoded.size() != kHashBytes)
        return false;
    return constantTimeEquals(derive(secret, salt.decoded, iterations), expected.decoded);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // The OR of all byte differences is zero only when every byte matches, and the loop always
    // runs the full length. Only a difference in length returns early.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

} // namespace dc
