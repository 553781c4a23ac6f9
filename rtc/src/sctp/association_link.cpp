/*
 * Forwards channel sends and stream resets to the association while one is attached. release() is
 * final: an attach() after it has no effect.
 */
#include "sctp/association_link.hpp"

namespace rtc::sctp {

void AssociationLink::attach(Association* association) {
    if (!released_) association_ = association;
}

void AssociationLink::onSent(std::function<void()> sent) { sent_ = std::move(sent); }

void AssociationLink::release() {
    released_ = true;
    association_ = nullptr;
}

Error AssociationLink::send(StreamId stream, Ppid ppid, std::span<const uint8_t> message,
                            const SendOptions& options) {
    if (!association_) return closedSendError();
    Error result = association_->send(stream, ppid, message, options);
    // Runs after a failed send too, still under the caller's lock; `result` keeps the send's own
    // outcome.
    if (sent_) sent_();
    return result;
}

void AssociationLink::resetStream(StreamId stream) {
    if (!association_) return;
    association_->resetStream(stream);
    if (sent_) sent_();
}

}  // namespace rtc::sctp
