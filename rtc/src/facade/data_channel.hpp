#pragma once

#include <memory>
#include <mutex>

#include "rtc/data_channel.hpp"
#include "sctp/channel.hpp"

namespace rtc::facade {

// The application's data channel over the stack's channel of one SCTP stream.
class DataChannelImpl : public DataChannel {
public:
    explicit DataChannelImpl(std::shared_ptr<sctp::Channel> channel) : channel_(std::move(channel)) {}

    const std::string& label() const override { return channel_->label(); }
    void onOpen(std::function<void()> callback) override { channel_->onOpen(std::move(callback)); }
    void onClose(std::function<void()> callback) override { channel_->onClose(std::move(callback)); }
    // The same raw channel on every successful call.
    std::pair<std::shared_ptr<RawChannel>, Error> detach() override;
    Error send(std::span<const uint8_t> binaryMessage) override { return channel_->send(binaryMessage); }

private:
    const std::shared_ptr<sctp::Channel> channel_;
    std::mutex mutex_;
    std::shared_ptr<RawChannel> raw_;
};

}  // namespace rtc::facade
