#include "sctp/association_link.hpp"

namespace rtc::sctp {

void AssociationLink::attach(Association* association) {
    if (!released_) association_ = association;
}

void AssociationLink::release() {
    released_ = true;
    association_ = nullptr;
}

Error AssociationLink::send(StreamId stream, Ppid ppid, std::span<const uint8_t> message,
                            const SendOptions& options) {
    if (!association_) return closedSendError();
    return association_->send(stream, ppid, message, options);
}

void AssociationLink::resetStream(StreamId stream) {
    if (association_) association_->resetStream(stream);
}

}  // namespace rtc::sctp
