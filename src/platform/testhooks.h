#pragma once

#include <functional>

namespace dc::testing {

// A crash at a named point, for the tests of what a crash there leaves:
// when the build has test hooks and DATACOURIER_CRASH_AT names `point`,
// the process runs `before` (e.g. to push an answer out of Qt's buffer)
// and kills itself with SIGKILL, as a power cut or the OOM killer would.
// Builds without the tests (the package) have no hooks at all.
#ifdef DATACOURIER_TEST_HOOKS
void crashPoint(const char *point, const std::function<void()> &before = {});
#else
inline void crashPoint(const char *, const std::function<void()> & = {}) {}
#endif

} // namespace dc::testing
