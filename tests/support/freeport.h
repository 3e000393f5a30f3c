#pragma once

#include <QtGlobal>

namespace dc::test {

// A loopback port nobody listens on at the moment of the call.
quint16 freePort();

} // namespace dc::test
