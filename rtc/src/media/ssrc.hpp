#pragma once

#include <cstdint>

#include "net/identifier.hpp"

namespace rtc::media {

// The synchronisation source of an RTP stream (RFC 3550), kept apart from the other
// 32-bit numbers it travels with.
using Ssrc = net::Identifier<struct SsrcKind, uint32_t>;

}  // namespace rtc::media
