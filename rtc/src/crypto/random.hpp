#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rtc::crypto {

// Drawn from the system's cryptographic random source.
void randomBytes(std::span<uint8_t> out);
std::string randomLetters(size_t count);  // from a-z and A-Z
uint32_t randomU32();
uint64_t randomU64();

}  // namespace rtc::crypto
