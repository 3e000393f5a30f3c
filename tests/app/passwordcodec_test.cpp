/*
 * Checks the key-based password codec. DecodeWithKey reads the text as hex pairs and XORs each
 * byte with the decimal digits of the key's character codes, taken in turn. EncodeWithKey must
 * produce text that decodes back to the same password. A table test pins the decoding edge cases,
 * a round-trip test crosses several passwords with several keys, and a last test pins what
 * encoding refuses.
 */
#include "app/passwordcodec.h"

#include <gtest/gtest.h>

using dc::DecodeWithKey;
using dc::EncodeWithKey;

namespace {
struct DecodeCase {
    const char *what;
    QString text;
    QString key;
    QString expected;
};
} // namespace

// Key "A" has code 65, so its digits are '6' (0x36) and '5' (0x35), used in
// turn. Persian yeh is 237 in the code page: three digits '2','3','7'.
TEST(DecodeWithKey, Table)
{
    const QString yeh(QChar(0x06CC));
    // Worked rows: "4551" with key "A" gives 0x45 ^ 0x36 = 0x73 's' and 0x51 ^ 0x35 = 0x64 'd'. In
    // "455" the lone '5' is 0x05 ^ 0x35 = 0x30 '0'. With yeh as the key, "53" gives 0x53 ^ 0x32 =
    // 0x61 'a'.
    const DecodeCase cases[] = {
        {"empty key gives an empty password", QStringLiteral("4551"), QString(), QString()},
        {"empty text", QString(), QStringLiteral("A"), QString()},
        {"pairs xor the cycling key digits", QStringLiteral("4551"), QStringLiteral("A"), QStringLiteral("sd")},
        {"lower-case hex digits", QStringLiteral("4a"), QStringLiteral("A"), QString(QChar(0x4A ^ 0x36))},
        {"the key digits wrap around", QStringLiteral("455145"), QStringLiteral("A"), QStringLiteral("sds")},
        {"odd length: last character read alone", QStringLiteral("455"), QStringLiteral("A"), QStringLiteral("s0")},
        {"three-digit code contributes three digits", QStringLiteral("535154"), yeh, QStringLiteral("abc")},
        {"mixed two- and three-digit codes", QStringLiteral("57565151"), QStringLiteral("A") + yeh,
         QStringLiteral("ac") + QChar(0x51 ^ 0x32) + QChar(0x51 ^ 0x33)},
        {"non-hex first character reads as 0", QStringLiteral("G1"), QStringLiteral("A"), QStringLiteral("6")},
        {"non-hex second character ends the number", QStringLiteral("1G"), QStringLiteral("A"), QStringLiteral("7")},
    };
    for (const DecodeCase &c : cases)
        EXPECT_EQ(DecodeWithKey(c.text, c.key), c.expected) << c.what;
}

TEST(EncodeWithKey, RoundTripsThroughTheDecoder)
{
    const QString yeh(QChar(0x06CC));
    const QString passwords[] = {QStringLiteral("secret"), QStringLiteral("p@ss;w0rd,<&>"),
                                 QStringLiteral("رمز عبور"), QString()};
    const QString keys[] = {QStringLiteral("tvnDC"), QStringLiteral("A"), yeh + QStringLiteral("x")};
    for (const QString &key : keys)
        for (const QString &pw : passwords) {
            const auto hex = EncodeWithKey(pw, key);
            ASSERT_TRUE(hex.ok()) << hex.error().toStdString();
            // Each character becomes exactly two hex digits, so an empty password encodes to empty
            // text.
            EXPECT_EQ(hex->size(), pw.size() * 2);
            EXPECT_EQ(DecodeWithKey(*hex, key), pw);
        }
}

TEST(EncodeWithKey, RefusesAnEmptyKeyAndCharactersOutsideTheCodePage)
{
    EXPECT_FALSE(EncodeWithKey(QStringLiteral("secret"), QString()).ok());
    EXPECT_FALSE(EncodeWithKey(QStringLiteral("中"), QStringLiteral("k")).ok());
}
