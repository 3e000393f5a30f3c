#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace dc::wire {

// Between two new hosts, once both have agreed on it inside TLS, the
// conversation travels in frames: a 4-byte big-endian length, a type byte
// and the payload. Messages keep their tags and bodies ("TAG,body") but no
// longer need the quiet-time guessing of the old protocol, and item data
// streams in frames without an acknowledgement per chunk. Socket-free, so
// every way TCP may cut the bytes can be tested here.
struct Frame {
    // Compressed: a data block compressed on its own (zstd).
    enum Type : char { Message = 'M', Data = 'D', Compressed = 'Z' };
    Type type = Message;
    // Points into the framer's buffer: valid until the next append().
    QByteArrayView payload;
};

inline constexpr qsizetype kMaxFramePayload = 1024 * 1024;
// Data frames are kept small enough that a message queued behind one
// (a checkpoint, a pause) is not held up for long.
inline constexpr qsizetype kDataFrameBytes = 256 * 1024;

QByteArray buildFrame(Frame::Type type, const QByteArray &payload);
// The 5 bytes before a payload of `size` bytes.
void writeFrameHeader(char *at, Frame::Type type, qsizetype size);

class StreamFramer {
public:
    void append(const QByteArray &bytes);
    // The next whole frame, or nothing while it is still arriving or after
    // an error.
    std::optional<Frame> next();
    // A length over the limit or an unknown type: the peer does not speak
    // this protocol (or the stream is damaged); nothing more is read.
    bool failed() const { return !m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    qsizetype buffered() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    QString m_error;
};

} // namespace dc::wire
