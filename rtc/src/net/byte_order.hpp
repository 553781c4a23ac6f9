/*
 * Reads and appends big-endian integers byte by byte, so neither the alignment of the data nor the
 * byte order of the host matters.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace rtc::net {

// Network byte order; callers check the bounds before reading.
inline uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t readU24(const uint8_t* p) { return uint32_t{p[0]} << 16 | readU16(p + 1); }
// Widened before the shift: a 16-bit value would be promoted to signed int, and 0x8000 << 16 does
// not fit there.
inline uint32_t readU32(const uint8_t* p) { return uint32_t{readU16(p)} << 16 | readU16(p + 2); }

inline void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
    putU16(out, static_cast<uint16_t>(v >> 16));
    putU16(out, static_cast<uint16_t>(v));
}

}  // namespace rtc::net
