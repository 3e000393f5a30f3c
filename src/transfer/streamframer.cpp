/*
 * Encodes and decodes the frames of the streaming protocol. Each header holds the payload length
 * plus one, for the type byte, as four big-endian bytes, followed by the type. StreamFramer
 * collects arriving bytes and hands out whole frames, moving a read offset instead of copying.
 */
#include "transfer/streamframer.h"

#include <QString>

#include <cstring>

namespace dc::wire {

void writeFrameHeader(char *at, Frame::Type type, qsizetype size)
{
    // Example: a 262144-byte data payload gets the length 262145.
    const quint32 length = quint32(size + 1);
    at[0] = char(length >> 24);
    at[1] = char(length >> 16);
    at[2] = char(length >> 8);
    at[3] = char(length);
    at[4] = char(type);
}

QByteArray buildFrame(Frame::Type type, const QByteArray &payload)
{
    QByteArray frame(5 + payload.size(), Qt::Uninitialized);
    writeFrameHeader(frame.data(), type, payload.size());
    memcpy(frame.data() + 5, payload.constData(), size_t(payload.size()));
    return frame;
}

void StreamFramer::append(const QByteArray &bytes)
{
    if (failed())
        return;
    // The consumed front is removed only once it is at least half the buffer, which keeps the
    // copying rare.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

std::optional<Frame> StreamFramer::next()
{
    if (failed() || buffered() < 5)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(m_buffer.constData() + m_offset);
    const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    const char type = char(p[4]);
    // The length is checked before the frame is complete, so an oversized one fails at once. A
    // length of 0 cannot hold the type byte. Once set, m_error stops every later append and next.
    if (length < 1 || length > quint32(kMaxFramePayload + 1)) {
        m_error = QStringLiteral("a frame of %1 bytes is longer than any this protocol has").arg(length);
        return std::nullopt;
    }
    if (type != Frame::Message && type != Frame::Data && type != Frame::Compressed) {
        m_error = QStringLiteral("a frame of unknown type %1").arg(int(uchar(type)));
        return std::nullopt;
    }
    // A whole frame is its 4 length bytes plus `length` bytes, the type included.
    if (buffered() < qsizetype(4 + length))
        return std::nullopt;
    Frame frame;
    frame.type = Frame::Type(type);
    frame.payload = QByteArrayView(m_buffer.constData() + m_offset + 5, qsizetype(length) - 1);
    m_offset += 4 + qsizetype(length);
    return frame;
}

} // namespace dc::wire
