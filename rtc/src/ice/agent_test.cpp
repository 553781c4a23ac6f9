/*
 * Drives Agent through its public calls on a virtual clock, with no real sockets or sleeping, and
 * checks the datagrams it queues and the states it reports. The broad scenarios use Link, which
 * carries datagrams between two Peers and moves the clock from one nextTimeout to the next. Tests
 * that need exact control over answers feed handleDatagram by hand, signing STUN messages with
 * answerTo or the request helpers. In both styles the caller must drain takeTransmits and
 * takeStateChanges after acting on an agent, because whatever is left in those queues shows up in
 * the next look at them.
 */
#include "ice/agent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>

#include "stun/integrity.hpp"
#include "stun/message.hpp"

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;
using State = IceConnectionState;

// Every agent here has one host candidate, served by the one socket.
const SocketIndex kSocket{0};
// Well away from the clock's zero, so a default-constructed TimePoint such as the initial
// Peer::lastReceived lies before every time a test uses.
const TimePoint kStart = TimePoint{} + 1000s;

// The parse result is dereferenced unchecked, so ip must be a well-formed IPv4 or IPv6 literal.
net::Address address(const char* ip, uint16_t port) { return *net::Address::parse(ip, port); }

// Leaves the candidate's own address and port unset: the tests hand the net::Address over
// separately, in LocalCandidate or as an argument of addRemoteCandidate. The priority 2130706431
// that callers often pass is 126 * 2^24 + 65535 * 2^8 + 255, that is, the formula of
// candidatePriority with type preference 126, local preference 65535 and component 1.
Candidate hostCandidate(uint32_t priority, CandidateType type = CandidateType::Host) {
    Candidate c;
    c.foundation = "1";
    c.priority = priority;
    c.type = type;
    return c;
}

// Cuts off fractions of a millisecond, so an exact comparison with the result is exact to the
// millisecond and no finer.
long long msSince(TimePoint start, TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
}

// One side of the test network: an agent with one host candidate on socket 0.
struct Peer {
    // The parameters hide the members of the same name, so agent is built from the arguments. One
    // local candidate means that one remote candidate gives one pair, which lets tests count
    // checks directly.
    Peer(const char* name, Credentials creds, net::Address addr, uint64_t tieBreaker, Role role)
        : name(name), creds(creds), addr(addr),
          agent(creds, {LocalCandidate{hostCandidate(2130706431), addr, kSocket}}, tieBreaker) {
        agent.setRole(role);
    }
    std::string name;
    Credentials creds;
    net::Address addr;
    Agent agent;
    bool alive = true;  // a dead peer neither sends nor receives
    std::vector<std::pair<TimePoint, State>> states;
    // Filled before deliver decides whether a datagram arrives, so it also holds what a dead peer
    // or an unreachable address swallowed. Tests read check times from it for that reason.
    std::vector<std::pair<TimePoint, Transmit>> sent;
    // Set when deliver hands a datagram over, whatever the agent then makes of it.
    TimePoint lastReceived{};

    // Changes are stamped with the time of collection, not with a time from the agent, so this has
    // to run before the clock moves on. deliver takes care of that.
    void collect(TimePoint now) {
        for (State s : agent.takeStateChanges()) states.emplace_back(now, s);
    }
    std::vector<State> stateList() const {
        std::vector<State> out;
        for (auto& [t, s] : states) out.push_back(s);
        return out;
    }
    // Gives the first time the state was entered; a later return to Connected, for instance, is
    // not seen here.
    std::optional<TimePoint> timeOf(State s) const {
        for (auto& [t, st] : states)
            if (st == s) return t;
        return std::nullopt;
    }
};

// Two agents wired back to back over a lossless, instant network and a virtual clock.
// Each knows the other by one signalled host candidate of the given priority.
struct Link {
    Peer a{"controlling", {"aaaaaaaaaaaaaaaa", "apasswordapasswordapasswordapass"}, address("10.99.1.1", 4000), 200,
           Role::Controlling};
    Peer b{"controlled", {"bbbbbbbbbbbbbbbb", "bpasswordbpasswordbpasswordbpass"}, address("10.99.1.2", 5000), 100,
           Role::Controlled};
    TimePoint now = kStart;
    // Data that b reports as Application; what a receives is not kept.
    std::vector<std::vector<uint8_t>> applicationAtB;

    // Leaves both agents unstarted, so a test chooses who starts and when. A low candidatePriority
    // puts this one working candidate behind others that a test adds.
    explicit Link(uint32_t candidatePriority = 2130706431) {
        a.agent.setRemoteCredentials(b.creds);
        b.agent.setRemoteCredentials(a.creds);
        a.agent.addRemoteCandidate(hostCandidate(candidatePriority), b.addr, now);
        b.agent.addRemoteCandidate(hostCandidate(candidatePriority), a.addr, now);
    }

    // Exchanges datagrams without moving the clock until a round in which neither agent had one to
    // send. Several rounds are needed because handling one datagram can queue another: a's check
    // makes b queue a response, which a receives later in the same round, and a may then have a
    // nomination to send in the next.
    void deliver() {
        for (int rounds = 0; rounds < 100; ++rounds) {
            bool any = false;
            for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
                from->collect(now);
                for (Transmit& t : from->agent.takeTransmits()) {
                    // Counts undeliverable datagrams too. That costs at most one extra round, and
                    // it ensures that state changes caused by the last datagram are collected.
                    any = true;
                    from->sent.emplace_back(now, t);
                    // Drops a datagram if either side is dead or if it is addressed anywhere but
                    // to the other peer, as with the made-up candidates of the full-list test.
                    if (!from->alive || !to->alive || t.to != to->addr) continue;
                    to->lastReceived = now;
                    if (to->agent.handleDatagram(kSocket, from->addr, t.bytes, now) == Receipt::Application && to == &b)
                        applicationAtB.push_back(t.bytes);
                }
                from->collect(now);
            }
            if (!any) return;
        }
        // FAIL leaves this function but not the test, which carries on with its own expectations
        // after the failure is recorded.
        FAIL() << "the agents never fell silent";
    }

    // Runs both agents, waking each at its own nextTimeout, until the clock reaches `until`.
    void runUntil(TimePoint until) {
        // Sends what start or send has already queued while the clock still shows the time of that
        // call; otherwise those datagrams would be stamped with the first wake-up.
        deliver();
        for (int wakeups = 0; wakeups < 100000; ++wakeups) {
            // Takes the earliest timeout of the two agents, capped at `until`. An overdue timeout
            // is raised to now so that it cannot turn the clock back. `until` itself must not lie
            // before now, since the clock is set to it even then.
            TimePoint next = until;
            for (Peer* p : {&a, &b})
                if (auto t = p->agent.nextTimeout()) next = std::min(next, std::max(*t, now));
            now = next;
            // Asks again for the timeout, as only an agent that is due may be woken. A timeout
            // falling exactly on `until` is still handled, because the end is tested after the
            // wake-up and the delivery.
            for (Peer* p : {&a, &b})
                if (auto t = p->agent.nextTimeout(); t && *t <= now) p->agent.handleTimeout(now);
            deliver();
            if (now >= until) return;
        }
        FAIL() << "the agents keep asking to be woken at once";
    }
    void runFor(Duration d) { runUntil(now + d); }
};

// b has been checking for a second when a, which has to nominate, starts. Since the network is
// instant, a's check, the answer and the nomination share one clock reading, so both sides connect
// exactly at 1 s.
TEST(IceAgent, BothSidesCheckThenConnect) {
    Link link;
    link.b.agent.start(link.now);  // the answering side checks first
    link.runFor(1s);
    link.a.agent.start(link.now);
    link.runFor(1s);
    EXPECT_EQ(link.a.stateList(), (std::vector{State::Checking, State::Connected}));
    EXPECT_EQ(link.b.stateList(), (std::vector{State::Checking, State::Connected}));
    EXPECT_EQ(*link.a.timeOf(State::Connected), kStart + 1s);  // host pairs are nominated at once
    EXPECT_EQ(*link.b.timeOf(State::Connected), kStart + 1s);
    EXPECT_TRUE(link.a.agent.hasSelectedPair());
    EXPECT_TRUE(link.b.agent.hasSelectedPair());
    EXPECT_TRUE(link.a.agent.takeStateChanges().empty());

    // Only once checked may application data pass, and only from the checked address.
    const std::vector<uint8_t> dtls{22, 254, 253, 0, 0};
    EXPECT_TRUE(link.a.agent.send(dtls, link.now));
    link.deliver();
    EXPECT_EQ(link.applicationAtB, std::vector<std::vector<uint8_t>>{dtls});
    // The first source differs from a's address in the IP alone, the second in the port alone, so
    // the match has to cover both.
    EXPECT_EQ(link.b.agent.handleDatagram(kSocket, address("10.99.1.9", 4000), dtls, link.now), Receipt::Dropped);
    EXPECT_EQ(link.b.agent.handleDatagram(kSocket, address("10.99.1.1", 4001), dtls, link.now), Receipt::Dropped);
}

// a's address was signalled to b in Link's constructor, which shows that being listed is not
// enough: neither receiving nor sending works without a check.
TEST(IceAgent, ApplicationDataBeforeAnyCheckIsDropped) {
    Link link;
    const std::vector<uint8_t> dtls{22, 254, 253, 0, 0};
    EXPECT_EQ(link.b.agent.handleDatagram(kSocket, link.a.addr, dtls, link.now), Receipt::Dropped);
    EXPECT_FALSE(link.b.agent.send(dtls, link.now));
    EXPECT_TRUE(link.b.agent.takeTransmits().empty());
}

// Failed is not final. With a idle there is nobody to nominate, so b gives up, yet a's start at 15
// s still brings it to Connected without any restart of b.
TEST(IceAgent, ControlledFailsAfterTenSecondsAndConnectsLater) {
    Link link;
    link.b.agent.start(link.now);
    link.runFor(15s);
    link.a.agent.start(link.now);
    link.runFor(2s);
    EXPECT_EQ(link.b.stateList(), (std::vector{State::Checking, State::Failed, State::Connected}));
    EXPECT_EQ(*link.b.timeOf(State::Failed), kStart + 12s);  // the first round more than 10 s in
    EXPECT_EQ(*link.b.timeOf(State::Connected), kStart + 15s);
    EXPECT_EQ(link.a.stateList(), (std::vector{State::Checking, State::Connected}));
}

TEST(IceAgent, ControllingFailsAfterTenSecondsWithoutPeer) {
    Link link;
    link.b.alive = false;
    link.a.agent.start(link.now);
    link.runFor(20s);
    EXPECT_EQ(link.a.stateList(), (std::vector{State::Checking, State::Failed}));
    // Exactly at 10 s, whereas the controlled side in the test above is still Checking then and
    // fails at its 12 s round.
    EXPECT_EQ(*link.a.timeOf(State::Failed), kStart + 10s);
    // Checks go out at once and every 2 s.
    std::vector<long long> checks;
    for (auto& [t, tx] : link.a.sent) checks.push_back(msSince(kStart, t));
    // The run goes on to 20 s, so this also shows that the controlling side sends nothing from the
    // moment it fails.
    EXPECT_EQ(checks, (std::vector<long long>{0, 2000, 4000, 6000, 8000}));
}

// As many candidates as a description can list, the one that works listed first and of
// the lowest priority: the others are checked before it, in priority order and in bursts
// of at most 50 checks 20 ms apart, and it is still found well within the 10 s.
TEST(IceAgent, AWorkingPairBehindAFullListIsFoundInPriorityOrderAtABoundedRate) {
    // Priority 1000 puts b below the others, which get 2000 to 11998. With 9999 of those the list
    // holds 10000 candidates: at 50 checks per 20 ms that is 200 bursts, the last of which can
    // leave at 199 * 20 ms = 3.98 s.
    Link link(1000);
    constexpr uint16_t kUnreachable = 9999;
    // Gives each k a port of its own, 10000 to 19998, so a destination tells which candidate was
    // checked.
    auto unreachable = [](uint16_t k) { return address("10.99.3.1", 10000 + k); };
    for (uint16_t k = 0; k < kUnreachable; ++k)
        link.a.agent.addRemoteCandidate(hostCandidate(2000 + k), unreachable(k), link.now);
    link.a.agent.start(link.now);  // b only answers
    link.runFor(12s);
    EXPECT_EQ(link.a.stateList(), (std::vector{State::Checking, State::Connected}));

    std::vector<net::Address> checked;
    std::map<TimePoint, size_t> bursts;
    for (auto& [t, tx] : link.a.sent) {
        const stun::Message m = stun::parse(tx.bytes).first;
        // Keeps the ordinary checks up to the connection. Responses, nominations and later
        // keepalives also go to b's address and would spoil the comparison below.
        if (m.messageClass != stun::Class::Request || m.useCandidate || t > *link.a.timeOf(State::Connected))
            continue;
        checked.push_back(tx.to);
        ++bursts[t];
    }
    std::vector<net::Address> expected;
    // Candidates were added in rising priority, so the expected order is the reverse of insertion
    // and mere list order cannot pass. The decrement inside the condition makes the unsigned k run
    // from 9998 down to 0 without wrapping in the body.
    for (uint16_t k = kUnreachable; k-- > 0;) expected.push_back(unreachable(k));
    expected.push_back(link.b.addr);
    // Comparing whole lists also demands that no address is checked twice before the working one
    // is reached.
    EXPECT_EQ(checked, expected);
    // The map is sorted by time, so neighbouring entries are consecutive bursts and std::prev
    // gives the one before.
    for (auto it = bursts.begin(); it != bursts.end(); ++it) {
        EXPECT_LE(it->second, 50u) << msSince(kStart, it->first);
        if (it != bursts.begin()) {
            EXPECT_GE(it->first - std::prev(it)->first, 20ms) << msSince(kStart, it->first);
        }
    }
}

TEST(IceAgent, ControlledGivesPairUpAfterEightUnansweredChecks) {
    Link link;
    link.a.alive = false;
    link.b.agent.start(link.now);
    link.runFor(40s);
    EXPECT_EQ(link.b.stateList(), (std::vector{State::Checking, State::Failed}));
    std::vector<long long> checks;
    for (auto& [t, tx] : link.b.sent) checks.push_back(msSince(kStart, t));
    // Unlike the controlling side, which stops at 8 s, the controlled side keeps checking past the
    // 10 s mark, which is what allows a late peer to connect. The run of 40 s leaves ample time
    // for a ninth check to show up.
    EXPECT_EQ(checks, (std::vector<long long>{0, 2000, 4000, 6000, 8000, 10000, 12000, 14000}));
}

// The success response that a peer signed with key sends for check.
std::vector<uint8_t> answerTo(const Transmit& check, std::string_view key, const net::Address& mapped) {
    // The transaction id is copied because it ties the answer to the check. The key must be the
    // password of the side that answers, so for checks sent by our agent it is remote.pwd.
    auto [req, err] = stun::parse(check.bytes);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_FALSE(err);
    stun::Message r;
    r.messageClass = stun::Class::SuccessResponse;
    r.transactionId = req.transactionId;
    r.xorMappedAddress = mapped;
    return stun::serialize(r, key, true);
}

// The delay counts from the start, not from the answer: a server-reflexive candidate answered at
// 100 ms is nominated at 500 ms, not 600. The host case expects 100 ms because nomination has to
// wait for the answer and then adds no delay.
TEST(IceAgent, ControllingNominatesAfterTheDelayOfTheRemoteKind) {
    struct Case {
        CandidateType type;
        Duration delay;
    };
    for (Case c : {Case{CandidateType::Host, 100ms}, Case{CandidateType::ServerReflexive, 500ms},
                   Case{CandidateType::PeerReflexive, 1s}, Case{CandidateType::Relay, 2s}}) {
        const Credentials remote{"remote", "remotepassword"};
        const auto local = address("10.99.4.1", 4000), peer = address("10.99.4.2", 5000);
        Agent agent({"local", "localpassword"}, {LocalCandidate{hostCandidate(2130706431), local, kSocket}}, 5);
        agent.setRemoteCredentials(remote);
        agent.addRemoteCandidate(hostCandidate(1000, c.type), peer, kStart);
        agent.start(kStart);
        TimePoint now = kStart + 100ms;  // the peer answers the first check 100 ms later
        auto checks = agent.takeTransmits();
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(agent.handleDatagram(kSocket, peer, answerTo(checks[0], remote.pwd, local), now), Receipt::Stun);

        std::optional<TimePoint> nominatedAt;
        for (int wakeups = 0; wakeups < 20 && !nominatedAt; ++wakeups) {
            // Looks at the queue before moving the clock, because handling the answer may itself
            // queue the nomination, as it does for a host candidate. Advancing first would date it
            // too late.
            for (const Transmit& t : agent.takeTransmits())
                if (stun::parse(t.bytes).first.useCandidate) nominatedAt = now;
            if (nominatedAt) break;
            now = std::max(now, *agent.nextTimeout());
            agent.handleTimeout(now);
        }
        ASSERT_TRUE(nominatedAt);
        EXPECT_EQ(msSince(kStart, *nominatedAt), std::chrono::duration_cast<std::chrono::milliseconds>(c.delay).count())
            << static_cast<int>(c.type);
    }
}

TEST(IceAgent, KeepaliveAfterTenSecondsWithoutSending) {
    Link link;
    link.a.agent.start(link.now);
    link.b.agent.start(link.now);
    link.runFor(1s);
    ASSERT_EQ(link.a.agent.state(), State::Connected);
    link.b.alive = false;  // keep b's answers from resetting anything: look at a alone
    const TimePoint lastSent = link.a.sent.back().first;
    // Puts the data at 6.5 s. If it did not count as sending, the next datagram would go out
    // before 16.5 s, so the exact time checked below tells the two apart.
    link.runFor(5500ms);  // off the 2 s grid of rounds
    ASSERT_TRUE(link.a.agent.send(std::vector<uint8_t>{23, 254, 253}, link.now));  // counts as sending
    const TimePoint dataSent = link.now;
    link.runFor(12s);
    std::vector<TimePoint> after;
    // The data is itself recorded at dataSent, so the strict comparison is needed to leave it out.
    for (auto& [t, tx] : link.a.sent)
        if (t > dataSent) after.push_back(t);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), dataSent + 10s);
    EXPECT_GT(dataSent, lastSent);
    auto [m, err] = stun::parse(link.a.sent.back().second.bytes);
    ASSERT_FALSE(err);
    EXPECT_EQ(m.messageClass, stun::Class::Request);

    // With both alive, keepalives hold the connection for good.
    Link alive;
    alive.a.agent.start(alive.now);
    alive.b.agent.start(alive.now);
    // Ten times the 30 s of silence after which a peer counts as disconnected in the test below.
    alive.runFor(300s);
    EXPECT_EQ(alive.a.stateList(), (std::vector{State::Checking, State::Connected}));
    EXPECT_EQ(alive.b.stateList(), (std::vector{State::Checking, State::Connected}));
}

// Disconnected follows 30 s without a packet, noticed up to one 2 s round late, hence the range of
// 30 to 32 s. How long Failed then takes depends on the survivor's role: 16 s, or eight rounds,
// when a controls, but a single round when b is controlled.
TEST(IceAgent, LostPeerGivesDisconnectedThenFailed) {
    struct Case {
        bool killControlled;
        long long failedAfterDisconnectedMs;
    };
    for (Case c : {Case{true, 16000}, Case{false, 2000}}) {
        Link link;
        link.a.agent.start(link.now);
        link.b.agent.start(link.now);
        link.runFor(7s);  // off the 2 s grid, so the window is not trivially 30 s
        Peer& killed = c.killControlled ? link.b : link.a;
        Peer& survivor = c.killControlled ? link.a : link.b;
        killed.alive = false;
        // Can be read before the run, since deliver passes nothing on from a dead peer.
        const TimePoint lastPacket = survivor.lastReceived;
        // Covers the longest case with room to spare: 32 s to Disconnected and 16 s more to
        // Failed.
        link.runFor(80s);
        SCOPED_TRACE(survivor.name);
        EXPECT_EQ(survivor.stateList(),
                  (std::vector{State::Checking, State::Connected, State::Disconnected, State::Failed}));
        const auto disconnected = msSince(lastPacket, *survivor.timeOf(State::Disconnected));
        EXPECT_GE(disconnected, 30000);
        EXPECT_LE(disconnected, 32000);
        EXPECT_EQ(msSince(*survivor.timeOf(State::Disconnected), *survivor.timeOf(State::Failed)),
                  c.failedAfterDisconnectedMs);
    }
}

TEST(IceAgent, PacketsAgainAfterDisconnectedReconnect) {
    Link link;
    link.a.agent.start(link.now);
    link.b.agent.start(link.now);
    link.runFor(1s);
    link.b.alive = false;
    // Brings the clock to 37 s. The last packet came within the first second, so a is Disconnected
    // by 33 s and would not fail before 46 s; b has to come back inside that window.
    link.runFor(36s);
    ASSERT_EQ(link.a.agent.state(), State::Disconnected);
    link.b.alive = true;  // a's next nomination request is answered
    link.runFor(4s);
    EXPECT_EQ(link.a.stateList(),
              (std::vector{State::Checking, State::Connected, State::Disconnected, State::Connected}));
}

TEST(IceAgent, RoleConflictIsResolvedByTieBreaker) {
    for (Role both : {Role::Controlling, Role::Controlled}) {
        Link link;
        // Replaces the roles that Link gave out. With both controlling, b has to yield; with both
        // controlled, a has to take over.
        link.a.agent.setRole(both);
        link.b.agent.setRole(both);
        link.a.agent.start(link.now);
        link.b.agent.start(link.now);
        link.runFor(3s);
        // a holds the larger tie-breaker, so a controls.
        EXPECT_EQ(link.a.agent.role(), Role::Controlling);
        EXPECT_EQ(link.b.agent.role(), Role::Controlled);
        EXPECT_EQ(link.a.agent.state(), State::Connected);
        EXPECT_EQ(link.b.agent.state(), State::Connected);
    }
}

// Each of the first three candidates breaks one condition for the IPv4 UDP socket: component 2,
// TCP, or an IPv6 address. The last one differs from a usable candidate just in the upper case of
// its transport, so that comparison must ignore case.
TEST(IceAgent, OnlyUdpComponentOneOfTheSameFamilyIsChecked) {
    Agent agent({"local", "localpassword"}, {LocalCandidate{hostCandidate(2130706431), address("10.99.5.1", 4000), kSocket}}, 5);
    agent.setRemoteCredentials({"remote", "remotepassword"});
    Candidate rtcp = hostCandidate(1000);
    rtcp.component = 2;
    Candidate tcp = hostCandidate(1000);
    tcp.transport = "tcp";
    agent.addRemoteCandidate(rtcp, address("10.99.5.2", 5000), kStart);
    agent.addRemoteCandidate(tcp, address("10.99.5.2", 5001), kStart);
    agent.addRemoteCandidate(hostCandidate(1000), address("fd00::2", 5002), kStart);
    agent.start(kStart);
    EXPECT_TRUE(agent.takeTransmits().empty());

    Candidate upper = hostCandidate(1000);
    upper.transport = "UDP";
    agent.addRemoteCandidate(upper, address("10.99.5.2", 5003), kStart + 1s);  // checked at once
    auto out = agent.takeTransmits();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].to, address("10.99.5.2", 5003));
}

TEST(IceAgent, AnswersAnyRemoteUfragBeforeRemoteCredentialsAreKnown) {
    const auto local = address("10.99.6.1", 4000), peer = address("10.99.6.2", 5000);
    Agent agent({"local", "localpassword"}, {LocalCandidate{hostCandidate(2130706431), local, kSocket}}, 5);
    agent.setRole(Role::Controlled);
    stun::Message m;
    // The receiver's ufrag comes first, then the sender's. Until the remote ufrag is known the
    // second half cannot be compared, and the integrity under the local password decides.
    m.username = "local:whoever";
    m.priority = 1;
    m.iceControlling = 7;
    EXPECT_EQ(agent.handleDatagram(kSocket, peer, stun::serialize(m, "localpassword", true), kStart), Receipt::Stun);
    EXPECT_EQ(agent.takeTransmits().size(), 1u);  // a response; no check without the remote password
    agent.setRemoteCredentials({"remote", "remotepassword"});
    // A new transaction id, so that the second request is not a retransmission of the first. The
    // rest is unchanged: what makes it fail now is that "whoever" is not "remote".
    m.transactionId[0] = 1;
    EXPECT_EQ(agent.handleDatagram(kSocket, peer, stun::serialize(m, "localpassword", true), kStart), Receipt::Dropped);
}

// A check from the peer that passes integrity is answered and its address learnt also when
// the list is full: it takes the place of the lowest-priority candidate that no check has
// confirmed, which is never checked again, and late answers to that one's checks are void.
TEST(IceAgent, APeersCheckIsAnsweredAndLearntWhenTheListIsFull) {
    const Credentials local{"local", "localpassword"}, remote{"remote", "remotepassword"};
    const auto localAddr = address("10.99.9.1", 4000), peer = address("10.99.9.3", 7000);
    Agent agent(local, {LocalCandidate{hostCandidate(2130706431), localAddr, kSocket}}, 1);
    agent.setRole(Role::Controlled);
    agent.setRemoteCredentials(remote);
    // Candidate k has priority 1000 + k, so listed(0) is the lowest, listed(1) the next and so on.
    auto listed = [](uint16_t k) { return address("10.99.9.2", 10000 + k); };
    constexpr uint16_t kFull = 10000;
    for (uint16_t k = 0; k < kFull; ++k) agent.addRemoteCandidate(hostCandidate(1000 + k), listed(k), kStart);
    agent.start(kStart);

    // Runs the agent until `until`, giving the checks that it sends.
    TimePoint now = kStart;
    // No datagram is answered here. The clock stops at the first wake-up at or after `until`,
    // which is left unhandled, so the next call begins with it and loses no checks.
    auto runUntil = [&](TimePoint until) {
        std::vector<Transmit> sent;
        for (; now < until; now = *agent.nextTimeout()) {
            agent.handleTimeout(now);
            for (Transmit& t : agent.takeTransmits()) sent.push_back(std::move(t));
        }
        return sent;
    };
    // At 50 checks per 20 ms the 10000 candidates take 200 bursts, the last at 3.98 s, so 4 s just
    // reaches listed(0), the lowest.
    const auto firstPass = runUntil(kStart + 4s);
    auto checkTo = [&](const net::Address& to) {
        return std::find_if(firstPass.begin(), firstPass.end(), [&](const Transmit& t) { return t.to == to; });
    };
    const auto toLowest = checkTo(listed(0)), toSecond = checkTo(listed(1));
    ASSERT_NE(toLowest, firstPass.end());
    ASSERT_NE(toSecond, firstPass.end());
    // The lowest priority, confirmed.
    EXPECT_EQ(agent.handleDatagram(kSocket, listed(0), answerTo(*toLowest, remote.pwd, localAddr), now), Receipt::Stun);

    auto request = [&] {
        stun::Message m;
        m.username = local.ufrag + ":" + remote.ufrag;
        m.priority = 1845501695;
        m.iceControlling = 99;
        return stun::serialize(m, local.pwd, true);
    };
    // From an address never listed: the response, then our triggered check, which the peer answers.
    EXPECT_EQ(agent.handleDatagram(kSocket, peer, request(), now), Receipt::Stun);
    const auto out = agent.takeTransmits();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(stun::parse(out[0].bytes).first.messageClass, stun::Class::SuccessResponse);
    EXPECT_EQ(out[1].to, peer);
    EXPECT_EQ(agent.handleDatagram(kSocket, peer, answerTo(out[1], remote.pwd, localAddr), now), Receipt::Stun);
    // This answer is properly signed and comes from a confirmed address; what rules it out is the
    // transaction id, which belongs to the check of the displaced listed(1).
    EXPECT_EQ(agent.handleDatagram(kSocket, peer, answerTo(*toSecond, remote.pwd, localAddr), now), Receipt::Dropped);
    const std::vector<uint8_t> data{23, 254, 253};
    EXPECT_EQ(agent.handleDatagram(kSocket, peer, data, now), Receipt::Application);
    // Having been confirmed, listed(0) kept its place despite its lower priority.
    EXPECT_EQ(agent.handleDatagram(kSocket, listed(0), data, now), Receipt::Application);

    std::vector<net::Address> checked;
    for (const Transmit& t : runUntil(kStart + 8s)) checked.push_back(t.to);
    EXPECT_EQ(std::count(checked.begin(), checked.end(), listed(1)), 0);
    // The counterpart to the line above: the second pass did get down to the lowest priorities, so
    // the missing check to listed(1) means that it was removed and not merely still waiting.
    EXPECT_EQ(std::count(checked.begin(), checked.end(), listed(2)), 1);
}

// A lite peer sends no checks of its own, so the full side must control, even against a role set
// earlier.
TEST(IceAgent, RemoteLiteMakesUsControlling) {
    Agent agent({"u", "p"}, {}, 1);
    agent.setRole(Role::Controlled);
    agent.setRemoteLite(true);
    EXPECT_EQ(agent.role(), Role::Controlling);
}

// A hand-driven peer talking to one controlled agent, as an independent stack would.
struct ControlledAgentTest : ::testing::Test {
    Credentials local{"localufraglocalu", "localpasswordlocalpasswordlocalp"};
    Credentials remote{"remoteufragremot", "remotepasswordremotepasswordremo"};
    net::Address localAddr = address("10.99.2.1", 6000);
    net::Address peerAddr = address("10.99.2.2", 7000);  // never signalled: peer-reflexive
    // Tie-breaker 1 is below the 99 that request claims, so this agent loses a role conflict with
    // the hand-driven peer.
    Agent agent{local, {LocalCandidate{hostCandidate(2130706431), localAddr, kSocket}}, 1};
    TimePoint now = kStart;

    void SetUp() override {
        agent.setRole(Role::Controlled);
        agent.setRemoteCredentials(remote);
        agent.start(now);
        // Empties the datagram queue but leaves the Checking change from start in the other one;
        // tests either drain it or expect it first.
        agent.takeTransmits();
    }

    // An empty username or key selects the valid one, local:remote signed with the local password,
    // so a test names just the part it wants wrong. The counter in the last byte gives successive
    // requests different transaction ids.
    std::vector<uint8_t> request(bool useCandidate, std::string username = "", std::string_view key = "") {
        stun::Message m;
        m.transactionId = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, static_cast<uint8_t>(++sequence)};
        m.username = username.empty() ? local.ufrag + ":" + remote.ufrag : username;
        m.priority = 1845501695;
        m.iceControlling = 99;
        m.useCandidate = useCandidate;
        return stun::serialize(m, key.empty() ? std::string_view(local.pwd) : key, true);
    }
    std::vector<uint8_t> successFor(const Transmit& check, std::string_view key) {
        return answerTo(check, key, localAddr);
    }
    int sequence = 0;
};

TEST_F(ControlledAgentTest, BadCredentialsGetNoResponseAndChangeNothing) {
    agent.takeStateChanges();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"wrong local ufrag", request(true, "somebodyelse:" + remote.ufrag)},
        {"wrong remote ufrag", request(true, local.ufrag + ":intruder")},
        {"no colon", request(true, local.ufrag)},
        {"wrong password", request(true, "", "not the local password")},
        {"signed with the remote password", request(true, "", remote.pwd)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, c.bytes, now), Receipt::Dropped) << c.name;
        EXPECT_TRUE(agent.takeTransmits().empty()) << c.name;
    }
    auto broken = request(true);
    // Byte 25 lies past the 20-byte header and the 4-byte header of the first attribute, so the
    // flip changes a value and leaves the message structure intact.
    broken[25] ^= 1;  // breaks the fingerprint
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, broken, now), Receipt::Dropped);
    EXPECT_TRUE(agent.takeTransmits().empty());
    EXPECT_TRUE(agent.takeStateChanges().empty());
    // The peer never became a candidate, so its data is still refused.
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, std::vector<uint8_t>{23, 254, 253}, now), Receipt::Dropped);
}

TEST_F(ControlledAgentTest, AggressiveNominationFromUnknownAddressSelectsPair) {
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, request(true), now), Receipt::Stun);
    auto out = agent.takeTransmits();
    ASSERT_EQ(out.size(), 2u);  // the response, then the triggered check

    auto [response, err] = stun::parse(out[0].bytes);
    ASSERT_FALSE(err);
    EXPECT_EQ(response.messageClass, stun::Class::SuccessResponse);
    // The response reports the source address that the agent saw, which is how the peer learns its
    // mapped address.
    EXPECT_EQ(response.xorMappedAddress, peerAddr);
    EXPECT_TRUE(stun::checkIntegrity(out[0].bytes, response, local.pwd));
    EXPECT_TRUE(response.hasFingerprint);

    const Transmit& check = out[1];
    EXPECT_EQ(check.to, peerAddr);
    // The peer's next check, while ours is under way, triggers no second one.
    agent.handleDatagram(kSocket, peerAddr, request(true), now + 50ms);
    // That one is the response to the repeated request.
    EXPECT_EQ(agent.takeTransmits().size(), 1u);
    auto [req, err2] = stun::parse(check.bytes);
    ASSERT_FALSE(err2);
    EXPECT_EQ(req.username, remote.ufrag + ":" + local.ufrag);
    EXPECT_TRUE(stun::checkIntegrity(check.bytes, req, remote.pwd));
    // The agent's own tie-breaker from the fixture, sent under the attribute of its current role.
    EXPECT_EQ(req.iceControlled, 1u);
    EXPECT_FALSE(req.useCandidate);
    EXPECT_EQ(req.priority, candidatePriority(CandidateType::PeerReflexive, 65535, 1));
    // The nomination has arrived but our own check is unanswered. It is remembered, and the valid
    // answer below then selects the pair without another nomination.
    EXPECT_FALSE(agent.hasSelectedPair());

    // The answer must come from where the check went and carry the remote password's integrity.
    const auto answer = successFor(check, remote.pwd);
    EXPECT_EQ(agent.handleDatagram(kSocket, address("10.99.2.3", 7000), answer, now), Receipt::Dropped);
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, successFor(check, local.pwd), now), Receipt::Dropped);
    EXPECT_FALSE(agent.hasSelectedPair());
    // Succeeds after two refused answers with the same transaction id, so a bad answer must not
    // use up the pending check.
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, answer, now), Receipt::Stun);
    EXPECT_TRUE(agent.hasSelectedPair());
    EXPECT_EQ(agent.takeStateChanges(), (std::vector{State::Checking, State::Connected}));
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, std::vector<uint8_t>{23, 254, 253}, now), Receipt::Application);

    // Answered for as long as the agent lives, whatever its state.
    now += 120s;
    agent.handleTimeout(now);
    agent.takeTransmits();
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, request(false), now), Receipt::Stun);
    EXPECT_EQ(agent.takeTransmits().size(), 1u);
}

TEST_F(ControlledAgentTest, RegularNominationAfterSucceededCheck) {
    agent.handleDatagram(kSocket, peerAddr, request(false), now);
    auto out = agent.takeTransmits();
    ASSERT_EQ(out.size(), 2u);
    agent.handleDatagram(kSocket, peerAddr, successFor(out[1], remote.pwd), now);
    EXPECT_FALSE(agent.hasSelectedPair());  // checked, but not nominated yet
    agent.handleDatagram(kSocket, peerAddr, request(true), now);
    EXPECT_TRUE(agent.hasSelectedPair());
    EXPECT_EQ(agent.takeTransmits().size(), 1u);  // no further check on a succeeded pair
}

TEST_F(ControlledAgentTest, UnknownComprehensionRequiredAttributeIsDropped) {
    // Correctly signed, so only the unknown attribute can be the reason.
    auto signedWith = [&](std::vector<uint8_t> extra) {
        stun::Message m;
        m.username = local.ufrag + ":" + remote.ufrag;
        m.priority = 1845501695;
        auto bytes = stun::serialize(m, std::nullopt, false);
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        // The HMAC covers the header, so the length must already count the 24-byte integrity
        // attribute (4 of header, 20 of HMAC) before hashing. The 20-byte message header is left
        // out: 72 bytes so far give 72 - 20 + 24 = 76. Writing just the low byte is enough while
        // the length stays below 256.
        bytes[3] = static_cast<uint8_t>(bytes.size() - 20 + 24);
        const auto hmac = stun::hmacSha1(local.pwd, bytes);
        // Type 0x0008 is MESSAGE-INTEGRITY and 0x0014 its length of 20. No fingerprint follows,
        // and the second message is still accepted.
        bytes.insert(bytes.end(), {0x00, 0x08, 0x00, 0x14});
        bytes.insert(bytes.end(), hmac.begin(), hmac.end());
        return bytes;
    };
    // STUN types below 0x8000, like 0x7777, must be understood by the receiver; those from 0x8000
    // up, like 0xC057, may be skipped. Both extras are multiples of 4 bytes long and need no
    // padding.
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, signedWith({0x77, 0x77, 0x00, 0x00}), now), Receipt::Dropped);
    EXPECT_TRUE(agent.takeTransmits().empty());
    // A browser's comprehension-optional extra is skipped.
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, signedWith({0xC0, 0x57, 0x00, 0x04, 0, 1, 0, 0}), now), Receipt::Stun);
    EXPECT_FALSE(agent.takeTransmits().empty());
}

TEST_F(ControlledAgentTest, RoleConflictResponseAndRequestSwitchRoles) {
    agent.handleDatagram(kSocket, peerAddr, request(false), now);
    auto out = agent.takeTransmits();
    ASSERT_EQ(out.size(), 2u);
    stun::Message conflict;
    conflict.messageClass = stun::Class::ErrorResponse;
    // The error has to name the pending check, and it is signed with the remote password like a
    // success response.
    conflict.transactionId = stun::parse(out[1].bytes).first.transactionId;
    conflict.errorCode = stun::kErrorRoleConflict;
    EXPECT_EQ(agent.handleDatagram(kSocket, peerAddr, stun::serialize(conflict, remote.pwd, true), now), Receipt::Stun);
    EXPECT_EQ(agent.role(), Role::Controlling);
    auto retry = agent.takeTransmits();
    ASSERT_EQ(retry.size(), 1u);
    // The repeated check now claims control, with the agent's tie-breaker 1 as the value.
    EXPECT_EQ(stun::parse(retry[0].bytes).first.iceControlling, 1u);
    // The same conflict again is stale: the role stays.
    agent.handleDatagram(kSocket, peerAddr, stun::serialize(conflict, remote.pwd, true), now);
    EXPECT_EQ(agent.role(), Role::Controlling);

    // The peer claims control with a larger tie-breaker (99 > 1): we yield and answer.
    agent.handleDatagram(kSocket, peerAddr, request(false), now);
    EXPECT_EQ(agent.role(), Role::Controlled);
    auto answer = agent.takeTransmits();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(stun::parse(answer[0].bytes).first.messageClass, stun::Class::SuccessResponse);
}

// The reverse of the case above: 1000 beats the peer's 99, so the agent keeps control and sends a
// 487 error instead of a success. The role is not set here, which shows that a new agent starts
// out controlling. The single datagram means that a refused request triggers no check.
TEST_F(ControlledAgentTest, ControllingWithLargerTieBreakerAnswersRoleConflict) {
    Agent strong(local, {LocalCandidate{hostCandidate(2130706431), localAddr, kSocket}}, 1000);
    strong.setRemoteCredentials(remote);
    EXPECT_EQ(strong.handleDatagram(kSocket, peerAddr, request(true), now), Receipt::Stun);
    auto out = strong.takeTransmits();
    ASSERT_EQ(out.size(), 1u);
    auto [m, err] = stun::parse(out[0].bytes);
    ASSERT_FALSE(err);
    EXPECT_EQ(m.messageClass, stun::Class::ErrorResponse);
    EXPECT_EQ(m.errorCode, 487);
    EXPECT_TRUE(stun::checkIntegrity(out[0].bytes, m, local.pwd));
    EXPECT_EQ(strong.role(), Role::Controlling);
}

}  // namespace
}  // namespace rtc::ice
