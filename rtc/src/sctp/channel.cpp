/*
 * Carries one data channel: sends run through the link on the calling thread, and received
 * messages are pushed into a raw stream that the application gets from detach(). assignStream()
 * must come before markOpen(), because send() checks only that the channel is open before it
 * dereferences the stream.
 */
#include "sctp/channel.hpp"

#include "callback/threads.hpp"
#include "log/log.hpp"

namespace rtc::sctp {

namespace {
const log::Logger log{"sctp"};
constexpr size_t kMaxMessageSize = 65535;
Error streamClosed() { return Error(Error::Kind::ChannelClosed, "Stream closed"); }
}  // namespace

Channel::Channel(dcep::Open open, bool detached, std::shared_ptr<AssociationLink> link)
    : open_(std::move(open)), detached_(detached), link_(std::move(link)) {}

std::shared_ptr<Channel> Channel::make(dcep::Open open, bool detached, std::shared_ptr<AssociationLink> link,
                                       std::shared_ptr<ReceiveBudget> budget) {
    std::shared_ptr<Channel> channel(new Channel(std::move(open), detached, std::move(link)));
    // The raw stream writes through its channel without keeping it alive.
    channel->raw_ = std::make_shared<RawStream>(
        std::move(budget), [weak = std::weak_ptr<Channel>(channel)](std::span<const uint8_t> m) {
            auto self = weak.lock();
            return self ? self->send(m) : streamClosed();
        });
    return channel;
}

void Channel::onOpen(std::function<void()> callback) {
    auto lock = link_->hold();
    openCallback_ = std::move(callback);
    // Each callback set here gets one run of its own: on a channel already open it starts at once,
    // even if an earlier callback has run.
    openCallbackRan_ = false;
    if (isOpen_) startOpenCallback();
}

void Channel::onClose(std::function<void()> callback) {
    auto lock = link_->hold();
    closeCallback_ = std::move(callback);
}

std::pair<std::shared_ptr<RawStream>, Error> Channel::detach() {
    if (!detached_) return {nullptr, Error("data channel detaching is not enabled: switch on detached mode in the settings")};
    auto lock = link_->hold();
    if (!isOpen_) return {nullptr, Error("data channel is not open yet")};
    return {raw_, Error()};
}

// Runs through to the socket on the calling thread, under the link's lock.
Error Channel::send(std::span<const uint8_t> binaryMessage) {
    auto lock = link_->hold();
    if (!isOpen_) return Error("InvalidStateError: data channel not open");
    if (binaryMessage.size() > kMaxMessageSize) return Error("Outbound packet larger than maximum message size 65535");
    // A reset by the peer leaves the channel marked open, so this flag is what stops later sends.
    if (writeClosed_) return streamClosed();
    // An empty message travels as one zero byte under its own PPID; deliver() turns it back into
    // an empty one.
    if (binaryMessage.empty()) {
        static const uint8_t zero = 0;
        return link_->send(*stream_, kPpidBinaryEmpty, std::span(&zero, 1), sendOptions_);
    }
    return link_->send(*stream_, kPpidBinary, binaryMessage, sendOptions_);
}

void Channel::assignStream(StreamId stream) {
    stream_ = stream;
    sendOptions_ = dcep::sendOptionsFor(open_);
}

void Channel::markOpen() {
    if (isOpen_) return;
    isOpen_ = true;
    startOpenCallback();
}

void Channel::startOpenCallback() {
    if (!openCallback_ || openCallbackRan_) return;
    openCallbackRan_ = true;
    // The caller holds the link's lock, which the callback needs for calls such as send(), so it
    // runs on another thread.
    callback::runDetached(openCallback_);
}

void Channel::deliver(Ppid ppid, std::vector<uint8_t> message) {
    // Without detached mode no reader can ever take the message: keep no budget for it.
    if (!detached_) return;
    if (ppid == kPpidStringEmpty || ppid == kPpidBinaryEmpty) {
        message.clear();  // sent as one byte only because SCTP cannot carry nothing
    } else if (ppid != kPpidString && ppid != kPpidBinary) {
        log.debug("dropped a message with unknown PPID {} on channel {}", ppid.value, open_.label);
        return;
    }
    // Read before the move, for the log line below.
    const size_t size = message.size();
    if (!raw_->push(std::move(message)))
        log.debug("receive buffer full: dropped a message of {} bytes on channel {}", size, open_.label);
}

void Channel::remoteClosed() {
    writeClosed_ = true;
    raw_->finish(Error("EOF"));
}

// The write flag stays unset: once the link is released, sends on an open channel get the
// closed-association error from there.
void Channel::associationEnded(Error reason) { raw_->finish(std::move(reason)); }

}  // namespace rtc::sctp
