#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "media/payload_type.hpp"
#include "media/ssrc.hpp"
#include "rtc/media.hpp"

namespace rtc::media {

// One read of a decrypted RTP packet into the stack's 1460-byte buffer: "short buffer"
// above that size, else the header's own parse failures, else the packet.
std::pair<RtpPacket, Error> readRtpPacket(std::span<const uint8_t> decrypted);

// The packets of one remote track, fed by the stack with decrypted RTP packets; the
// public remote track wraps it. The queue is bounded and drops the newest packets
// beyond the bound.
class RemoteTrackQueue {
public:
    RemoteTrackQueue(Ssrc ssrc, CodecRecord codec);
    PayloadType payloadType() const;
    CodecRecord codec() const;
    // Waits for the next packet: "short buffer" above 1460 bytes, the header-extension
    // error, "EOF" once ended.
    std::pair<RtpPacket, Error> readRtp();

    void push(std::vector<uint8_t> decrypted);
    void end();  // later reads fail with "EOF" once the queue is empty
    Ssrc ssrc() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace rtc::media
