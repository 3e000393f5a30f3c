#include "platform/sha256.h"

#include <QFile>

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
    if (size > 0)
        EVP_DigestUpdate(m_state->ctx, data, size_t(size));
}

QString Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->ctx, digest, &length);
    reset();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString Sha256::ofFile(const QString &path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    qint64 left = length < 0 ? file.size() : length;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (left > 0) {
        const qint64 n = file.read(block.data(), std::min<qint64>(left, block.size()));
        if (n <= 0)
            return {};
        hash.add(block.constData(), qsizetype(n));
        left -= n;
    }
    return hash.hex();
}

} // namespace dc
