#pragma once

#include <compare>
#include <cstdint>

namespace rtc::media {

// The synchronisation source of an RTP stream (RFC 3550), kept apart from the other
// 32-bit numbers it travels with.
struct Ssrc {
    constexpr explicit Ssrc(uint32_t number) : value(number) {}
    auto operator<=>(const Ssrc&) const = default;

    uint32_t value;
};

}  // namespace rtc::media
