/*
 * Checks the wire codec through pure function calls, with no fixture or network. A message is a
 * tag, a comma and a body, and splitting one takes the text before the first comma as its tag.
 * ItemInfo turns eleven semicolon-separated fields into a body and reads them back. Each test
 * walks a table of cases and reports the offending input with any failure.
 */
#include "transfer/wirecodec.h"

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::wire;

TEST(WireCodec, MessagesAreTagCommaBodyAndAnEmptyBodyKeepsItsComma)
{
    struct Case {
        QByteArray tag, body, bytes;
    };
    // With an empty tag the body goes out unchanged and no comma is added. An empty body still
    // gets its comma, so Admitted is its tag plus the comma, twelve bytes in all.
    const Case cases[] = {
        {Admitted, "", "DCACCPD0000,"},
        {DataReceived, "", "DCDCHR0000,"},
        {Greeting, "HQ", "DCINTC0000,HQ"},
        {ReadyToReceive, "15;230;D:\\In", "DCRTRF0000,15;230;D:\\In"},
        {QByteArray(), "raw,data", "raw,data"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildMessage(c.tag, c.body), c.bytes) << c.bytes.constData();
    EXPECT_EQ(buildMessage(Admitted, {}).size(), 12);
}

TEST(WireCodec, SplittingTakesTheTextBeforeTheFirstComma)
{
    struct Case {
        QByteArray arrival, tag, body;
        bool known;
    };
    // A tag counts as known only on an exact match, letter case included. An arrival without a
    // comma is all tag with an empty body, so plain text becomes an unknown tag rather than a
    // body.
    const Case cases[] = {
        {"DCCLFL0000,", "DCCLFL0000", "", true},
        {"DCCLFL0000", "DCCLFL0000", "", true},        // without comma: still the close message
        {"DCCLFL00000,", "DCCLFL00000", "", false},    // one character more: data
        {"DCFLRS0000,7;2026/03/05 10:00:00", "DCFLRS0000", "7;2026/03/05 10:00:00", true},
        {"DCDCHR0000,DCDCHR0000,", "DCDCHR0000", "DCDCHR0000,", true}, // two joined: the first decides
        {"no tag here", "no tag here", "", false},
        {"dcclfl0000,", "dcclfl0000", "", false},      // case-sensitive
    };
    for (const Case &c : cases) {
        const Message m = splitMessage(c.arrival);
        EXPECT_EQ(m.tag, c.tag) << c.arrival.constData();
        EXPECT_EQ(m.body, c.body) << c.arrival.constData();
        EXPECT_EQ(isKnownTag(m.tag), c.known) << c.arrival.constData();
    }
    // EvalData counts fields from 1. Asking for field 2 returns everything after the first
    // separator, later commas included, and asking past the last field gives an empty string.
    EXPECT_EQ(EvalData(QStringLiteral("a,b,c"), 1), QStringLiteral("a"));
    EXPECT_EQ(EvalData(QStringLiteral("a,b,c"), 2), QStringLiteral("b,c"));
    EXPECT_EQ(EvalData(QStringLiteral("abc"), 2), QString());
    EXPECT_EQ(EvalData(QStringLiteral("a;b"), 2, QStringLiteral(";")), QStringLiteral("b"));
}

TEST(WireCodec, ItemInfoCarriesElevenFieldsWithTheSemicolonRules)
{
    ItemInfo info;
    info.SenderFileID = 15;
    info.CollID = 7;
    info.CollCount = 3;
    info.DataType = QStringLiteral("DATA");
    info.Actions = QString();
    info.FileName = QStringLiteral("a;b.txt");
    info.FileSize = 2049;
    info.SendTime = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));
    info.LocalPath = QStringLiteral("D:\\Out");
    info.RemotePath = QStringLiteral("APP.PATH\\In");
    info.Desc = QStringLiteral("x;y");
    const QString body = info.toBody();
    // A semicolon inside a field would split it, so toBody writes it as '|' in the file name and
    // as '.,' in the description. The empty Actions leaves two semicolons side by side, and the
    // time is written as yyyy/MM/dd HH:mm:ss.
    EXPECT_EQ(body, QStringLiteral("15;7;3;DATA;;a|b.txt;2049;2026/03/05 14:07:09;D:\\Out;APP.PATH\\In;x.,y"));

    // Parsing does not undo those replacements: the file name and description come back as they
    // were written.
    auto parsed = ItemInfo::parse(body);
    ASSERT_TRUE(parsed.ok()) << parsed.error().toStdString();
    EXPECT_EQ(parsed->FileName, QStringLiteral("a|b.txt"));
    EXPECT_EQ(parsed->Desc, QStringLiteral("x.,y"));
    EXPECT_EQ(parsed->SendTime, info.SendTime);
    EXPECT_EQ(parsed->FileSize, 2049);

    // Each of these must be refused. Parsing needs exactly eleven fields, a numeric id, a time in
    // the written format and a size that is not negative.
    const QString bad[] = {
        QStringLiteral("1;2;3;DATA;;f;10;2026/03/05 14:07:09;L;R"),          // ten fields
        QStringLiteral("x;2;3;DATA;;f;10;2026/03/05 14:07:09;L;R;D"),        // id not a number
        QStringLiteral("1;2;3;DATA;;f;10;yesterday;L;R;D"),                  // no date
        QStringLiteral("1;2;3;DATA;;f;-5;2026/03/05 14:07:09;L;R;D"),        // negative size
    };
    for (const QString &b : bad)
        EXPECT_FALSE(ItemInfo::parse(b).ok()) << b.toStdString();
}

TEST(WireCodec, TextTravelsInTheCodePage)
{
    const QString persian = QStringLiteral("گزارش ماه");
    const QByteArray bytes = encodeText(persian, "windows-1256");
    // The code page spends one byte per character here, so the byte count equals the character
    // count. A character outside the code page is written as '?'. Paths travel with backslashes,
    // and fromWirePath turns them back into '/'.
    EXPECT_EQ(bytes.size(), persian.size());
    EXPECT_EQ(decodeText(bytes, "windows-1256"), persian);
    EXPECT_EQ(encodeText(QStringLiteral("a中b"), "windows-1256"), QByteArray("a?b"));
    EXPECT_EQ(toWirePath(QStringLiteral("/srv/in/x")), QStringLiteral("\\srv\\in\\x"));
    EXPECT_EQ(fromWirePath(QStringLiteral("APP.PATH\\In")), QStringLiteral("APP.PATH/In"));
}
