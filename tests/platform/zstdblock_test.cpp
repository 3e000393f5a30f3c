/*
 * Tests compressBlock and decompressBlock. compressBlock returns an empty array when compression
 * would not shrink the input. decompressBlock takes an upper bound on the output size and fails,
 * instead of expanding, when a block would exceed that bound or is not valid zstd.
 */
#include "platform/zstdblock.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>


using namespace dc;

TEST(ZstdBlockTest, ABlockComesBackAsItWasAndOnlyWhenItShrinks)
{
    const QByteArray text = QByteArray("ledger line 0042;1403/09/22;12500000\n").repeated(6000);
    const QByteArray packed = compressBlock(text, 3);
    ASSERT_FALSE(packed.isEmpty());
    EXPECT_LT(packed.size(), text.size() / 10);
    const auto back = decompressBlock(packed, text.size());
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    EXPECT_EQ(*back, text);

    QByteArray noise(64 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same noise on each run; the array is filled four bytes at a time.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    EXPECT_TRUE(compressBlock(noise, 3).isEmpty()) << "random bytes are sent as they are";
}

TEST(ZstdBlockTest, ABombOrADamagedBlockIsRefusedBeforeItExpands)
{
    // A block that says it expands to 64 MiB (zeros compress to almost nothing).
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    const QByteArray bomb = compressBlock(zeros, 1);
    ASSERT_FALSE(bomb.isEmpty());
    // The limit is far below the 64 MiB the block declares, so the refusal must come before the
    // output is produced.
    const auto refused = decompressBlock(bomb, 256 * 1024);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().contains(QLatin1String("more than"))) << refused.error().toStdString();

    QByteArray damaged = compressBlock(QByteArray("abcabcabc").repeated(1000), 3);
    // Flips bits in the middle byte so the block no longer decodes.
    damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x55);
    EXPECT_FALSE(decompressBlock(damaged, 1 << 20).ok());
    EXPECT_FALSE(decompressBlock(QByteArrayView("not zstd at all"), 1 << 20).ok());
}
