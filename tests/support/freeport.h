#pragma once

#include <QtGlobal>

namespace dc::test {

// A port nobody listens on at the moment of the call, outside the range
// the system hands out for port 0 and outgoing connections.
quint16 freePort();

} // namespace dc::test
