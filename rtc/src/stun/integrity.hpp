#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace rtc::stun {

using Hmac = std::array<uint8_t, 20>;

// HMAC-SHA1 of data keyed by the short-term password (RFC 8489 section 14.5).
Hmac hmacSha1(std::string_view key, std::span<const uint8_t> data);

// CRC-32 of data XOR 0x5354554e (RFC 8489 section 14.7).
uint32_t fingerprint(std::span<const uint8_t> data);

}  // namespace rtc::stun
