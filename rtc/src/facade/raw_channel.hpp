#pragma once

#include <memory>

#include "rtc/data_channel.hpp"
#include "sctp/raw_stream.hpp"

namespace rtc::facade {

// The application's raw channel: the message stream of one detached data channel.
class RawChannelImpl : public RawChannel {
public:
    explicit RawChannelImpl(std::shared_ptr<sctp::RawStream> stream) : stream_(std::move(stream)) {}

    std::pair<size_t, Error> read(std::span<uint8_t> buf) override { return stream_->read(buf); }
    Error write(std::span<const uint8_t> message) override { return stream_->write(message); }

private:
    const std::shared_ptr<sctp::RawStream> stream_;
};

}  // namespace rtc::facade
