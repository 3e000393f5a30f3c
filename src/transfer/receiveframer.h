#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>

namespace dc::wire {

// Cuts what arrives on one connection into control messages and item data.
// The protocol has no lengths or terminators: while an item's file is open
// and bytes are still due, whatever arrives is file data, up to the
// announced size. Anything else is a message, split at its first comma.
// A lock-step peer sends one message and then waits, so a message is
// complete when its form says so (a tag with an empty body, a receipt with
// its whole time) or when nothing more has come for a short quiet time;
// one that lacks fields gets a longer one. A message cut into several reads
// (a long item description, a slow link) is thus put together again. The
// framer holds no socket, file or timer, so every way TCP may cut or join
// the bytes can be tested here.
class ReceiveFramer {
public:
    struct Event {
        enum Kind {
            None,      // nothing buffered
            Message,   // a known tag with its body
            Data,      // item bytes while they are due; `acks` acknowledgements are now owed
            Stray,     // text with no known tag while no item bytes are due
            Oversized, // a "message" longer than any the protocol has
        };
        Kind kind = None;
        QByteArray tag;
        QByteArray bytes; // the body of a message, or the data / stray text
        int acks = 0;
    };

    // Appends one read's bytes.
    void append(const QByteArray &bytes);
    // The next piece of what was appended. Between two calls the caller may
    // start or stop an item's data, which changes how the rest is cut.
    // None also when a message has begun that may not be complete yet:
    // quietTimeNeeded() then says how long to wait for more before flush().
    Event next();
    // Milliseconds of quiet after which the pending message counts as
    // complete; 0 when nothing is pending.
    int quietTimeNeeded() const;
    // The pending message as it stands (the quiet time has passed).
    Event flush();

    // Quiet time for a message whose form may be complete, and for one
    // that still lacks fields (ten times as long).
    static constexpr int kQuietMs = 15;
    static constexpr int kIncompleteFactor = 10;
    static constexpr int kIncompleteQuietMs = kIncompleteFactor * kQuietMs;
    void setQuietTime(int ms) { m_quietMs = std::max(1, ms); }

    // `size` bytes of item data follow, whatever they look like; the sender
    // sends them in chunks of `chunkSize` and waits for one acknowledgement
    // per chunk.
    void expectData(qint64 size, int chunkSize = 1024);
    // No item data is due any more (the item was closed or dropped).
    void stopData();

    qint64 dataExpected() const { return m_dataTotal - m_dataReceived; }
    bool receivingData() const { return dataExpected() > 0; }
    qsizetype buffered() const { return m_buffer.size() - m_offset; }

private:
    qint64 chunksComplete(qint64 received) const;
    enum class Form { Complete, MayBeComplete, Incomplete, NoMessage };
    static Form formOf(const QByteArray &text);
    Event take(bool flushing);

    QByteArray m_buffer;
    qsizetype m_offset = 0;
    qint64 m_dataTotal = 0;
    qint64 m_dataReceived = 0;
    int m_chunkSize = 1024;
    int m_quietMs = kQuietMs;
};

} // namespace dc::wire
