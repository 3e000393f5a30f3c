/*
 * Tests the host's TLS identity. ensureTlsIdentity writes a private key and a self-signed
 * certificate to the two paths given, and returns true when it made them and false when both were
 * already there. When only one of the two is there it returns an error. certificateFileFingerprint
 * reduces a certificate read from a PEM file, and certificateFingerprint one given as DER bytes,
 * to a text that isFingerprint accepts: 64 lower-case hexadecimal digits.
 */
#include "platform/tlsidentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dc;

TEST(TlsIdentity, IsMadeOnceOwnerOnlyAndItsFingerprintIsTheKeys)
{
    QTemporaryDir dir;
    const TlsIdentityPaths paths{dir.filePath(QStringLiteral("id.key")), dir.filePath(QStringLiteral("id.crt"))};
    const auto made = ensureTlsIdentity(paths, QStringLiteral("HQ"));
    ASSERT_TRUE(made.ok()) << made.error().toStdString();
    EXPECT_TRUE(*made);
    // The key file must grant nothing to group or others, so these bits masked from its
    // permissions must leave an empty set.
    EXPECT_EQ(QFileInfo(paths.key).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther
                                                     | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    QFile certFile(paths.certificate);
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
    const QSslCertificate cert(certFile.readAll(), QSsl::Pem);
    ASSERT_FALSE(cert.isNull());
    EXPECT_EQ(cert.subjectInfo(QSslCertificate::CommonName).value(0), QStringLiteral("HQ"));
    // The name passed in becomes the certificate's common name, and the key pair is
    // elliptic-curve.
    EXPECT_EQ(cert.publicKey().algorithm(), QSsl::Ec);
    EXPECT_TRUE(cert.isSelfSigned());
    QFile keyFile(paths.key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // The key must load through Qt's own classes as a PEM elliptic-curve private key, the form the
    // TLS layer reads.
    ASSERT_FALSE(key.isNull()) << "Qt's TLS reads the key";

    const auto fingerprint = certificateFileFingerprint(paths.certificate);
    ASSERT_TRUE(fingerprint.ok());
    EXPECT_TRUE(isFingerprint(*fingerprint));
    // Both routes must reach the same text: the file's PEM form and the certificate's DER encoding
    // of it.
    EXPECT_EQ(*certificateFingerprint(cert.toDer()), *fingerprint) << "PEM and DER give the same";

    // A second call keeps the identity other hosts may have pinned.
    const auto again = ensureTlsIdentity(paths, QStringLiteral("HQ"));
    ASSERT_TRUE(again.ok());
    // False means nothing was written: the key and certificate already there are kept, so the
    // fingerprint stays as it was.
    EXPECT_FALSE(*again);
    EXPECT_EQ(*certificateFileFingerprint(paths.certificate), *fingerprint);

    // Another identity has another fingerprint.
    const TlsIdentityPaths other{dir.filePath(QStringLiteral("b.key")), dir.filePath(QStringLiteral("b.crt"))};
    ASSERT_TRUE(ensureTlsIdentity(other, QStringLiteral("B")).ok());
    EXPECT_NE(*certificateFileFingerprint(other.certificate), *fingerprint);
}

TEST(TlsIdentity, AHalfIdentityIsReportedNotReplaced)
{
    QTemporaryDir dir;
    const TlsIdentityPaths paths{dir.filePath(QStringLiteral("id.key")), dir.filePath(QStringLiteral("id.crt"))};
    ASSERT_TRUE(ensureTlsIdentity(paths, QStringLiteral("HQ")).ok());
    const QByteArray keyBefore = [&] {
        QFile f(paths.key);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // With only the key left, the call must fail with an error naming the missing certificate
    // file, and must leave the key's bytes untouched.
    ASSERT_TRUE(QFile::remove(paths.certificate));
    const auto half = ensureTlsIdentity(paths, QStringLiteral("HQ"));
    ASSERT_FALSE(half.ok());
    EXPECT_TRUE(half.error().contains(QStringLiteral("id.crt"))) << half.error().toStdString();
    QFile f(paths.key);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), keyBefore);
}

TEST(TlsIdentity, FingerprintForm)
{
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false}, // stored lower case
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg", false},
        {"", false},
        {"yes", false},
    };
    // Only exactly 64 characters from 0-9 and a-f pass; upper case, one digit short, a non-hex
    // letter, empty and other text all fail.
    for (const auto &c : cases)
        EXPECT_EQ(isFingerprint(QLatin1String(c.text)), c.ok) << c.text;
    // Bytes that are not a certificate give an error rather than a fingerprint.
    EXPECT_FALSE(certificateFingerprint("not a certificate").ok());
}
