/*
 * Makes and reads this host's TLS identity with OpenSSL and Qt. ensureTlsIdentity generates an EC
 * P-256 key and a self-signed certificate in memory, renders both as PEM through memory BIOs, and
 * writes the key file before the certificate, removing the key again when the certificate cannot
 * be written. The fingerprint functions hash a certificate's DER public key, read from bytes or
 * from a file, and isFingerprint checks that form.
 */
#include "platform/tlsidentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace dc {

namespace {

// Lets unique_ptr release OpenSSL objects with their own free function, so every early return
// below frees the key, certificate, serial number and BIOs.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Copies what a memory BIO has collected; the BIO still owns its buffer, so the copy must be taken
// before the BIO is freed.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

Status writeFile(const QString &path, const QByteArray &bytes, bool secret)
{
    // Created with its final rights: the key is never readable by others,
    // not even for a moment.
    QFile file(path);
    // 0600 for the key, 0644 for the certificate; NewOnly refuses an existing file instead of
    // overwriting it.
    const QFileDevice::Permissions rights = secret ? (QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                                   : (QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, rights))
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // A short write or a failed flush removes the partial file.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.remove();
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return {};
}

} // namespace

Result<bool> ensureTlsIdentity(const TlsIdentityPaths &paths, const QString &commonName)
{
    using R = Result<bool>;
    const bool haveKey = QFile::exists(paths.key);
    const bool haveCert = QFile::exists(paths.certificate);
    // Both present: false says nothing was made; the files' contents are neither read nor checked.
    if (haveKey && haveCert)
        return false;
    if (haveKey != haveCert)
        return R::failure(QStringLiteral("ensureTlsIdentity: %1 exists without %2; restore the missing file (other "
                                         "hosts may have pinned this key) or remove both to make a new identity")
                              .arg(haveKey ? paths.key : paths.certificate, haveKey ? paths.certificate : paths.key));

    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        return R::failure(QStringLiteral("ensureTlsIdentity: OpenSSL could not make a P-256 key"));
    Cert cert(X509_new());
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof serial) != 1)
        return R::failure(QStringLiteral("ensureTlsIdentity: OpenSSL could not start a certificate"));
    serial[0] &= 0x7f; // a positive serial number
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
    // The value 2 means X.509 version 3.
    X509_set_version(cert.get(), 2);
    BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()));
    // Valid from a day back, so a peer whose clock runs behind does not see a certificate from the
    // future.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    // Trust is by pinned key, not by dates: the certificate outlives the
    // installation.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    // At most 64 characters, the bound X.509 sets for a common name.
    const QByteArray cn = commonName.left(64).toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()),
                               int(cn.size()), -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("DataCourier host"), -1,
                               -1, 0);
    // Self-signed: the issuer is the subject name just built.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return R::failure(QStringLiteral("ensureTlsIdentity: OpenSSL could not sign the certificate"));

    Bio keyPem(BIO_new(BIO_s_mem()));
    Bio certPem(BIO_new(BIO_s_mem()));
    if (!keyPem || !certPem || PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_X509(certPem.get(), cert.get()) != 1)
        return R::failure(QStringLiteral("ensureTlsIdentity: OpenSSL could not write the key or certificate"));
    if (Status s = writeFile(paths.key, bioBytes(keyPem.get()), true); !s)
        return R::failure(QStringLiteral("ensureTlsIdentity: ") + s.error());
    // The key is already on disk here; removing it on failure leaves neither file, so the next
    // call makes a fresh pair instead of reporting a half identity.
    if (Status s = writeFile(paths.certificate, bioBytes(certPem.get()), false); !s) {
        QFile::remove(paths.key);
        return R::failure(QStringLiteral("ensureTlsIdentity: ") + s.error());
    }
    return true;
}

Result<QString> certificateFingerprint(const QByteArray &pemOrDer)
{
    // PEM text starts with its dashed header line; anything else is read as DER.
    QSslCertificate cert(pemOrDer, pemOrDer.startsWith("-----") ? QSsl::Pem : QSsl::Der);
    if (cert.isNull())
        return Result<QString>::failure(QStringLiteral("certificateFingerprint: not a certificate"));
    const QByteArray spki = cert.publicKey().toDer();
    if (spki.isEmpty())
        return Result<QString>::failure(QStringLiteral("certificateFingerprint: the certificate's key is not readable"));
    // A SHA-256 hash is 32 bytes, so toHex gives 64 lowercase hex digits, the form isFingerprint
    // accepts.
    return QString::fromLatin1(QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toHex());
}

// Reads the whole file and leaves the choice between PEM and DER to certificateFingerprint.
Result<QString> certificateFileFingerprint(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QString>::failure(QStringLiteral("certificateFileFingerprint: cannot read %1: %2")
                                            .arg(path, file.errorString()));
    return certificateFingerprint(file.readAll());
}

bool isFingerprint(const QString &text)
{
    // Exactly 64 lowercase hex digits; upper-case hex or surrounding spaces fail.
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

} // namespace dc
