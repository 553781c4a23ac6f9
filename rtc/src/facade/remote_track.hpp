#pragma once

#include <memory>

#include "media/track.hpp"
#include "rtc/media.hpp"

namespace rtc::facade {

// The application's remote track: the packets of one incoming RTP stream.
class RemoteTrackImpl : public RemoteTrack {
public:
    explicit RemoteTrackImpl(std::shared_ptr<media::RemoteTrackQueue> queue) : queue_(std::move(queue)) {}

    uint8_t payloadType() const override { return queue_->payloadType().value; }
    CodecRecord codec() const override { return queue_->codec(); }
    std::pair<RtpPacket, Error> readRtp() override { return queue_->readRtp(); }

private:
    const std::shared_ptr<media::RemoteTrackQueue> queue_;
};

}  // namespace rtc::facade
