/*
 * Forwards sends and stream resets to the association while holding one mutex, so release() waits
 * for a call in progress and the pointer is not used after release() returns.
 */
#include "sctp/association_link.hpp"

namespace rtc::sctp {

void AssociationLink::attach(Association* association) {
    std::lock_guard lock(mutex_);
    // Release is final: a late attach must not bring the pointer back.
    if (!released_) association_ = association;
}

void AssociationLink::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    association_ = nullptr;
}

Error AssociationLink::send(uint16_t stream, uint32_t ppid, std::span<const uint8_t> message,
                            const SendOptions& options) {
    std::lock_guard lock(mutex_);
    if (!association_) return Error(kClosedSendError);
    return association_->send(stream, ppid, message, options);
}

void AssociationLink::resetStream(uint16_t stream) {
    std::lock_guard lock(mutex_);
    if (association_) association_->resetStream(stream);
}

}  // namespace rtc::sctp
