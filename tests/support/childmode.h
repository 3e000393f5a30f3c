#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace dc::test {

// Lets a test start copies of its own binary as real child processes that
// do one registered job: the child runs with DC_TEST_CHILD=<name> and the
// job's return value is its exit status.
using ChildJob = std::function<int(const QStringList &args)>;

struct ChildModeRegistrar {
    ChildModeRegistrar(const char *name, ChildJob job);
};

// Used by the test main: runs the job when this process is such a child.
bool runChildModeIfRequested(int &exitCode);

// Starts this test binary as a child doing `name`; returns its exit status.
int runChild(const QString &name, const QStringList &args, int timeoutMs = 120000);

} // namespace dc::test
