#pragma once

#include <mutex>

#include "sctp/association.hpp"

namespace rtc::sctp {

// The channels' shared, thread-safe way to the association, which may not exist yet
// or may have gone.
class AssociationLink {
public:
    void attach(Association* association);
    // The association has ended or is being destroyed: sends fail from now on.
    void release();

    Error send(uint16_t stream, uint32_t ppid, std::span<const uint8_t> message, const SendOptions& options);
    void resetStream(uint16_t stream);

private:
    std::mutex mutex_;
    Association* association_ = nullptr;
    bool released_ = false;
};

}  // namespace rtc::sctp
