#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "rtc/error.hpp"

namespace rtc {

// W3C RTCDataChannelInit: each member is given or left out.
struct DataChannelInit {
    std::optional<bool> ordered;
    std::optional<uint16_t> maxPacketLifeTime;
    std::optional<uint16_t> maxRetransmits;
    std::optional<std::string> protocol;
    std::optional<bool> negotiated;
    std::optional<uint16_t> id;
};

// The message stream of an open, detached data channel.
class RawChannel {
public:
    virtual ~RawChannel() = default;
    // Waits for one whole message and copies it into buf; "short buffer" when it does
    // not fit (the message is then gone), "EOF" once the stream has ended.
    virtual std::pair<size_t, Error> read(std::span<uint8_t> buf) = 0;
    virtual Error write(std::span<const uint8_t> message) = 0;
};

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual const std::string& label() const = 0;
    // Runs once, on a thread of its own, when the channel opens (at once when it is open).
    virtual void onOpen(std::function<void()> callback) = 0;
    virtual void onClose(std::function<void()> callback) = 0;
    virtual std::pair<std::shared_ptr<RawChannel>, Error> detach() = 0;
    virtual Error send(std::span<const uint8_t> binaryMessage) = 0;
};

}  // namespace rtc
