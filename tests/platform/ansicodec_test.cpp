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

#include <QStringDecoder>
#include <QStringEncoder>

TEST(AnsiCodec, TheLookupTablesAgreeWithTheConverterForEveryByte)
{
    // The tables are built once per code page; every byte must decode as
    // Qt's converter decodes it and every character come back as its byte.
    for (const char *codePage : {"windows-1256", "windows-1252", "ISO-8859-6"}) {
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        QStringDecoder reference(codePage, QStringConverter::Flag::Stateless);
        ASSERT_TRUE(reference.isValid()) << codePage;
        const QString expected = reference.decode(all);
        EXPECT_EQ(dc::ansiDecode(all, codePage), expected) << codePage;
        for (int b = 0; b < 256; ++b) {
            const QChar ch = expected.at(b);
            if (ch.unicode() == 0xFFFD || ch.unicode() == 0x06CC || (ch.unicode() >= 0x06F0 && ch.unicode() <= 0x06F9))
                continue;
            const auto back = dc::ansiEncode(QString(ch), codePage);
            ASSERT_TRUE(back.has_value()) << codePage << " byte " << b;
            EXPECT_EQ(dc::ansiDecode(*back, codePage), QString(ch)) << codePage << " byte " << b;
        }
    }
    // A code page of several bytes per character still decodes, through
    // the converter.
    const QByteArray gbk = QStringEncoder("GBK").encode(QStringLiteral("中文"));
    EXPECT_EQ(dc::ansiDecode(gbk, "GBK"), QStringLiteral("中文"));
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
