#include "transfer/receiveframer.h"

#include "transfer/wirecodec.h"

#include <algorithm>

namespace dc::wire {

void ReceiveFramer::append(const QByteArray &bytes)
{
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

void ReceiveFramer::expectData(qint64 size, int chunkSize)
{
    m_dataTotal = std::max<qint64>(0, size);
    m_dataReceived = 0;
    m_chunkSize = std::max(1, chunkSize);
}

void ReceiveFramer::stopData()
{
    m_dataTotal = 0;
    m_dataReceived = 0;
}

qint64 ReceiveFramer::chunksComplete(qint64 received) const
{
    // The last chunk may be short: once everything is there it counts.
    if (received >= m_dataTotal)
        return (m_dataTotal + m_chunkSize - 1) / m_chunkSize;
    return received / m_chunkSize;
}

ReceiveFramer::Event ReceiveFramer::next()
{
    Event event;
    const qsizetype available = buffered();
    if (available <= 0)
        return event;

    if (receivingData()) {
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(available, dataExpected()));
        event.kind = Event::Data;
        event.bytes = m_buffer.mid(m_offset, take);
        m_offset += take;
        const qint64 before = chunksComplete(m_dataReceived);
        m_dataReceived += take;
        event.acks = static_cast<int>(chunksComplete(m_dataReceived) - before);
        return event;
    }

    // One read, one message: without a terminator the rest of what
    // arrived belongs to it.
    QByteArray text = m_buffer.mid(m_offset);
    m_offset = m_buffer.size();
    const Message message = splitMessage(text);
    if (!isKnownTag(message.tag)) {
        event.kind = Event::Stray;
        event.bytes = text;
        return event;
    }
    if (text.size() > kMaxMessageBytes) {
        event.kind = Event::Oversized;
        event.tag = message.tag;
        event.bytes = text;
        return event;
    }
    event.kind = Event::Message;
    event.tag = message.tag;
    event.bytes = message.body;
    return event;
}

} // namespace dc::wire
