#include "ice/agent.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "crypto/random.hpp"
#include "log/log.hpp"
#include "stun/message.hpp"
#include "text/tokens.hpp"

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;

const log::Logger log{"ice"};

constexpr Duration kRoundInterval = 2s;
constexpr int kMaxUnansweredChecks = 7;
constexpr Duration kNominationTimeout = 10s;
constexpr Duration kControlledFailureTimeout = 10s;
constexpr Duration kKeepaliveInterval = 10s;
constexpr Duration kDisconnectTimeout = 30s;
// Late answers older than this are ignored; it bounds the transaction table.
constexpr Duration kTransactionLifetime = 30s;
// Peer-reflexive candidates, learnt from authenticated requests, take the place of the
// least useful one beyond kMaxRemoteCandidates.
// Ordinary checks leave in bursts, so that a long list is worked through in priority
// order at a bounded rate: 2500 a second, a pass over 5000 pairs within one round.
constexpr size_t kChecksPerBurst = 50;
constexpr Duration kBurstSpacing = 20ms;

// Succeeded is final for a pair. Failed is not: a request from the peer, or a late answer to one
// of our checks, brings the pair back.
enum class PairState { Waiting, InProgress, Succeeded, Failed };

struct RemoteCandidate {
    CandidateType type = CandidateType::Host;
    uint32_t priority = 0;
    net::Address address;
    std::vector<size_t> pairs;  // indexes into the pair table
    bool confirmed = false;     // one of its pairs has passed a check
};

struct Pair {
    size_t local = 0;
    size_t remote = 0;
    uint64_t priority = 0;
    PairState state = PairState::Waiting;
    int unanswered = 0;
    bool nominateOnSuccess = false;  // controlled: USE-CANDIDATE came before our own check succeeded
    std::optional<TimePoint> awaitingSince;  // our latest check on it, until an answer comes
    // Counts the reuses of this slot, so that answers to checks of an earlier pair are dropped.
    uint32_t generation = 0;
    TimePoint lastSent{};
    TimePoint lastReceived{};

    // Still to be checked: neither succeeded nor given up.
    bool inPlay() const { return state == PairState::Waiting || state == PairState::InProgress; }
};

struct Transaction {
    size_t pair = 0;
    uint32_t generation = 0;
    Role role = Role::Controlling;  // the role that the request claimed
    bool nominating = false;
    TimePoint sentAt{};
};

// How long the controlling side waits after checks begin before it nominates a pair
// with a remote candidate of this kind (our own candidates are all host ones).
Duration nominationDelay(CandidateType remote) {
    // The delay gives more direct paths time to succeed. If a relay pair answers after 300 ms, it
    // still waits until 2 s, and a host pair that succeeds at 800 ms is nominated first.
    switch (remote) {
        case CandidateType::Host: return 0ms;
        case CandidateType::ServerReflexive: return 500ms;
        case CandidateType::PeerReflexive: return 1s;
        case CandidateType::Relay: return 2s;
    }
    return 0ms;
}

// RFC 8445 section 6.1.2.3.
uint64_t pairPriority(uint32_t controlling, uint32_t controlled) {
    // Widened to 64 bits before the shift, which would be undefined on a 32-bit value. For
    // controlling 5 and controlled 3 the result is (3 << 32) + 10 + 1; with the values exchanged
    // the last term is 0.
    const uint64_t g = controlling, d = controlled;
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

stun::TransactionId randomTransactionId() {
    stun::TransactionId id{};
    crypto::randomBytes(id);
    return id;
}

using text::equalsIgnoringCase;

}  // namespace

// After "failed" the agent still answers every valid request. The controlled side goes on
// checking until its pairs are given up, and a later nomination selects a pair again
// ("connected"); the controlling side sends nothing more of its own and stays "failed".
struct Agent::Impl {
    // The local password verifies incoming requests and signs our responses; the remote one signs
    // our checks and verifies their answers.
    Credentials local;
    std::vector<LocalCandidate> locals;
    uint64_t tieBreaker = 0;
    Role role = Role::Controlling;
    std::optional<Credentials> remote;

    std::vector<RemoteCandidate> remotes;
    std::map<net::Address, size_t> remoteAt;
    std::vector<Pair> pairs;
    std::vector<size_t> freePairs;  // slots left by remote candidates that were replaced
    std::vector<size_t> succeeded;  // every pair that has passed a check
    std::map<stun::TransactionId, Transaction> transactions;
    // The pass of ordinary checks under way, and the burst that it is in.
    std::deque<size_t> due;
    TimePoint burstStart{};
    size_t burstChecks = 0;

    bool started = false;
    TimePoint checksBegan{};
    TimePoint nextRound{};
    // Set once and not cleared again, even by a role switch; from then on the per-type delays no
    // longer hold a nomination back.
    bool nominationTimerExpired = false;
    // The controlling side's choice, set when the nomination is sent. `selected` follows only when
    // the peer answers.
    std::optional<size_t> nominated;
    int nominationsUnanswered = 0;
    bool renominating = false;  // controlling, after "disconnected"
    // Once set it may move to another pair but is not cleared, so after "disconnected" or "failed"
    // it still names the last pair in use.
    std::optional<size_t> selected;

    IceConnectionState state = IceConnectionState::New;
    std::vector<IceConnectionState> changes;
    std::vector<Transmit> transmits;

    void setState(IceConnectionState next) {
        if (next == state) return;
        log.debug("state {} -> {}", toString(state), toString(next));
        state = next;
        changes.push_back(next);
    }

    void updatePriority(Pair& p) {
        const uint32_t l = locals[p.local].candidate.priority;
        const uint32_t r = remotes[p.remote].priority;
        p.priority = role == Role::Controlling ? pairPriority(l, r) : pairPriority(r, l);
    }

    void updatePriorities(const RemoteCandidate& remote) {
        for (size_t i : remote.pairs) updatePriority(pairs[i]);
    }

    void updatePriorities() {
        for (const RemoteCandidate& r : remotes) updatePriorities(r);
    }

    void switchRole(Role next) {
        log.debug("role conflict: now {}", next == Role::Controlling ? "controlling" : "controlled");
        role = next;
        // A nomination belongs to the role being left. Pair states and the selection survive, so a
        // new controlling side can nominate an already succeeded pair without checking it again.
        nominated.reset();
        renominating = false;
        updatePriorities();
    }

    std::optional<size_t> findLocal(SocketIndex socket, const net::Address& from) const {
        for (size_t i = 0; i < locals.size(); ++i)
            if (locals[i].socket == socket && locals[i].address.isV6() == from.isV6()) return i;
        return std::nullopt;
    }

    std::optional<size_t> findRemote(const net::Address& address) const {
        const auto it = remoteAt.find(address);
        if (it == remoteAt.end()) return std::nullopt;
        return it->second;
    }

    std::optional<size_t> findPair(size_t localIndex, size_t remoteIndex) const {
        for (size_t i : remotes[remoteIndex].pairs)
            if (pairs[i].local == localIndex) return i;
        return std::nullopt;
    }

    size_t addPair(size_t localIndex, size_t remoteIndex) {
        size_t i = pairs.size();
        if (freePairs.empty()) {
            pairs.emplace_back();
        } else {
            i = freePairs.back();
            freePairs.pop_back();
        }
        Pair& p = pairs[i];
        const uint32_t generation = p.generation;
        p = Pair{};
        p.local = localIndex;
        p.remote = remoteIndex;
        p.generation = generation;
        updatePriority(p);
        remotes[remoteIndex].pairs.push_back(i);
        return i;
    }

    // Higher priority first; the lower index among equals, so that the choice is stable.
    bool ranksBefore(size_t a, size_t b) const {
        return pairs[a].priority != pairs[b].priority ? pairs[a].priority > pairs[b].priority : a < b;
    }

    // A slot for a new remote candidate: a fresh one below the bound, else the one of the
    // lowest priority that no check has confirmed (of the lowest priority of all when every
    // one is confirmed), never the one on the selected or nominated pair.
    size_t remoteSlot() {
        if (remotes.size() < kMaxRemoteCandidates) {
            remotes.emplace_back();
            return remotes.size() - 1;
        }
        auto chosen = [&](size_t r) {
            return (selected && pairs[*selected].remote == r) || (nominated && pairs[*nominated].remote == r);
        };
        auto lessUseful = [&](size_t a, size_t b) {
            if (remotes[a].confirmed != remotes[b].confirmed) return !remotes[a].confirmed;
            return remotes[a].priority < remotes[b].priority;
        };
        std::optional<size_t> victim;
        for (size_t r = 0; r < remotes.size(); ++r)
            if (!chosen(r) && (!victim || lessUseful(r, *victim))) victim = r;
        RemoteCandidate& old = remotes[*victim];
        log.debug("remote candidate {} replaced", old.address.toString());
        for (size_t i : old.pairs) {
            // Failed, so that the pass under way skips it until the slot is taken again.
            pairs[i].state = PairState::Failed;
            ++pairs[i].generation;
            std::erase(succeeded, i);
            freePairs.push_back(i);
        }
        remoteAt.erase(old.address);
        return *victim;
    }

    size_t addRemote(CandidateType type, uint32_t priority, const net::Address& address) {
        const size_t r = remoteSlot();
        remotes[r] = RemoteCandidate{};
        remotes[r].type = type;
        remotes[r].priority = priority;
        remotes[r].address = address;
        remoteAt[address] = r;
        return r;
    }

    void transmit(size_t pairIndex, std::vector<uint8_t> bytes, TimePoint now) {
        Pair& p = pairs[pairIndex];
        // Checks, responses and application data all pass here, so each of them postpones the
        // keepalive.
        p.lastSent = now;
        transmits.push_back(Transmit{locals[p.local].socket, remotes[p.remote].address, std::move(bytes)});
    }

    void sendCheck(size_t pairIndex, bool nominate, TimePoint now) {
        if (!remote) return;
        Pair& p = pairs[pairIndex];
        stun::Message m;
        m.transactionId = randomTransactionId();
        m.username = remote->ufrag + ":" + local.ufrag;
        const auto localPreference = static_cast<uint16_t>(locals[p.local].candidate.priority >> 8);
        m.priority = candidatePriority(CandidateType::PeerReflexive, localPreference, 1);
        if (role == Role::Controlling) {
            m.iceControlling = tieBreaker;
            m.useCandidate = nominate;
        } else {
            m.iceControlled = tieBreaker;
        }
        if (p.state == PairState::Waiting) p.state = PairState::InProgress;
        if (m.useCandidate)
            ++nominationsUnanswered;
        else
            ++p.unanswered;
        p.awaitingSince = now;
        transactions[m.transactionId] = Transaction{pairIndex, p.generation, role, m.useCandidate, now};
        transmit(pairIndex, stun::serialize(m, remote->pwd, true), now);
    }

    void noteReceived(size_t pairIndex, TimePoint now) {
        pairs[pairIndex].lastReceived = now;
        // Traffic on the selected pair ends "disconnected" and stops the renomination. "Failed" is
        // left alone; only a new nomination leads out of it.
        if (selected == pairIndex && state == IceConnectionState::Disconnected) {
            renominating = false;
            setState(IceConnectionState::Connected);
        }
    }

    void select(size_t pairIndex, TimePoint now) {
        if (selected != pairIndex)
            log.debug("selected pair {} -> {}", locals[pairs[pairIndex].local].address.toString(),
                      remotes[pairs[pairIndex].remote].address.toString());
        selected = pairIndex;
        if (role == Role::Controlling) nominated = pairIndex;
        renominating = false;
        // Restarts the disconnect clock, so a pair that was quiet before its selection is not
        // reported as lost at once.
        pairs[pairIndex].lastReceived = now;
        setState(IceConnectionState::Connected);
    }

    void maybeNominate(TimePoint now) {
        if (!started || role != Role::Controlling || nominated || state == IceConnectionState::Failed) return;
        std::optional<size_t> best;
        for (size_t i : succeeded) {
            if (!nominationTimerExpired && now < checksBegan + nominationDelay(remotes[pairs[i].remote].type)) continue;
            if (!best || ranksBefore(i, *best)) best = i;
        }
        if (!best) return;
        nominated = best;
        nominationsUnanswered = 0;
        sendCheck(*best, true, now);
    }

    void respond(size_t pairIndex, const stun::Message& request, const net::Address& from, TimePoint now) {
        stun::Message r;
        r.messageClass = stun::Class::SuccessResponse;
        r.transactionId = request.transactionId;
        r.xorMappedAddress = from;
        transmit(pairIndex, stun::serialize(r, local.pwd, true), now);
    }

    void respondRoleConflict(SocketIndex socket, const net::Address& from, const stun::Message& request) {
        stun::Message r;
        r.messageClass = stun::Class::ErrorResponse;
        r.transactionId = request.transactionId;
        r.errorCode = stun::kErrorRoleConflict;
        r.errorReason = "Role Conflict";
        transmits.push_back(Transmit{socket, from, stun::serialize(r, local.pwd, true)});
    }

    // The controlled side keeps its selection while connected; a nomination after
    // "disconnected" or "failed" selects again.
    bool acceptsNomination() const {
        return !selected || state == IceConnectionState::Disconnected || state == IceConnectionState::Failed;
    }

    bool usernameMatches(const std::string& username) const {
        // The part before the colon must equal our fragment in full: for "abcd", "abc:wxyz" fails.
        // Until the remote credentials are known, anything after the colon is accepted, since
        // requests can arrive before signalling does.
        const auto colon = username.find(':');
        if (colon == std::string::npos || username.compare(0, colon, local.ufrag) != 0) return false;
        return !remote || username.compare(colon + 1, std::string::npos, remote->ufrag) == 0;
    }

    Receipt handleRequest(SocketIndex socket, const net::Address& from, const stun::Message& m,
                          std::span<const uint8_t> data, TimePoint now) {
        if (!m.unknownRequired.empty() || !m.username || !usernameMatches(*m.username) ||
            !stun::checkIntegrity(data, m, local.pwd))
            return Receipt::Dropped;
        const auto localIndex = findLocal(socket, from);
        if (!localIndex) return Receipt::Dropped;

        // RFC 8445 section 7.3.1.1: the larger tie-breaker keeps or takes the controlling role.
        if (role == Role::Controlling && m.iceControlling) {
            if (tieBreaker >= *m.iceControlling) {
                respondRoleConflict(socket, from, m);
                return Receipt::Stun;
            }
            switchRole(Role::Controlled);
        } else if (role == Role::Controlled && m.iceControlled) {
            if (tieBreaker < *m.iceControlled) {
                respondRoleConflict(socket, from, m);
                return Receipt::Stun;
            }
            switchRole(Role::Controlling);
        }

        auto remoteIndex = findRemote(from);
        if (!remoteIndex)
            remoteIndex = addRemote(CandidateType::PeerReflexive,
                                    m.priority.value_or(candidatePriority(CandidateType::PeerReflexive, 0, 1)), from);
        auto pairIndex = findPair(*localIndex, *remoteIndex);
        if (!pairIndex) pairIndex = addPair(*localIndex, *remoteIndex);
        Pair& p = pairs[*pairIndex];

        respond(*pairIndex, m, from, now);
        noteReceived(*pairIndex, now);

        if (role == Role::Controlled && m.useCandidate) {
            if (p.state == PairState::Succeeded) {
                if (acceptsNomination()) select(*pairIndex, now);
            } else {
                p.nominateOnSuccess = true;
            }
        }
        // A triggered check, so that the pair the peer reaches us on succeeds quickly.
        if (started && p.state != PairState::Succeeded && !checkInFlight(*pairIndex, now)) {
            if (p.state == PairState::Failed) {
                p.state = PairState::Waiting;
                p.unanswered = 0;
            }
            sendCheck(*pairIndex, false, now);
        }
        return Receipt::Stun;
    }

    Receipt handleResponse(SocketIndex socket, const net::Address& from, const stun::Message& m,
                           std::span<const uint8_t> data, TimePoint now) {
        const auto it = transactions.find(m.transactionId);
        if (it == transactions.end() || !remote) return Receipt::Dropped;
        const Transaction t = it->second;
        Pair& p = pairs[t.pair];
        if (p.generation != t.generation || locals[p.local].socket != socket || remotes[p.remote].address != from ||
            !stun::checkIntegrity(data, m, remote->pwd))
            return Receipt::Dropped;
        transactions.erase(it);
        p.awaitingSince.reset();
        noteReceived(t.pair, now);

        if (m.messageClass == stun::Class::ErrorResponse) {
            // A conflict reported for a role that we have already left needs nothing more.
            if (m.errorCode == stun::kErrorRoleConflict && t.role == role) {
                switchRole(role == Role::Controlling ? Role::Controlled : Role::Controlling);
                if (p.state != PairState::Succeeded) sendCheck(t.pair, false, now);
            }
            return Receipt::Stun;
        }

        if (p.state != PairState::Succeeded) {
            p.state = PairState::Succeeded;
            succeeded.push_back(t.pair);
            remotes[p.remote].confirmed = true;
        }
        p.unanswered = 0;
        if (role == Role::Controlling) {
            if (t.nominating) {
                nominationsUnanswered = 0;
                if (state != IceConnectionState::Failed) select(t.pair, now);
            } else {
                maybeNominate(now);
            }
        } else if (p.nominateOnSuccess) {
            p.nominateOnSuccess = false;
            if (acceptsNomination()) select(t.pair, now);
        }
        return Receipt::Stun;
    }

    // Ordinary checks go on until a pair is selected; after "failed" only the controlled
    // side keeps checking, so that a peer that comes late can still nominate.
    bool checking() const {
        return started && !selected && !(role == Role::Controlling && state == IceConnectionState::Failed);
    }

    bool checkInFlight(size_t pairIndex, TimePoint now) const {
        const auto& since = pairs[pairIndex].awaitingSince;
        return since && now - *since < kRoundInterval;
    }

    // A new pass over the pairs still in play, from the highest priority down. One that
    // is still under way when the next round comes goes on instead.
    void startPass() {
        due.clear();
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair& p = pairs[i];
            if (!p.inPlay()) continue;
            if (p.unanswered > kMaxUnansweredChecks)
                p.state = PairState::Failed;
            else
                due.push_back(i);
        }
        std::sort(due.begin(), due.end(), [&](size_t a, size_t b) { return ranksBefore(a, b); });
    }

    // The next checks of the pass, at most one burst's worth in any burst spacing.
    void checkDue(TimePoint now) {
        if (!checking()) return;
        if (now >= burstStart + kBurstSpacing) {
            burstStart = now;
            burstChecks = 0;
        }
        while (!due.empty() && burstChecks < kChecksPerBurst) {
            const size_t i = due.front();
            due.pop_front();
            if (!pairs[i].inPlay()) continue;
            sendCheck(i, false, now);
            ++burstChecks;
        }
    }

    // The look every 2 s: checks until a pair is selected, then watching the selected pair.
    void round(TimePoint now) {
        std::erase_if(transactions, [&](const auto& t) { return now - t.second.sentAt > kTransactionLifetime; });
        if (selected) {
            if (state != IceConnectionState::Failed) watchSelected(now);
            return;
        }
        if (role == Role::Controlling && nominated && state != IceConnectionState::Failed) nominate(*nominated, now);
        if (role == Role::Controlled && now - checksBegan > kControlledFailureTimeout)
            setState(IceConnectionState::Failed);
        if (checking() && due.empty()) startPass();
    }

    void watchSelected(TimePoint now) {
        const bool controlling = role == Role::Controlling;
        // On the controlled side "disconnected" lasts at least until the next round, which turns
        // it into "failed" unless traffic returns. The controlling side starts renominating in
        // this same round.
        if (state == IceConnectionState::Connected && now - pairs[*selected].lastReceived >= kDisconnectTimeout) {
            setState(IceConnectionState::Disconnected);
            if (controlling) {
                renominating = true;
                nominationsUnanswered = 0;
            }
        } else if (state == IceConnectionState::Disconnected && !controlling) {
            setState(IceConnectionState::Failed);
        }
        if (controlling && renominating) nominate(*selected, now);
    }

    // One more nomination request, or "failed" once too many went unanswered.
    void nominate(size_t pairIndex, TimePoint now) {
        // Starting from zero, eight requests go out, one per round; if none is answered, the ninth
        // round, 16 s after the first, fails.
        if (nominationsUnanswered > kMaxUnansweredChecks) {
            renominating = false;
            setState(IceConnectionState::Failed);
            return;
        }
        sendCheck(pairIndex, true, now);
    }

    void handleTimeout(TimePoint now) {
        if (!started) return;
        if (role == Role::Controlling && !nominated && !nominationTimerExpired &&
            now >= checksBegan + kNominationTimeout) {
            nominationTimerExpired = true;
            maybeNominate(now);
            if (!nominated) setState(IceConnectionState::Failed);
        }
        maybeNominate(now);
        if (now >= nextRound) {
            round(now);
            while (nextRound <= now) nextRound += kRoundInterval;
        }
        checkDue(now);
        if (selected && state != IceConnectionState::Failed &&
            now >= pairs[*selected].lastSent + kKeepaliveInterval)
            sendCheck(*selected, false, now);
    }

    std::optional<TimePoint> nextTimeout() const {
        if (!started) return std::nullopt;
        TimePoint next = nextRound;
        if (checking() && !due.empty()) next = std::min(next, burstStart + kBurstSpacing);
        if (state == IceConnectionState::Failed) return next;
        if (role == Role::Controlling && !nominated) {
            if (!nominationTimerExpired) next = std::min(next, checksBegan + kNominationTimeout);
            for (size_t i : succeeded)
                next = std::min(next, checksBegan + nominationDelay(remotes[pairs[i].remote].type));
        }
        if (selected) next = std::min(next, pairs[*selected].lastSent + kKeepaliveInterval);
        return next;
    }
};

Agent::Agent(Credentials local, std::vector<LocalCandidate> candidates, uint64_t tieBreaker)
    : impl_(std::make_unique<Impl>()) {
    impl_->local = std::move(local);
    impl_->locals = std::move(candidates);
    impl_->tieBreaker = tieBreaker;
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Agent::~Agent() = default;

// Reorders the pairs at once; unlike switchRole, it leaves any nomination in place.
void Agent::setRole(Role role) {
    impl_->role = role;
    impl_->updatePriorities();
}

Role Agent::role() const { return impl_->role; }

void Agent::setRemoteCredentials(Credentials remote) { impl_->remote = std::move(remote); }

void Agent::setRemoteLite(bool lite) {
    // An ICE lite peer never checks or nominates, so we must.
    if (lite) setRole(Role::Controlling);
}

void Agent::addRemoteCandidate(const Candidate& candidate, const net::Address& address, TimePoint now) {
    if (candidate.component != 1 || !equalsIgnoringCase(candidate.transport, "udp")) return;
    if (auto known = impl_->findRemote(address)) {
        // A signalled candidate replaces the peer-reflexive one learnt from its requests.
        RemoteCandidate& r = impl_->remotes[*known];
        r.type = candidate.type;
        r.priority = candidate.priority;
        impl_->updatePriorities(r);
        return;
    }
    const size_t remoteIndex = impl_->addRemote(candidate.type, candidate.priority, address);
    for (size_t l = 0; l < impl_->locals.size(); ++l) {
        if (impl_->locals[l].address.isV6() != address.isV6()) continue;
        const size_t pairIndex = impl_->addPair(l, remoteIndex);
        // Once checks have begun, a late candidate joins the pass under way.
        if (impl_->checking()) impl_->due.push_back(pairIndex);
    }
    impl_->checkDue(now);
}

void Agent::start(TimePoint now) {
    if (impl_->started) return;
    impl_->started = true;
    impl_->checksBegan = now;
    impl_->nextRound = now;
    impl_->setState(IceConnectionState::Checking);
    impl_->handleTimeout(now);
}

Receipt Agent::handleDatagram(SocketIndex socket, const net::Address& from, std::span<const uint8_t> data, TimePoint now) {
    if (!stun::looksLikeStun(data)) {
        auto checkedFrom = [&](const Pair& p) {
            return p.state == PairState::Succeeded && impl_->locals[p.local].socket == socket &&
                   impl_->remotes[p.remote].address == from;
        };
        // Almost every packet comes on the selected pair: look there first.
        if (impl_->selected && checkedFrom(impl_->pairs[*impl_->selected])) {
            impl_->noteReceived(*impl_->selected, now);
            return Receipt::Application;
        }
        for (size_t i : impl_->succeeded) {
            if (checkedFrom(impl_->pairs[i])) {
                impl_->noteReceived(i, now);
                return Receipt::Application;
            }
        }
        return Receipt::Dropped;
    }
    auto [m, err] = stun::parse(data);
    if (err || m.method != stun::kBinding) return Receipt::Dropped;
    switch (m.messageClass) {
        case stun::Class::Request: return impl_->handleRequest(socket, from, m, data, now);
        case stun::Class::SuccessResponse:
        case stun::Class::ErrorResponse: return impl_->handleResponse(socket, from, m, data, now);
        case stun::Class::Indication: return Receipt::Stun;
    }
    return Receipt::Dropped;
}

void Agent::handleTimeout(TimePoint now) { impl_->handleTimeout(now); }

std::optional<TimePoint> Agent::nextTimeout() const { return impl_->nextTimeout(); }

bool Agent::send(std::span<const uint8_t> data, TimePoint now) {
    if (!impl_->selected) return false;
    impl_->transmit(*impl_->selected, std::vector<uint8_t>(data.begin(), data.end()), now);
    return true;
}

// Hands over the queue and leaves an empty one, so each datagram is returned once and in order.
std::vector<Transmit> Agent::takeTransmits() { return std::exchange(impl_->transmits, {}); }

std::vector<IceConnectionState> Agent::takeStateChanges() { return std::exchange(impl_->changes, {}); }

IceConnectionState Agent::state() const { return impl_->state; }

bool Agent::hasSelectedPair() const { return impl_->selected.has_value(); }

}  // namespace rtc::ice
