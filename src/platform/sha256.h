#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace dc {

// SHA-256 through OpenSSL, which uses the processor's SHA instructions
// (Qt's own implementation is several times slower; a streamed item is
// hashed on both sides at the link's speed).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void reset();
    void add(const char *data, qsizetype size);
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }
    // The digest as 64 lowercase hex digits; the hash starts over.
    QString hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace dc
