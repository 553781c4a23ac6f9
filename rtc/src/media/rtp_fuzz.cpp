/*
 * Feeds arbitrary bytes to the RTP parser and aborts when its results contradict the input or each
 * other.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> packet(data, size);
    auto [header, err] = rtc::media::parseRtpHeader(packet);
    // Header and padding together must fit in the packet.
    if (!err && header.headerSize + header.paddingSize > size) std::abort();
    if (rtc::media::isRtcp(packet) && !rtc::media::looksLikeRtpOrRtcp(packet)) std::abort();
    return 0;
}
