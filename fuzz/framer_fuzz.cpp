// Feeds arbitrary bytes to the receiving side's framer and to the parsing of
// announced items, as a hostile peer would send them: cut into reads at
// arbitrary places, with item data started and stopped between pieces.
#include "transfer/receiveframer.h"
#include "transfer/wirecodec.h"

#include <cstdint>
#include <cstdlib>

using namespace dc::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first bytes steer: how big the reads are and how much data an
    // item announces; the rest is what arrives.
    const size_t readSize = 1 + data[0] % 97;
    // The peer falls quiet after every read, or only at the end.
    const bool quietAfterEachRead = (data[0] & 0x80) != 0;
    const qint64 announced = static_cast<qint64>(data[1]) * 37;
    const QByteArray input(reinterpret_cast<const char *>(data + 2), static_cast<qsizetype>(size - 2));

    ReceiveFramer framer;
    qint64 handedOut = 0;
    qint64 dataBytes = 0;
    int acks = 0;
    int items = 0;
    for (qsizetype at = 0; at < input.size(); at += static_cast<qsizetype>(readSize)) {
        framer.append(input.mid(at, static_cast<qsizetype>(readSize)));
        const bool last = at + static_cast<qsizetype>(readSize) >= input.size();
        bool flushed = false;
        while (true) {
            ReceiveFramer::Event event = framer.next();
            if (event.kind == ReceiveFramer::Event::None) {
                if (flushed || framer.quietTimeNeeded() == 0 || !(quietAfterEachRead || last))
                    break;
                if (framer.quietTimeNeeded() < 0)
                    std::abort();
                event = framer.flush();
                flushed = true;
                if (event.kind == ReceiveFramer::Event::None)
                    break;
            }
            switch (event.kind) {
            case ReceiveFramer::Event::Data:
                dataBytes += event.bytes.size();
                acks += event.acks;
                handedOut += event.bytes.size();
                if (dataBytes > announced || event.acks < 0)
                    std::abort();
                break;
            case ReceiveFramer::Event::Message: {
                handedOut += event.tag.size() + 1 + event.bytes.size();
                if (!isKnownTag(event.tag))
                    std::abort();
                const QString body = decodeText(event.bytes, "windows-1256");
                if (event.tag == WantToSend || event.tag == Command) {
                    auto info = ItemInfo::parse(body);
                    if (info && info->FileSize < 0)
                        std::abort();
                }
                // Start an item's data after an open, as the session does.
                if (event.tag == OpenFile) {
                    framer.expectData(announced);
                    dataBytes = 0;
                    ++items;
                }
                else if (event.tag == CloseFile)
                    framer.stopData();
                break;
            }
            case ReceiveFramer::Event::Stray:
            case ReceiveFramer::Event::Oversized:
                handedOut += event.bytes.size();
                break;
            case ReceiveFramer::Event::None:
                break;
            }
        }
    }
    // Nothing is lost or invented, except the comma of a tag without one.
    if (handedOut < input.size() || handedOut > input.size() + input.size())
        std::abort();
    // At most one acknowledgement per chunk of every item started.
    if (acks > items * ((announced + 1023) / 1024))
        std::abort();
    return 0;
}
