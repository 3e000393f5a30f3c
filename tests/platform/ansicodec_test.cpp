#include "platform/ansicodec.h"

#include <gtest/gtest.h>

TEST(AnsiCodec, PersianTextRoundTripsOneBytePerCharacter)
{
    const QString text = QStringLiteral("سلام گچپژ کتاب");
    const auto bytes = dc::ansiEncode(text);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), text.size());
    EXPECT_EQ(dc::ansiDecode(*bytes), text);
}

TEST(AnsiCodec, CharacterCodes)
{
    EXPECT_EQ(dc::ansiCharCode(QLatin1Char('A')), 65);
    EXPECT_EQ(dc::ansiCharCode(QChar(0x06CC)), 0xED); // Persian yeh
    EXPECT_EQ(dc::ansiCharCode(QChar(0x4E2D)), '?');  // not in the code page
}

TEST(AnsiCodec, PersianYehAndDigitsTakeTheirWindowsBestFit)
{
    const auto bytes = dc::ansiEncode(QStringLiteral("ی۱۲"));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, QByteArray("\xED" "12"));
}

TEST(AnsiCodec, RefusesTextTheCodePageCannotHold)
{
    EXPECT_FALSE(dc::ansiEncode(QStringLiteral("中文")).has_value());
}

#include "platform/processinfo.h"

#include <QProcess>
#include <QThread>

TEST(ProcessInfo, AProcessThatEndedIsNotAliveEvenBeforeItIsReaped)
{
    EXPECT_TRUE(dc::isProcessAlive(dc::currentProcessId()));
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    ASSERT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    // Until QProcess reaps it the child is a zombie; give it time to end.
    for (int i = 0; i < 100 && dc::isProcessAlive(pid); ++i)
        QThread::msleep(20);
    EXPECT_FALSE(dc::isProcessAlive(pid));
    child.waitForFinished();
}
