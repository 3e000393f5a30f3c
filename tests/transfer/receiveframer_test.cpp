/*
 * Drives ReceiveFramer, which turns raw socket reads into events: protocol messages split off by
 * their tag, runs of item data with the acknowledgements they owe, stray bytes, and messages that
 * grow past the protocol's limit. Each test appends reads, then calls next() until it returns
 * None. When a held message may still be incomplete, the framer reports how long the peer must
 * stay quiet, and flush() stands for that pause by handing out what is held. Data is cut out only
 * after expectData() is given a byte count, and stopData() turns the framer back to reading
 * messages.
 */
#include "transfer/receiveframer.h"
#include "transfer/wirecodec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dc::wire;
using Event = ReceiveFramer::Event;

namespace {

// What the framer hands out for a series of reads, written compactly:
// "M:TAG|body", "D:<size>+<acks>", "S:<text>", "O:TAG". With `quietBetween`
// the peer falls quiet after each read (as a lock-step peer does after each
// message), otherwise only after the last.
QStringList run(ReceiveFramer &framer, const QList<QByteArray> &reads, bool quietBetween = true)
{
    QStringList out;
    // Each read is handled in full before the next is appended, as with a peer that waits for an
    // answer. The quiet flag decides whether a pause is simulated after this read.
    for (qsizetype r = 0; r < reads.size(); ++r) {
        framer.append(reads.at(r));
        const bool quiet = quietBetween || r == reads.size() - 1;
        bool flushed = false;
        // Events are pulled until None. At None, the pause is simulated by a single flush(), but
        // only when the peer is quiet and the framer asked for a quiet time. The flushed flag
        // stops a second flush for the same read, so a None after the flush ends the loop.
        for (Event e = framer.next();; e = framer.next()) {
            if (e.kind == Event::None) {
                if (!quiet || flushed || framer.quietTimeNeeded() == 0)
                    break;
                e = framer.flush();
                flushed = true;
                if (e.kind == Event::None)
                    break;
            }
            switch (e.kind) {
            // For an open message, the body is the byte count, so the helper calls expectData with
            // it, as the session does. For example, "M:DCOPFL0000|2048" makes the next 2048 bytes
            // data.
            case Event::Message:
                out << QStringLiteral("M:%1|%2").arg(QString::fromLatin1(e.tag), QString::fromLatin1(e.bytes));
                // The session starts an item's data when it opens the file.
                if (e.tag == OpenFile)
                    framer.expectData(e.bytes.toLongLong());
                break;
            case Event::Data:
                // Data events are written as length and acknowledgements. For example, "D:24+1"
                // stands for the 24 bytes that complete a 1024-byte chunk.
                out << QStringLiteral("D:%1+%2").arg(e.bytes.size()).arg(e.acks);
                break;
            case Event::Stray:
                // Only the first 20 bytes of stray text are kept, which is why "some bytes, with a
                // comma" is expected as "some bytes, with a c".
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

// Gives n identical filler bytes, used as item data whose content does not matter.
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
    // In the split-chunk case, 1000 bytes complete no chunk (0 acks), the next 24 complete the
    // first 1024 (1 ack), and the last 1024 complete the second. With 3000 due, 2048 in one read
    // owe 2, and the remaining 952 end the item and owe 1, so a short final chunk is acknowledged
    // too. "DCCLFL0000," is 11 bytes, so with 1013 more, a read is exactly one 1024-byte chunk.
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
    // Each case gets a fresh framer. Afterwards nothing may stay buffered, which means every byte
    // ended up in some event.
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
            // The item is fed in pieces of the given size, with the last piece cut short. For
            // example, 1025 bytes in pieces of 512 arrive as 512, 512 and 1 and are acknowledged
            // 0, 1 and 1 times, two in all, matching (1025 + 1023) / 1024 = 2.
            for (qint64 at = 0; at < size; at += piece) {
                framer.append(bytes(static_cast<int>(std::min<qint64>(piece, size - at))));
                // Only Data events may appear here, since no byte beyond the item is fed.
                for (Event e = framer.next(); e.kind != Event::None; e = framer.next()) {
                    ASSERT_EQ(e.kind, Event::Data);
                    acks += e.acks;
                    data += e.bytes.size();
                }
            }
            EXPECT_EQ(data, size);
            EXPECT_EQ(acks, (size + 1023) / 1024) << size << " in pieces of " << piece;
            // Once the last byte of the item has been handed out, the framer no longer expects
            // data.
            EXPECT_FALSE(framer.receivingData());
        }
    }
}

TEST(ReceiveFramer, StoppingTheDataTurnsTheRestIntoMessagesAgain)
{
    ReceiveFramer framer;
    // With 4096 due and 100 arrived, dataExpected() falls to 3996. After stopData(), bytes that
    // would have counted as data are read as a close message.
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

TEST(ReceiveFramer, AMessageCutIntoPiecesIsPutTogetherBeforeItIsHandled)
{
    const QByteArray info = "DCWTSF0000,15;0;0;DATA;;a.txt;120;2026/03/05 10:00:00;D:\\Out\\" + QByteArray(3000, 'p')
        + ";.;a long description";
    struct Case {
        const char *what;
        QByteArray message;
        int piece;
        int quietMs; // what the framer asks for once everything is there (0: handled at once)
    };
    // Once their last byte is in, the receipt with its whole time and the acknowledgement need no
    // quiet time. The announcement, the introduction and the open still ask for kQuietMs.
    const Case cases[] = {
        {"an announcement longer than a segment", info, 1400, ReceiveFramer::kQuietMs},
        {"an announcement byte by byte", "DCWTSF0000,15;0;0;DATA;;a.txt;120;2026/03/05 10:00:00;D:\\Out;.;d", 1,
         ReceiveFramer::kQuietMs},
        {"an introduction in pieces", "DCINTG0000,A;Branch A;10.0.0.2;7002;12345678", 5, ReceiveFramer::kQuietMs},
        {"a receipt with its whole time", "DCFLRS0000,15;2026/03/05 10:00:00", 3, 0},
        {"an acknowledgement", "DCDCHR0000,", 4, 0},
        {"an open", "DCOPFL0000,230", 4, ReceiveFramer::kQuietMs},
    };
    for (const Case &c : cases) {
        ReceiveFramer framer;
        QList<QByteArray> pieces;
        for (qsizetype at = 0; at < c.message.size(); at += c.piece)
            pieces << c.message.mid(at, c.piece);
        // Nothing is handled while pieces arrive without a pause...
        for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
            framer.append(pieces.at(i));
            EXPECT_EQ(framer.next().kind, Event::None) << c.what << " after piece " << i;
            EXPECT_GT(framer.quietTimeNeeded(), 0) << c.what;
        }
        framer.append(pieces.last());
        EXPECT_EQ(framer.quietTimeNeeded(), c.quietMs) << c.what;
        // ...and the whole message comes out once.
        Event e = framer.next();
        if (e.kind == Event::None)
            e = framer.flush();
        EXPECT_EQ(e.kind, Event::Message) << c.what;
        EXPECT_EQ(e.tag + ',' + e.bytes, c.message) << c.what;
        EXPECT_EQ(framer.buffered(), 0) << c.what;
    }
}

TEST(ReceiveFramer, AMessageThatLacksFieldsWaitsLongerButIsHandledInTheEnd)
{
    ReceiveFramer framer;
    framer.append("COMMAND000,1;2;3;COMMAND;RUN;RECALC_PERSON;0;2026/03/05 10:00:00;;"); // ten fields
    EXPECT_EQ(framer.next().kind, Event::None);
    // Ten fields are too few for a command, so the framer asks for the longer kIncompleteQuietMs
    // instead of kQuietMs. Still, flush() yields the text as a Command message.
    EXPECT_EQ(framer.quietTimeNeeded(), ReceiveFramer::kIncompleteQuietMs);
    const Event e = framer.flush();
    EXPECT_EQ(e.kind, Event::Message);
    EXPECT_EQ(e.tag, Command);
    // Text with no tag is handed out as Stray at once instead of being held for a quiet time.
    framer.append("garbage without a tag");
    EXPECT_EQ(framer.next().kind, Event::Stray) << "text that cannot become a message is not held";
}

TEST(ReceiveFramer, EveryMessageOfTheProtocolCutIntoThreeBytePiecesComesOutWhole)
{
    const QByteArray messages[] = {
        "DCINTC0000,HQ",
        "DCINTG0000,A;Branch A;10.0.0.2;7002;12345678",
        "DCACCPD0000,",
        "DCSRCD0000,",
        "DCWTSF0000,15;0;0;DATA;;a.txt;120;2026/03/05 10:00:00;D:\\Out;.;desc",
        "DCRTRF0000,15;230;D:\\In",
        "DCNRRF0000,",
        "DCOPFL0000,230",
        "DCFLOD0000,230",
        "DCFLOE0000,0",
        "DCDCHR0000,",
        "DCCLFL0000,",
        "DCFLRS0000,15;2026/03/05 10:00:00",
        "DCFLRE0000,15",
        "DCFLRE0000,",
        "COMMAND000,310;0;0;COMMAND;RUN;GET_DATETIME;0;2026/03/05 10:00:00;;;clock",
        "CMDRANSC00,310;2025/03/05 14:07:09;77;SET_DATETIME",
        "CMDRANERR0,",
    };
    for (const QByteArray &message : messages) {
        ReceiveFramer framer;
        QStringList out;
        // Three-byte pieces cut every tag across reads. For example, "DCINTC0000,HQ" arrives as
        // "DCI", "NTC", "000", "0,H" and "Q".
        for (qsizetype at = 0; at < message.size(); at += 3) {
            framer.append(message.mid(at, 3));
            for (Event e = framer.next(); e.kind != Event::None; e = framer.next())
                out << QString::fromLatin1(e.tag + ',' + e.bytes);
        }
        // A message that next() has not handed out must be waiting on a quiet time, and a single
        // flush() must then yield it whole.
        if (out.isEmpty()) {
            ASSERT_GT(framer.quietTimeNeeded(), 0) << message.constData();
            const Event e = framer.flush();
            out << QString::fromLatin1(e.tag + ',' + e.bytes);
        }
        EXPECT_EQ(out, QStringList{QString::fromLatin1(message)}) << message.constData();
    }
}
