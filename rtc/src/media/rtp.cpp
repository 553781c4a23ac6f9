/*
 * Parses the header of an RTP packet and tells RTP and RTCP apart from other traffic by the first
 * two octets. parseRtpHeader() checks the size before each read and grows the needed length step
 * by step, through CSRCs and extension; on an error the returned header may be partly filled.
 */
#include "media/rtp.hpp"

#include <fmt/format.h>

#include "net/byte_order.hpp"

namespace rtc::media {
namespace {

Error tooShort(size_t size, size_t needed, const char* what) {
    return Error(fmt::format("size {} < {}: {}", size, needed, what));
}

}  // namespace

std::pair<RtpHeader, Error> parseRtpHeader(std::span<const uint8_t> packet) {
    RtpHeader h;
    const size_t size = packet.size();
    if (size < kRtpFixedHeaderSize) return {h, tooShort(size, kRtpFixedHeaderSize, "RTP header size insufficient")};
    h.version = packet[0] >> 6;
    if (h.version != 2) return {h, Error(fmt::format("RTP version {} is not 2", h.version))};
    h.padding = packet[0] & 0x20;
    h.extension = packet[0] & 0x10;
    h.csrcCount = packet[0] & 0x0f;
    h.marker = packet[1] & 0x80;
    h.payloadType = PayloadType(packet[1] & 0x7f);
    h.sequenceNumber = net::readU16(&packet[2]);
    h.timestamp = net::readU32(&packet[4]);
    h.ssrc = Ssrc(net::readU32(&packet[8]));

    // Each CSRC takes four octets, so a count of 2 gives 12 + 8 = 20.
    size_t needed = kRtpFixedHeaderSize + 4 * size_t(h.csrcCount);
    if (size < needed) return {h, tooShort(size, needed, "RTP header size insufficient")};
    if (h.extension) {
        // The extension's own four octets must be present before its length field can be read.
        if (size < needed + 4) return {h, tooShort(size, needed + 4, "RTP header size insufficient for extension")};
        size_t words = size_t{net::readU16(&packet[needed + 2])};
        // The length counts 32-bit words after those four octets: 2 words behind a plain header
        // give 12 + 4 + 8 = 24.
        needed += 4 + 4 * words;
        if (size < needed) return {h, tooShort(size, needed, "RTP header size insufficient for extension")};
    }
    h.headerSize = needed;

    if (h.padding) {
        // The last octet holds the padding count and counts itself, so 0 is invalid. With nothing
        // after the header, that octet would belong to the header and is not read.
        h.paddingSize = size > needed ? packet[size - 1] : 0;
        if (h.paddingSize == 0 || h.paddingSize > size - needed)
            return {h, Error(fmt::format("RTP padding of {} exceeds the {} octets after the header", h.paddingSize,
                                         size - needed))};
    }
    return {h, Error()};
}

bool looksLikeRtpOrRtcp(std::span<const uint8_t> packet) {
    // This range is exactly the octets whose top two bits are 10, which is version 2.
    return packet.size() >= 2 && packet[0] >= 128 && packet[0] <= 191;
}

bool isRtcp(std::span<const uint8_t> packet) {
    return looksLikeRtpOrRtcp(packet) && packet[1] >= 192 && packet[1] <= 223;
}

}  // namespace rtc::media
