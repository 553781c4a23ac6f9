#pragma once

#include <cstdint>

#include "net/identifier.hpp"

namespace rtc::media {

// The payload type of an RTP packet (RFC 3550), the number a session description gives
// a codec, kept apart from the other small numbers of a packet's header.
using PayloadType = net::Identifier<struct PayloadTypeKind, uint8_t>;

}  // namespace rtc::media
