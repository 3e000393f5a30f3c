#pragma once

#include <QByteArray>
#include <QString>

namespace dc {

// Access codes that are only ever compared are kept as salted PBKDF2
// hashes: "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>".
QString hashSecret(const QString &secret);
QString hashSecret(const QString &secret, const QByteArray &salt, int iterations);

// True when `secret` hashes to `stored`. A malformed `stored` never
// matches. The hashes are compared in constant time.
bool verifySecret(const QString &secret, const QString &stored);

// Compares without stopping at the first difference, so the time taken
// says nothing about where two values differ.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

} // namespace dc
