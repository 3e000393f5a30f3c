// The apply step of a running host with an accounting program slower than
// the apply tick: one copy at a time, each outcome in the day log.
#include "e2efixture.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

TEST(ApplyE2E, ASlowLedgerRunsOneCopyAtATimeAndItsLimitAndFailuresAreLogged)
{
    E2EHost host(QStringLiteral("BRANCH01"), freePort());
    // Notes any earlier copy still alive, works for longer than the limit,
    // then fails.
    host.home().writeFile(QStringLiteral("ledger.sh"),
                          "#!/bin/sh\n"
                          "dir=$(dirname \"$0\")\n"
                          "for f in \"$dir\"/alive.*; do\n"
                          "  [ -e \"$f\" ] && kill -0 \"${f##*.}\" 2>/dev/null && echo \"overlap $$\" >> \"$dir/runs.txt\"\n"
                          "done\n"
                          ": > \"$dir/alive.$$\"\n"
                          "echo \"start $$\" >> \"$dir/runs.txt\"\n"
                          "sleep 2\n"
                          "exit 3\n");
    QFile::setPermissions(host.home().path(QStringLiteral("ledger.sh")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto set = [&](const char *key, const char *value) {
        return host.dc({QStringLiteral("config"), QStringLiteral("set"), QLatin1String(key), QLatin1String(value)}).exitCode;
    };
    ASSERT_EQ(set("AutoApplyReceivedFiles", "true"), 0);
    ASSERT_EQ(set("ApplyRunLimitSecond", "1"), 0);
    {
        // An item received earlier that waits to be applied.
        auto store = host.store();
        ASSERT_TRUE(store);
        NewFileIn in;
        in.FileName = QStringLiteral("prices");
        const qint64 id = *store->RegisterFileToReceive(in);
        FileInRow row = store->FileIn(id)->value();
        row.Status = QStringLiteral("RDS");
        ASSERT_TRUE(store->updateFileIn(row));
        ASSERT_TRUE(store->MakeFileInUsable(id));
    }
    host.setEnv(QStringLiteral("DATACOURIER_TIMING"),
                E2EHost::environment().value(QStringLiteral("DATACOURIER_TIMING")) + QStringLiteral(",apply=100"));
    ASSERT_TRUE(host.start());
    auto count = [&](const char *text) { return host.log().count(text); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return count(") ended with exit status 3 after ") >= 2; }, 90000))
        << host.log().constData();
    EXPECT_EQ(host.stop(), 0);
    const QByteArray runs = host.home().readFile(QStringLiteral("runs.txt"));
    EXPECT_FALSE(runs.contains("overlap")) << runs.constData();
    // Some twenty ticks fell within each copy's run; none started another.
    EXPECT_LE(runs.count("start"), count(") ended with exit status 3 after ") + 1) << runs.constData();
    EXPECT_GE(count("longer than ApplyRunLimitSecond (1 s)"), 2) << host.log().constData();
    EXPECT_LE(count("longer than ApplyRunLimitSecond (1 s)"), runs.count("start")) << host.log().constData();
}
