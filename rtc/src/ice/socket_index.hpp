#pragma once

#include <cstddef>

#include "net/identifier.hpp"

namespace rtc::ice {

// Which of the shell's sockets serves a candidate or carries a datagram, kept apart from
// the agent's own candidate and pair indices.
using SocketIndex = net::Identifier<struct SocketIndexKind, size_t>;

}  // namespace rtc::ice
