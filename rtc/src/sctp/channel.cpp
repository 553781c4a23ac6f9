/*
 * Connects one data channel to its SCTP stream: application sends are checked and tagged with a
 * PPID on the way out, and peer messages are queued in the raw stream for reading. A channel
 * starts without a stream; assignStream() has to come before markOpen(), because send() uses the
 * stream number as soon as the channel is open. The channel's mutex guards the opening and closing
 * state and is released before the link is used or a callback runs.
 */
#include "sctp/channel.hpp"

#include <thread>

#include "log/log.hpp"

namespace rtc::sctp {

namespace {
const rtc::log::Logger log{"sctp"};
constexpr size_t kMaxMessageSize = 65535;
}  // namespace

Channel::Channel(dcep::Open open, bool detached, std::shared_ptr<AssociationLink> link)
    : open_(std::move(open)), detached_(detached), link_(std::move(link)) {}

std::shared_ptr<Channel> Channel::make(dcep::Open open, bool detached, std::shared_ptr<AssociationLink> link,
                                       std::shared_ptr<ReceiveBudget> budget) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<Channel> channel(new Channel(std::move(open), detached, std::move(link)));
    // The raw stream writes through its channel without keeping it alive.
    channel->raw_ = std::make_shared<RawStream>(
        std::move(budget), [weak = std::weak_ptr<Channel>(channel)](std::span<const uint8_t> m) {
            // The channel owns the raw stream, so a strong pointer here would form a cycle. The
            // application may hold the raw stream longer than the channel, and its writes then
            // fail.
            auto self = weak.lock();
            return self ? self->send(m) : Error("Stream closed");
        });
    return channel;
}

void Channel::onOpen(std::function<void()> callback) {
    std::unique_lock lock(mutex_);
    openCallback_ = std::move(callback);
    // A newly installed callback gets a run of its own, even if an earlier one has already run.
    openCallbackRan_ = false;
    if (isOpen_) startOpenCallback(lock);
}

void Channel::onClose(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    closeCallback_ = std::move(callback);
}

std::pair<std::shared_ptr<rtc::RawChannel>, Error> Channel::detach() {
    if (!detached_) return {nullptr, Error("data channel detaching is not enabled: switch on detached mode in the settings")};
    std::lock_guard lock(mutex_);
    if (!isOpen_) return {nullptr, Error("data channel is not open yet")};
    return {raw_, Error()};
}

Error Channel::send(std::span<const uint8_t> binaryMessage) {
    uint16_t stream;
    SendOptions options;
    {
        std::lock_guard lock(mutex_);
        if (!isOpen_) return Error("InvalidStateError: data channel not open");
        if (binaryMessage.size() > kMaxMessageSize)
            return Error("Outbound packet larger than maximum message size 65535");
        // isOpen_ is never cleared again; a reset by the peer shows up in this flag instead.
        if (writeClosed_) return Error("Stream closed");
        stream = *stream_;
        options = sendOptions_;
    }
    if (binaryMessage.empty()) {
        static const uint8_t zero = 0;
        // The single zero byte is a placeholder: deliver() on the other side sees the PPID for
        // empty messages and clears it.
        return link_->send(stream, kPpidBinaryEmpty, std::span(&zero, 1), options);
    }
    return link_->send(stream, kPpidBinary, binaryMessage, options);
}

void Channel::assignStream(uint16_t stream) {
    std::lock_guard lock(mutex_);
    stream_ = stream;
    sendOptions_ = dcep::sendOptionsFor(open_);
}

void Channel::markOpen() {
    std::unique_lock lock(mutex_);
    if (isOpen_) return;
    isOpen_ = true;
    startOpenCallback(lock);
}

// Enter with the lock held and touch no guarded state afterwards, as it may come back unlocked.
// The flag is set before unlocking, so two callers cannot both start the same callback.
void Channel::startOpenCallback(std::unique_lock<std::mutex>& lock) {
    if (!openCallback_ || openCallbackRan_) return;
    openCallbackRan_ = true;
    auto callback = openCallback_;
    lock.unlock();
    std::thread(std::move(callback)).detach();
}

void Channel::deliver(uint32_t ppid, std::vector<uint8_t> message) {
    // Without detached mode no reader can ever take the message: keep no budget for it.
    if (!detached_) return;
    switch (ppid) {
        case kPpidString:
        case kPpidBinary:
            break;
        case kPpidStringEmpty:
        case kPpidBinaryEmpty:
            message.clear();  // sent as one byte only because SCTP cannot carry nothing
            break;
        default:
            log.debug("dropped a message with unknown PPID {} on channel {}", ppid, open_.label);
            return;
    }
    // Taken before the move, because the log line needs the size after the message has been given
    // away.
    const size_t size = message.size();
    if (!raw_->push(std::move(message)))
        log.debug("receive buffer full: dropped a message of {} bytes on channel {}", size, open_.label);
}

void Channel::remoteClosed() {
    {
        std::lock_guard lock(mutex_);
        // Set before the reader sees EOF, so an open channel's reader that answers EOF with a send
        // already gets "Stream closed".
        writeClosed_ = true;
    }
    raw_->finish(Error("EOF"));
}

// writeClosed_ stays as it is: DataChannels releases the link first, and later sends on an open
// channel fail there.
void Channel::associationEnded(Error reason) { raw_->finish(std::move(reason)); }

}  // namespace rtc::sctp
