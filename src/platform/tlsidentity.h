#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QString>

namespace dc {

// This host's identity for the secure protocol: a private key (owner-only
// file) and a self-signed certificate for it, both PEM, in the home. Qt
// cannot make keys, so they are made with OpenSSL's own API.
struct TlsIdentityPaths {
    QString key;
    QString certificate;
};

// Makes an ECDSA P-256 key and a self-signed certificate for it (subject
// CN = commonName) unless both files exist; returns whether it made them.
// A key without its certificate (or the other way round) is an error, not
// something to overwrite: it may be the one other hosts have pinned.
Result<bool> ensureTlsIdentity(const TlsIdentityPaths &paths, const QString &commonName);

// The fingerprint hosts pin: SHA-256 of the certificate's public key
// (its DER SubjectPublicKeyInfo), 64 lowercase hex digits. A new
// certificate for the same key keeps the fingerprint.
Result<QString> certificateFingerprint(const QByteArray &pemOrDer);
Result<QString> certificateFileFingerprint(const QString &path);

// Whether the text is a fingerprint in that form.
bool isFingerprint(const QString &text);

} // namespace dc
