/*
 * Holds the moment it was given; only set and advanceSeconds change it.
 */
#include "support/fakeclock.h"

namespace dc::test {

FakeClock::FakeClock(QDateTime start) : m_now(std::move(start)) {}

} // namespace dc::test
