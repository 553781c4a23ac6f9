#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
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

struct AssociationEvent {
    enum class Kind {
        Established,
        Message,      // one whole message of `stream`, with its `ppid`, in `data`
        StreamReset,  // the peer reset its outgoing side of `stream` (it closed the channel)
        Ended,        // the association is gone: "EOF" after close(), or the `reason` (an abort)
    } kind = Kind::Established;
    StreamId stream{0};
    Ppid ppid{0};
    std::vector<uint8_t> data;
    Error reason;

    static AssociationEvent established() { return {}; }
    static AssociationEvent message(StreamId stream, Ppid ppid, std::vector<uint8_t> data) {
        return {Kind::Message, stream, ppid, std::move(data), Error()};
    }
    static AssociationEvent streamReset(StreamId stream) { return {Kind::StreamReset, stream, Ppid(0), {}, Error()}; }
    static AssociationEvent ended(Error reason) {
        return {Kind::Ended, StreamId(0), Ppid(0), {}, std::move(reason)};
    }
};

// One SCTP association (port 5000 both ways) on usrsctp over AF_CONN: packets in from
// DTLS through handlePacket(); after each call the owner takes the packets to send and
// the events, and asks timerInterval() when to call handleTimers(). Nothing calls back
// from inside a call. Its owner calls it under the owner's one transport lock: every
// call but send() and resetStream() on the owner's worker, those two also on a thread
// that sends; a send never reads, so only the worker's calls raise events.
class Association {
public:
    // From any thread, when usrsctp has work for this association outside the owner's
    // calls (another association's timers, or data that a send found waiting): the
    // owner runs `work` on its worker, under its lock, and takes the output after it.
    using Post = std::function<void(std::function<void()> work)>;

    explicit Association(Post post);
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
    // Aborts the association for good; its ABORT is the last packet to take.
    void abort();
    bool established() const;

    std::vector<std::vector<uint8_t>> takePackets();
    std::vector<AssociationEvent> takeEvents();

    // Public only for usrsctp's callbacks inside the implementation.
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace rtc::sctp
