/*
 * Tests ChildProcess: start runs a program in a given folder with its arguments, refuses a second
 * start while one runs, emits finished with how the program ended and reports an error for a
 * missing program. Destroying the object leaves a running program alive.
 */
#include "platform/childprocess.h"
#include "platform/processinfo.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

using namespace dc;
using namespace dc::test;

TEST(ChildProcess, RunsInItsFolderWithItsArgumentsAndReportsHowItEnded)
{
    TempHome home(TempHome::Contents::Empty);
    ChildProcess child;
    QList<ChildEnd> ends;
    QObject::connect(&child, &ChildProcess::finished, [&](qint64, const ChildEnd &end) { ends.append(end); });
    // With "sh" as $0, $@ is ";;a b;" and an empty string, so printf writes ";;a b;||"; read fails
    // on the null device and the script exits 7.
    const QString script = QStringLiteral("pwd > out.txt; printf '%s|' \"$@\" >> out.txt; read line; exit 7");
    ASSERT_TRUE(child.start(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), script, QStringLiteral("sh"), QStringLiteral(";;a b;"), QString()},
                            home.root()));
    EXPECT_TRUE(child.isRunning());
    EXPECT_GT(child.pid(), 0);
    EXPECT_FALSE(child.start(QStringLiteral("/bin/true"), {}, QString())) << "one child at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.isEmpty(); }, 30000));
    EXPECT_EQ(ends.first().kind, ChildEnd::Kind::Exited);
    EXPECT_EQ(ends.first().code, 7) << "standard input is the null device: `read` ends at once";
    EXPECT_FALSE(child.isRunning());
    EXPECT_EQ(child.pid(), 0);
    // The folder is compared through its canonical path, the form pwd reports.
    EXPECT_EQ(home.readFile(QStringLiteral("out.txt")), QFile::encodeName(QDir(home.root()).canonicalPath()) + "\n;;a b;||");

    const auto missing = child.start(home.path(QStringLiteral("nothing-here")), {}, QString());
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.error().isEmpty());
    EXPECT_FALSE(child.isRunning());
}

TEST(ChildProcess, LettingGoOfTheObjectLeavesTheProgramRunning)
{
    auto child = std::make_unique<ChildProcess>();
    ASSERT_TRUE(child->start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, QString()));
    const qint64 pid = child->pid();
    // After the object is gone the program must still run; it is killed directly afterwards.
    child.reset();
    EXPECT_TRUE(isProcessAlive(pid));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}
