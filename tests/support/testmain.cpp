#include "support/childmode.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test binary gets a Qt application object so that event loops,
// timers, sockets and processes work as in the program.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int childExit = 0;
    if (dc::test::runChildModeIfRequested(childExit))
        return childExit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
