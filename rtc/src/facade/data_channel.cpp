/*
 * Detaches a data channel, wrapping its stream once under a lock so that racing callers share one
 * raw channel.
 */
#include "facade/data_channel.hpp"

#include "facade/raw_channel.hpp"

namespace rtc::facade {

std::pair<std::shared_ptr<RawChannel>, Error> DataChannelImpl::detach() {
    auto [stream, err] = channel_->detach();
    if (err) return {nullptr, err};
    std::lock_guard lock(mutex_);
    if (!raw_) raw_ = std::make_shared<RawChannelImpl>(std::move(stream));
    return {raw_, Error()};
}

}  // namespace rtc::facade
