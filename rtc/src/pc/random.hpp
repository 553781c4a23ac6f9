#pragma once

#include <cstdint>
#include <string>

namespace rtc::pc {

// Drawn from the system's cryptographic random source.
std::string randomLetters(size_t count);  // from a-z and A-Z
uint32_t randomU32();
uint64_t randomU64();

}  // namespace rtc::pc
