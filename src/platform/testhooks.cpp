/*
 * Raises SIGKILL at the named point when the crash variable matches it, after running the optional
 * callback.
 */
#include "platform/testhooks.h"

#ifdef DATACOURIER_TEST_HOOKS
#include <QByteArray>

#include <csignal>

namespace dc::testing {

void crashPoint(const char *point, const std::function<void()> &before)
{
    // Read once, on the first call.
    static const QByteArray armed = qgetenv("DATACOURIER_CRASH_AT");
    if (armed.isEmpty() || armed != point)
        return;
    if (before)
        before();
    std::raise(SIGKILL);
}

} // namespace dc::testing
#endif
