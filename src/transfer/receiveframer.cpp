/*
 * Turns buffered bytes into data, message, stray or oversized events. append adds bytes after
 * m_offset, which marks what earlier events consumed. While data is due, next hands out up to the
 * outstanding count as data and counts the chunks that completed. Otherwise take judges the
 * pending text by formOf and returns it, or returns nothing so the caller can wait
 * quietTimeNeeded() and then call flush(). expectData and stopData, called between events, switch
 * between the two modes.
 */
#include "transfer/receiveframer.h"

#include "transfer/wirecodec.h"

#include <algorithm>

namespace dc::wire {

void ReceiveFramer::append(const QByteArray &bytes)
{
    // The buffer is emptied only when every byte was consumed, so a message still arriving stays
    // in place and grows.
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

void ReceiveFramer::expectData(qint64 size, int chunkSize)
{
    // A negative size means no data is due; a chunk size of at least 1 keeps the divisions below
    // from dividing by zero.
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
        // No more than what is still due is taken, so a message that follows the data in the same
        // read stays buffered.
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(available, dataExpected()));
        event.kind = Event::Data;
        event.bytes = m_buffer.mid(m_offset, take);
        m_offset += take;
        const qint64 before = chunksComplete(m_dataReceived);
        m_dataReceived += take;
        // Acks are the chunks completed by this piece, e.g. going from 1000 to 2100 bytes
        // completes 2 chunks of 1024.
        event.acks = static_cast<int>(chunksComplete(m_dataReceived) - before);
        return event;
    }

    return take(false);
}

int ReceiveFramer::quietTimeNeeded() const
{
    if (receivingData() || buffered() <= 0)
        return 0;
    const Form form = formOf(m_buffer.mid(m_offset));
    // At the default of 15 ms, a message that lacks fields waits 150 ms and one that may be
    // complete waits 15 ms.
    return form == Form::Incomplete ? kIncompleteFactor * m_quietMs : form == Form::MayBeComplete ? m_quietMs : 0;
}

ReceiveFramer::Event ReceiveFramer::flush()
{
    if (receivingData() || buffered() <= 0)
        return {};
    return take(true);
}

// Messages have no terminator: what the peer sent before waiting for an
// answer is one message, the rest of it included.
ReceiveFramer::Event ReceiveFramer::take(bool flushing)
{
    Event event;
    const QByteArray text = m_buffer.mid(m_offset);
    const Message message = splitMessage(text);
    const bool known = isKnownTag(message.tag);
    // The size check comes before the form check, so an oversized text of a known tag is returned
    // even while it still looks unfinished, and all buffered bytes are consumed.
    if (known && text.size() > kMaxMessageBytes) {
        m_offset = m_buffer.size();
        event.kind = Event::Oversized;
        event.tag = message.tag;
        event.bytes = text;
        return event;
    }
    const Form form = formOf(text);
    // Complete text, and text with no known tag, go on at once.
    if (!flushing && (form == Form::MayBeComplete || form == Form::Incomplete))
        return event; // wait for the rest or for quiet
    // Everything buffered is one message: the protocol has no terminator, so trailing bytes become
    // part of its body.
    m_offset = m_buffer.size();
    if (!known) {
        event.kind = Event::Stray;
        event.bytes = text;
        return event;
    }
    event.kind = Event::Message;
    event.tag = message.tag;
    event.bytes = message.body;
    return event;
}

ReceiveFramer::Form ReceiveFramer::formOf(const QByteArray &text)
{
    const qsizetype comma = text.indexOf(',');
    const QByteArray tag = comma < 0 ? text : text.left(comma);
    if (comma < 0) {
        // A tag still arriving, or a close message without its comma.
        if (isKnownTag(tag))
            return Form::MayBeComplete;
        // Text that is the start of a known tag may become that tag with more bytes.
        for (const QByteArray &known : {Greeting, Introduction, Admitted, Refused, WantToSend, ReadyToReceive,
                                        NotReady, OpenFile, FileOpened, FileOpenError, DataReceived, CloseFile,
                                        FileReceived, FileReceiveError, Command, CommandRan, CommandFailed, FastOffer})
            if (known.startsWith(tag))
                return Form::Incomplete;
        return Form::NoMessage;
    }
    if (!isKnownTag(tag))
        return Form::NoMessage;
    const QByteArray body = text.mid(comma + 1);
    const qsizetype fields = body.count(';') + 1;
    if (tag == Admitted || tag == Refused || tag == NotReady || tag == DataReceived || tag == CloseFile)
        return Form::Complete; // the body is empty
    if (tag == FastOffer)
        return body.isEmpty() ? Form::Incomplete : Form::Complete; // a version number
    if (tag == FileReceived) {
        // SenderFileID;YYYY/MM/DD HH:mm:ss
        const QByteArray time = body.mid(body.indexOf(';') + 1);
        // 19 is the length of "YYYY/MM/DD HH:mm:ss"; with no ';', the single field fails the
        // check.
        return fields >= 2 && time.size() >= 19 ? Form::Complete : Form::Incomplete;
    }
    // Fields are counted as semicolons plus one, e.g. a WantToSend body with 10 semicolons has the
    // 11 it needs.
    const qsizetype needed = tag == WantToSend || tag == Command ? 11
        : tag == Introduction                                   ? 4
        : tag == ReadyToReceive                                 ? 3
                                                                : 1;
    // A one-field tag with an empty body still waits, except the four answers whose body may be
    // empty.
    if (fields < needed || (needed == 1 && body.isEmpty() && tag != FileReceiveError && tag != CommandRan
                            && tag != CommandFailed && tag != FileOpenError))
        return Form::Incomplete;
    return Form::MayBeComplete;
}

} // namespace dc::wire
