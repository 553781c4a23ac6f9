#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "pc/jsep.hpp"
#include "rtc/media.hpp"

namespace rtc::facade {

// A transceiver the application added, or one the stack added for a remote offer's
// media section that no application transceiver took.
class TransceiverImpl : public Transceiver {
public:
    TransceiverImpl(MediaKind kind, Direction direction, std::optional<pc::LocalTrack> track, bool addedByStack)
        : kind_(kind), direction_(direction), track_(std::move(track)), addedByStack_(addedByStack) {}

    MediaKind kind() const override { return kind_; }
    Direction direction() const override { return direction_; }
    std::string mid() const override {
        std::lock_guard lock(mutex_);
        return mid_;
    }
    void setMid(std::string mid) {
        std::lock_guard lock(mutex_);
        mid_ = std::move(mid);
    }
    const std::optional<pc::LocalTrack>& track() const { return track_; }
    bool addedByStack() const { return addedByStack_; }

private:
    MediaKind kind_;
    Direction direction_;
    std::optional<pc::LocalTrack> track_;
    bool addedByStack_;
    mutable std::mutex mutex_;
    std::string mid_;
};

}  // namespace rtc::facade
