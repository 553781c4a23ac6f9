#pragma once

#include <functional>
#include <mutex>

#include "sctp/association.hpp"
#include "sctp/fair_mutex.hpp"

namespace rtc::sctp {

// The one lock of a peer connection's transport, and the channels' way to its
// association, which may not exist yet or may have gone. The worker holds the lock
// while it runs; an application thread holds it for a channel call, so that its send
// runs through usrsctp, DTLS and the socket on that thread. Everything but hold()
// expects the caller to hold it.
class AssociationLink {
public:
    [[nodiscard]] std::unique_lock<FairMutex> hold() { return std::unique_lock(mutex_); }

    void attach(Association* association);
    // Runs after every send and reset on the calling thread, so that the packets they
    // made leave with no hand-off to the worker.
    void onSent(std::function<void()> sent);
    // The association has ended or is being destroyed: sends fail from now on.
    void release();

    Error send(StreamId stream, Ppid ppid, std::span<const uint8_t> message, const SendOptions& options);
    void resetStream(StreamId stream);

private:
    FairMutex mutex_;
    Association* association_ = nullptr;
    std::function<void()> sent_;
    bool released_ = false;
};

}  // namespace rtc::sctp
