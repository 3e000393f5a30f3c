/*
 * Wraps an OpenSSL digest context behind a private State, so callers need no OpenSSL headers.
 * State creates and frees the context, reset starts a SHA-256 run, add feeds it, and hex finishes
 * it and starts over.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace dc {

struct Sha256::State {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr);
}

void Sha256::add(const char *data, qsizetype size)
{
    // Zero and negative sizes are skipped, so a negative qsizetype is never turned into a huge
    // size_t.
    if (size > 0)
        EVP_DigestUpdate(m_state->ctx, data, size_t(size));
}

QString Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->ctx, digest, &length);
    // A finished context accepts no more data, so resetting at once lets the same object hash the
    // next item.
    reset();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace dc
