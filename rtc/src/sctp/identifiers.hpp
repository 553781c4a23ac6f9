#pragma once

#include <cstdint>

#include "net/identifier.hpp"

namespace rtc::sctp {

// The identifiers a message carries, each its own type so that a stream cannot be
// passed where a payload protocol is meant, nor either where a plain number is.

// An SCTP stream; a data channel's id on the wire.
using StreamId = net::Identifier<struct StreamIdKind, uint16_t>;

// A payload protocol identifier; it tells what a data channel message holds.
using Ppid = net::Identifier<struct PpidKind, uint32_t>;

// The payload protocol identifiers of WebRTC data channels (RFC 8831).
inline constexpr Ppid kPpidDcep{50};
inline constexpr Ppid kPpidString{51};
inline constexpr Ppid kPpidBinary{53};
inline constexpr Ppid kPpidStringEmpty{56};
inline constexpr Ppid kPpidBinaryEmpty{57};

}  // namespace rtc::sctp
