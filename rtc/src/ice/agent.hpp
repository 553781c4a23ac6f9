#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ice/candidate.hpp"
#include "ice/socket_index.hpp"
#include "net/address.hpp"
#include "net/time.hpp"
#include "rtc/ice_connection_state.hpp"

namespace rtc::ice {

struct Credentials {
    std::string ufrag;
    std::string pwd;
};

enum class Role { Controlling, Controlled };

// The remote candidates the agent keeps: as many as a description can list lines.
inline constexpr size_t kMaxRemoteCandidates = 10000;

// A local host candidate and the index of the socket that serves it.
struct LocalCandidate {
    Candidate candidate;  // component 1
    net::Address address;
    SocketIndex socket{0};
};

// A datagram the shell must send on one of its sockets.
struct Transmit {
    SocketIndex socket{0};
    net::Address to;
    std::vector<uint8_t> bytes;
};

// What a received datagram turned out to be.
enum class Receipt {
    Stun,         // consumed by the agent (request, response or indication)
    Application,  // not STUN, from an address that has passed a connectivity check: hand it on
    Dropped,      // malformed STUN, failed integrity, or not STUN from an unchecked address
};

// The ICE agent core: host candidates only, no sockets, threads or clock of its own.
// The shell feeds it datagrams and the time, sends what takeTransmits() yields and
// wakes it at nextTimeout().
class Agent {
public:
    Agent(Credentials local, std::vector<LocalCandidate> candidates, uint64_t tieBreaker);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    void setRole(Role role);
    Role role() const;
    void setRemoteCredentials(Credentials remote);
    void setRemoteLite(bool lite);
    // A remote candidate whose address is an IP (".local" names are resolved first by
    // the shell). Candidates of component 2 and TCP candidates are ignored. Once checks
    // have begun, its pairs join the pass of checks under way.
    void addRemoteCandidate(const Candidate& candidate, const net::Address& address, TimePoint now);

    // Begins the connectivity checks: "checking" at once, first checks at once.
    void start(TimePoint now);

    Receipt handleDatagram(SocketIndex socket, const net::Address& from, std::span<const uint8_t> data, TimePoint now);
    void handleTimeout(TimePoint now);
    std::optional<TimePoint> nextTimeout() const;

    // Queues application data (DTLS, SRTP) on the selected pair; false when none is selected.
    bool send(std::span<const uint8_t> data, TimePoint now);

    std::vector<Transmit> takeTransmits();
    // State changes since the last call, never the same state twice in a row.
    std::vector<IceConnectionState> takeStateChanges();
    IceConnectionState state() const;
    bool hasSelectedPair() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rtc::ice
