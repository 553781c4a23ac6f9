/*
 * Declares the data and interfaces for media: a plain RTP packet record, a remote track that hands
 * out such packets or an error, and transceivers with a kind, a direction and a mid. The classes
 * are abstract with virtual destructors, so an implementation can be deleted through its base.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc/codec.hpp"
#include "rtc/error.hpp"

namespace rtc {

struct RtpPacket {
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    bool marker = false;
    std::vector<uint8_t> payload;
};

class RtpReceiver {
public:
    virtual ~RtpReceiver() = default;
};

class RemoteTrack {
public:
    virtual ~RemoteTrack() = default;
    virtual uint8_t payloadType() const = 0;
    virtual CodecRecord codec() const = 0;
    // Waits for the next packet of the stream.
    virtual std::pair<RtpPacket, Error> readRtp() = 0;
};

enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

class Transceiver {
public:
    virtual ~Transceiver() = default;
    virtual MediaKind kind() const = 0;
    virtual Direction direction() const = 0;
    virtual std::string mid() const = 0;  // empty until paired with a media section
};

}  // namespace rtc
