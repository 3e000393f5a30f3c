#include "transfer/receiveframer.h"
#include "transfer/wirecodec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dc::wire;
using Event = ReceiveFramer::Event;

namespace {

// What the framer hands out for a series of reads, written compactly:
// "M:TAG|body", "D:<size>+<acks>", "S:<text>", "O:TAG".
QStringList run(ReceiveFramer &framer, const QList<QByteArray> &reads)
{
    QStringList out;
    for (const QByteArray &read : reads) {
        framer.append(read);
        for (Event e = framer.next(); e.kind != Event::None; e = framer.next()) {
            switch (e.kind) {
            case Event::Message:
                out << QStringLiteral("M:%1|%2").arg(QString::fromLatin1(e.tag), QString::fromLatin1(e.bytes));
                // The session starts an item's data when it opens the file.
                if (e.tag == OpenFile)
                    framer.expectData(e.bytes.toLongLong());
                break;
            case Event::Data:
                out << QStringLiteral("D:%1+%2").arg(e.bytes.size()).arg(e.acks);
                break;
            case Event::Stray:
                out << QStringLiteral("S:") + QString::fromLatin1(e.bytes.left(20));
                break;
            case Event::Oversized:
                out << QStringLiteral("O:") + QString::fromLatin1(e.tag);
                break;
            case Event::None:
                break;
            }
        }
    }
    return out;
}

QByteArray bytes(int n, char c = 'x')
{
    return QByteArray(n, c);
}

} // namespace

TEST(ReceiveFramer, CutsReadsIntoMessagesAndItemDataHoweverTcpSplitsOrJoinsThem)
{
    // "DCOPFL0000,<n>" stands for the open after which n bytes of data are due.
    struct Case {
        const char *what;
        QList<QByteArray> reads;
        std::vector<const char *> expected;
    };
    const Case cases[] = {
        {"one message per read", {"DCINTG0000,A;B;1.2.3.4;7002", "DCCLFL0000,"},
         {"M:DCINTG0000|A;B;1.2.3.4;7002", "M:DCCLFL0000|"}},
        {"a chunk split across two reads is acknowledged once, when whole",
         {"DCOPFL0000,2048", bytes(1000), bytes(24), bytes(1024)},
         {"M:DCOPFL0000|2048", "D:1000+0", "D:24+1", "D:1024+1"}},
        {"the last chunk joined with the close message",
         {"DCOPFL0000,1500", bytes(1024), bytes(476) + "DCCLFL0000,"},
         {"M:DCOPFL0000|1500", "D:1024+1", "D:476+1", "M:DCCLFL0000|"}},
        {"two chunks in one read owe two acknowledgements",
         {"DCOPFL0000,3000", bytes(2048), bytes(952)},
         {"M:DCOPFL0000|3000", "D:2048+2", "D:952+1"}},
        {"a tag at the start of a chunk is data while data is due",
         {"DCOPFL0000,2048", "DCCLFL0000," + bytes(1013), "COMMAND000," + bytes(1013)},
         {"M:DCOPFL0000|2048", "D:1024+1", "D:1024+1"}},
        {"data, close and whatever follows in one read: the rest is one message",
         {"DCOPFL0000,10", bytes(10) + "DCCLFL0000,DCWTSF0000,x"},
         {"M:DCOPFL0000|10", "D:10+1", "M:DCCLFL0000|DCWTSF0000,x"}},
        {"an empty item has no data: the close comes straight after the open",
         {"DCOPFL0000,0", "DCCLFL0000,"}, {"M:DCOPFL0000|0", "M:DCCLFL0000|"}},
        {"the close tag without comma is the close message",
         {"DCCLFL0000"}, {"M:DCCLFL0000|"}},
        {"a tag with one character more is not a message", {"DCCLFL00000,"}, {"S:DCCLFL00000,"}},
        {"text with no known tag is stray", {"some bytes, with a comma"}, {"S:some bytes, with a c"}},
        {"a message longer than any the protocol has", {"DCWTSF0000," + bytes(kMaxMessageBytes)}, {"O:DCWTSF0000"}},
    };
    for (const Case &c : cases) {
        ReceiveFramer framer;
        QStringList expected;
        for (const char *e : c.expected)
            expected << QString::fromLatin1(e);
        EXPECT_EQ(run(framer, c.reads), expected) << c.what;
        EXPECT_EQ(framer.buffered(), 0) << c.what;
    }
}

TEST(ReceiveFramer, AcknowledgementsMatchTheChunksOfAnySizeReadInAnyPieces)
{
    // Whatever the pieces, an item of n bytes owes ceil(n / 1024) acknowledgements.
    for (qint64 size : {1, 1023, 1024, 1025, 2048, 2049, 70000}) {
        for (int piece : {1, 7, 512, 1024, 1500, 4096}) {
            ReceiveFramer framer;
            framer.expectData(size);
            int acks = 0;
            qint64 data = 0;
            for (qint64 at = 0; at < size; at += piece) {
                framer.append(bytes(static_cast<int>(std::min<qint64>(piece, size - at))));
                for (Event e = framer.next(); e.kind != Event::None; e = framer.next()) {
                    ASSERT_EQ(e.kind, Event::Data);
                    acks += e.acks;
                    data += e.bytes.size();
                }
            }
            EXPECT_EQ(data, size);
            EXPECT_EQ(acks, (size + 1023) / 1024) << size << " in pieces of " << piece;
            EXPECT_FALSE(framer.receivingData());
        }
    }
}

TEST(ReceiveFramer, StoppingTheDataTurnsTheRestIntoMessagesAgain)
{
    ReceiveFramer framer;
    framer.expectData(4096);
    framer.append(bytes(100));
    EXPECT_EQ(framer.next().kind, Event::Data);
    EXPECT_EQ(framer.dataExpected(), 3996);
    framer.stopData();
    framer.append("DCCLFL0000,");
    const Event e = framer.next();
    EXPECT_EQ(e.kind, Event::Message);
    EXPECT_EQ(e.tag, CloseFile);
}
