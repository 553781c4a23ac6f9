#pragma once

#include <compare>
#include <cstddef>

namespace rtc::ice {

// Which of the shell's sockets serves a candidate or carries a datagram, kept apart from
// the agent's own candidate and pair indices.
struct SocketIndex {
    constexpr explicit SocketIndex(size_t number) : value(number) {}
    auto operator<=>(const SocketIndex&) const = default;

    size_t value;
};

}  // namespace rtc::ice
