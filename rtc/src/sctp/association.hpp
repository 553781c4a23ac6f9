#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "net/time.hpp"
#include "rtc/error.hpp"
#include "sctp/identifiers.hpp"

namespace rtc::sctp {

// The send error once the association has ended.
inline Error closedSendError() {
    return Error(Error::Kind::ConnectionClosed, "sending payload data in non-established state: state=Closed");
}

// The outbound streams this side asks for; stream identifiers stay below it.
inline constexpr uint16_t kOutboundStreams = 1024;

struct SendOptions {
    bool unordered = false;
    enum class Policy { Reliable, Retransmits, LifetimeMs } policy = Policy::Reliable;
    uint32_t value = 0;  // retransmission limit or lifetime in ms
};

// One SCTP association (port 5000 both ways) on usrsctp over AF_CONN: packets in
// from DTLS through handlePacket(), packets out through Callbacks::sendPacket.
// Its owner calls it under the owner's one transport lock: every call but send()
// on the owner's worker, send() also on a thread that sends. The callbacks run
// inside those calls, on the calling thread, except `post`.
class Association {
public:
    struct Callbacks {
        // Inside a call of this association; never feed the association from here.
        std::function<void(std::span<const uint8_t> packet)> sendPacket;
        // From any thread, when usrsctp works for this association outside its calls
        // (another association's timers): run `work` on the worker, under the lock.
        std::function<void(std::function<void()> work)> post;
        // At the end of send() and resetStream(), on the calling thread: the packets of
        // the call are out of usrsctp, and timerInterval() may have become shorter.
        std::function<void()> sent;
        std::function<void()> established;
        // One whole message of a stream.
        std::function<void(StreamId stream, Ppid ppid, std::vector<uint8_t> message)> message;
        // The peer reset its outgoing side of a stream (it closed the channel).
        std::function<void(StreamId stream)> streamReset;
        // The association is gone: "EOF" after close(), or the reason (an abort).
        std::function<void(Error)> ended;
    };

    explicit Association(Callbacks callbacks);
    ~Association();
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

    void start();  // both sides connect (simultaneous open)
    void handlePacket(std::span<const uint8_t> packet);
    // Advances usrsctp's timers to now.
    void handleTimers();
    // How soon handleTimers() must run again at the latest; none while nothing is associated.
    std::optional<Duration> timerInterval() const;
    // Queues one message; "sending payload data in non-established state: state=Closed"
    // once the association has ended.
    Error send(StreamId stream, Ppid ppid, std::span<const uint8_t> message, const SendOptions& options);
    // Resets this side's outgoing half of a stream (RFC 6525), closing a channel.
    void resetStream(StreamId stream);
    // The secure transport beneath has closed: ends the association with "EOF".
    void close();
    bool established() const;

    // Public only for usrsctp's callbacks inside the implementation.
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace rtc::sctp
