#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "media/payload_type.hpp"
#include "media/ssrc.hpp"
#include "rtc/error.hpp"

namespace rtc::media {

// RFC 3550: the header before any CSRC, extension or payload.
constexpr size_t kRtpFixedHeaderSize = 12;

struct RtpHeader {
    uint8_t version = 2;
    bool padding = false;
    bool extension = false;
    uint8_t csrcCount = 0;
    bool marker = false;
    PayloadType payloadType{0};
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    Ssrc ssrc{0};
    size_t headerSize = 0;  // fixed header, CSRCs and extension
    size_t paddingSize = 0;  // trailing padding octets, the count octet included
};

// RFC 3550 header. A header extension that runs past the end fails with
// "size %d < %d: RTP header size insufficient for extension" (the packet's length, then
// the length its header needs); padding larger than the payload fails as well.
std::pair<RtpHeader, Error> parseRtpHeader(std::span<const uint8_t> packet);

// RFC 7983 demultiplexing: at least two bytes, the first 128..191; RTCP (RFC 5761) when the
// second byte is 192..223.
bool looksLikeRtpOrRtcp(std::span<const uint8_t> packet);
bool isRtcp(std::span<const uint8_t> packet);

}  // namespace rtc::media
