/*
 * Tests StreamFramer, which collects bytes through append() and returns whole typed frames from
 * next(), each as a type char and a payload. Frames are built with buildFrame, so the tests check
 * that framing does not depend on how the stream is cut. They also check that input outside the
 * protocol sets failed() for good: once failed, the framer returns no later frames.
 */
#include "transfer/streamframer.h"

#include <QList>

#include <gtest/gtest.h>

using namespace dc::wire;

namespace {

struct Seen {
    char type;
    QByteArray payload;
    bool operator==(const Seen &) const = default;
};

// Feeds `bytes` in pieces of `piece` bytes and collects every frame.
QList<Seen> feed(const QByteArray &bytes, qsizetype piece, StreamFramer &framer)
{
    QList<Seen> seen;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        framer.append(bytes.mid(at, piece));
        // One piece can complete several frames or none, so every ready frame is drained after
        // each append.
        while (auto frame = framer.next())
            seen.append({frame->type, frame->payload.toByteArray()});
    }
    return seen;
}

} // namespace

TEST(StreamFramerTest, FramesComeOutWholeHoweverTheBytesAreCut)
{
    const QByteArray data(300000, 'x');
    const QByteArray bytes = buildFrame(Frame::Message, "DCWTSF0000,1;2;3") + buildFrame(Frame::Data, data)
        + buildFrame(Frame::Message, QByteArray()) + buildFrame(Frame::Data, "tail");
    const QList<Seen> expected{{'M', "DCWTSF0000,1;2;3"}, {'D', data}, {'M', QByteArray()}, {'D', "tail"}};
    // The small piece sizes cut frames at many different offsets. 65536 cuts inside the large
    // payload, and the last size delivers everything at once.
    for (qsizetype piece : {qsizetype(1), qsizetype(4), qsizetype(5), qsizetype(7), qsizetype(65536), bytes.size()}) {
        StreamFramer framer;
        EXPECT_EQ(feed(bytes, piece, framer), expected) << "pieces of " << piece;
        EXPECT_FALSE(framer.failed());
        // Nothing is left over once the last frame is taken.
        EXPECT_EQ(framer.buffered(), 0);
    }
}

TEST(StreamFramerTest, WhatIsNotThisProtocolStopsTheFramer)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"a length over the limit", QByteArray("\x00\x20\x00\x02M", 5)},
        {"a zero length", QByteArray("\x00\x00\x00\x00M", 5)},
        {"an unknown type", QByteArray("\x00\x00\x00\x02Xz", 6)},
        {"old-protocol text", QByteArray("DCWTSF0000,1;2;3")},
    };
    for (const Case &c : cases) {
        StreamFramer framer;
        // A valid frame follows the bad bytes. It must not be recovered.
        framer.append(c.bytes + buildFrame(Frame::Message, "DCHASH0000,ab"));
        EXPECT_FALSE(framer.next().has_value()) << c.what;
        EXPECT_TRUE(framer.failed()) << c.what;
        framer.append(buildFrame(Frame::Message, "more"));
        EXPECT_FALSE(framer.next().has_value()) << c.what << ": nothing after the error";
    }
}
