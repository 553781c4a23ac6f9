/*
 * Feeds arbitrary bytes to parse; whatever it accepts is serialized with a key and a fingerprint,
 * and that result must parse and pass checkIntegrity, or the process traps.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "stun/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    auto [message, err] = rtc::stun::parse(bytes);
    if (err) return 0;
    rtc::stun::checkIntegrity(bytes, message, "password");
    auto again = rtc::stun::serialize(message, "password", true);
    auto [reparsed, err2] = rtc::stun::parse(again);
    if (err2 || !rtc::stun::checkIntegrity(again, reparsed, "password")) __builtin_trap();
    return 0;
}
