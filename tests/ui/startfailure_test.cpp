/*
 * Checks that a run whose home lacks its settings file exits with 1 and reports why, once with
 * windows and once headless. Standard error always gets the reason; the prompts' tell() gets it
 * only when not headless.
 */
#include "uifixture.h"

#include "app/commands/commandline.h"
#include "ui/desktop.h"

#include <QTemporaryDir>
#include <QTextStream>

using namespace dc;
using namespace dc::test;

TEST(DesktopStartFailure, TheReasonIsShownInAMessageBoxAsWellAsOnStandardErrorButNotWhenHeadless)
{
    // A home without its settings file: the start fails before any window.
    QTemporaryDir home;
    // Each round builds its own prompts, command line and streams, so texts recorded in the first
    // round cannot leak into the second.
    for (const bool headless : {false, true}) {
        ScriptedPrompts prompts;
        auto commandLine = makeCommandLine();
        // This runner would return 0, so the expected exit code 1 can only come from the start
        // failing before the runner is reached.
        commandLine->setDesktopRunner([](CourierHost &, InstanceGuard &) { return 0; });
        commandLine->setDesktopFailureNotice(&ui::showStartFailure);
        QString outText, errText, inText;
        QTextStream out(&outText), err(&errText), in(&inText);
        QStringList args{QStringLiteral("datacourier"), QStringLiteral("--home"), home.path(), QStringLiteral("run")};
        if (headless)
            args << QStringLiteral("--headless");
        EXPECT_EQ(commandLine->run(args, out, err, in), 1);
        out.flush();
        err.flush();
        if (headless) {
            EXPECT_TRUE(prompts.told.isEmpty());
        } else {
            ASSERT_EQ(prompts.told.size(), 1);
            EXPECT_FALSE(prompts.told.first().isEmpty());
            // The message box text must appear verbatim inside standard error, so both channels
            // give the same reason.
            EXPECT_TRUE(errText.contains(prompts.told.first())) << "the same text on standard error";
        }
        EXPECT_FALSE(errText.isEmpty());
    }
}
