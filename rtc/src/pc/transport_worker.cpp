#include "pc/transport_worker.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <asio.hpp>

#include <array>
#include <deque>
#include <map>
#include <thread>

#include "crypto/random.hpp"
#include "ice/mdns.hpp"
#include "log/log.hpp"
#include "media/rtp.hpp"
#include "media/srtp.hpp"
#include "media/track.hpp"
#include "pc/host_sockets.hpp"
#include "pc/mdns_socket.hpp"
#include "sctp/association.hpp"
#include "sctp/association_link.hpp"
#include "sctp/usrsctp_runtime.hpp"

namespace rtc::pc {
namespace {

using asio::ip::udp;

const log::Logger log{"pc"};
const log::Logger iceLog{"ice"};

constexpr size_t kMaxDatagram = 65536;
// DTLS datagrams that arrive before ICE has selected a pair are kept, a few of them.
constexpr size_t kMaxEarlyPackets = 64;

// An endpoint that can't be converted gives an empty address, not an error.
net::Address toAddress(const udp::endpoint& e) {
    auto a = net::Address::fromSockaddr(e.data(), static_cast<socklen_t>(e.size()));
    return a.value_or(net::Address());
}

udp::endpoint toEndpoint(const net::Address& a) {
    sockaddr_storage storage;
    socklen_t len = a.toSockaddr(storage);
    udp::endpoint e;
    std::memcpy(e.data(), &storage, len);
    // Copying the bytes does not set the endpoint's length; resize does, and it differs between
    // IPv4 and IPv6.
    e.resize(len);
    return e;
}

bool isLocalName(const std::string& address) {
    // At least one character must stand before the suffix: "a.local" passes and ".local" does not.
    return address.size() > 6 && address.compare(address.size() - 6, 6, ".local") == 0;
}

}  // namespace

struct TransportWorker::Impl {
    // Every handler of the worker runs under the transport's one lock (AssociationLink).
    template <typename F>
    auto locked(F f) {
        return [this, f = std::move(f)](auto&&... args) mutable {
            auto hold = link->hold();
            f(std::forward<decltype(args)>(args)...);
        };
    }

    Impl(std::shared_ptr<dtls::Context> context, ice::Credentials localCredentials,
         std::shared_ptr<sctp::DataChannels> dataChannels, CodecRegistry registry, Events ev)
        : dtlsContext(std::move(context)),
          channels(std::move(dataChannels)),
          codecs(std::move(registry)),
          events(std::move(ev)),
          link(channels->link()),
          work(asio::make_work_guard(io)),
          timer(io),
          sctpTimer(io, timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
        // usrsctp takes tens of milliseconds to initialise; do it now rather than
        // between the DTLS handshake's last flight and its sending.
        sctp::initUsrsctp();
        adoptHostSockets();
        mdnsSocket = MdnsSocket::open(io);
        agent = std::make_unique<ice::Agent>(std::move(localCredentials), localCandidates, crypto::randomU64());
        {
            auto hold = link->hold();
            link->onSent([this] {
                sendSctpPackets();
                sendTransmits();
                armSctpTimer();
            });
        }
        for (size_t i = 0; i < sockets.size(); ++i) receive(i);
        if (mdnsSocket) mdnsSocket->receive(locked([this](std::span<const uint8_t> d) { onMdns(d); }));
        waitSctpTimer();
        thread = std::thread([this] { io.run(); });
    }

    // Under the lock, the channels let go of the association and it goes. No sender can
    // reach it afterwards, and usrsctp has no way left to this connection: its calls
    // were this worker's or a sender's under the lock, and work posted by another thread
    // finds nothing once the association is unregistered. Then the worker stops.
    ~Impl() {
        asio::post(io, locked([this] {
            if (association) {
                channels->handle(sctp::AssociationEvent::ended(Error("EOF")));
                association->abort();
                sendSctpPackets();
                sendTransmits();
            }
            link->onSent(nullptr);
            association.reset();
            io.stop();
        }));
        thread.join();
    }

    // --- the sockets -----------------------------------------------------------------

    void adoptHostSockets() {
        for (auto& host : openHostSockets()) {
            auto socket = std::make_unique<udp::socket>(io);
            ice::LocalCandidate local = host.local();
            asio::error_code ec;
            socket->assign(local.address.isV6() ? udp::v6() : udp::v4(), host.fd(), ec);
            if (ec) {
                iceLog.warn("failed to open a socket on {}: {}", local.address.ip(), ec.message());
                continue;
            }
            host.release();
            local.socket = ice::SocketIndex(sockets.size());
            candidates.push_back(local.candidate);
            localCandidates.push_back(std::move(local));
            sockets.push_back(std::move(socket));
            buffers.emplace_back(std::make_unique<std::array<uint8_t, kMaxDatagram>>());
            senders.emplace_back();
        }
    }

    // --- receiving -------------------------------------------------------------------

    void receive(size_t i) {
        sockets[i]->async_receive_from(asio::buffer(*buffers[i]), senders[i],
                                       locked([this, i](const asio::error_code& ec, size_t n) {
                                           if (ec == asio::error::operation_aborted) return;
                                           if (!ec) onDatagram(i, n);
                                           receive(i);
                                       }));
    }

    void onDatagram(size_t i, size_t n) {
        std::span<const uint8_t> data(buffers[i]->data(), n);
        TimePoint now = Clock::now();
        // Before checks begin the agent still answers a peer's requests, and hands on
        // nothing else, since no pair has passed a check yet.
        auto receipt = agent->handleDatagram(ice::SocketIndex(i), toAddress(senders[i]), data, now);
        if (receipt == ice::Receipt::Application) {
            if (dtls::looksLikeDtls(data)) onDtlsDatagram(data, now);
            else if (media::looksLikeRtpOrRtcp(data)) onSrtp(data);
        } else if (receipt == ice::Receipt::Dropped) {
            log.trace("dropped a datagram of {} bytes from {}", n, toAddress(senders[i]).toString());
        }
        pump();
    }

    void onMdns(std::span<const uint8_t> datagram) {
        TimePoint now = Clock::now();
        for (auto& [name, address] : mdns.handleDatagram(datagram)) {
            auto range = pendingNames.equal_range(name);
            for (auto it = range.first; it != range.second; ++it) {
                net::Address resolved = address;
                resolved.setPort(it->second.port);
                iceLog.debug("mDNS resolved {} to {}", name, resolved.ip());
                agent->addRemoteCandidate(it->second, resolved, now);
            }
            pendingNames.erase(range.first, range.second);
        }
        pump();
    }

    // --- the stages --------------------------------------------------------------------

    void doStartTransports(TransportPlan p) {
        if (started) return;
        started = true;
        plan = std::move(p);
        TimePoint now = Clock::now();
        agent->setRole(plan.iceRole);
        agent->setRemoteLite(plan.remote.iceLite);  // against a lite peer this side controls
        agent->setRemoteCredentials(plan.remote.credentials);
        for (const auto& c : plan.remote.candidates) {
            if (isLocalName(c.address)) {
                if (!mdnsSocket) continue;  // without multicast DNS such a candidate is never used
                pendingNames.emplace(c.address, c);
                mdns.resolve(c.address, now);
                continue;
            }
            if (auto address = net::Address::parse(c.address, c.port)) agent->addRemoteCandidate(c, *address, now);
        }
        dtlsTransport = std::make_unique<dtls::Transport>(dtlsContext, plan.dtlsRole, plan.remote.fingerprints);
        agent->start(now);
        pump();
    }

    void onIceConnected() {
        if (dtlsStarted || !dtlsTransport) return;
        dtlsStarted = true;
        TimePoint now = Clock::now();
        dtlsTransport->start(now);
        for (auto& d : earlyDtls) dtlsTransport->handleDatagram(d, now);
        earlyDtls.clear();
        takeDtlsOutput();
    }

    void onDtlsDatagram(std::span<const uint8_t> data, TimePoint now) {
        if (!dtlsTransport) return;
        if (!dtlsStarted) {
            if (earlyDtls.size() < kMaxEarlyPackets) earlyDtls.emplace_back(data.begin(), data.end());
            return;
        }
        dtlsTransport->handleDatagram(data, now);
        takeDtlsOutput();
    }

    // What the DTLS transport queued: its datagrams go to the agent, its events are acted on
    // in order, each after the call that raised it has returned.
    void takeDtlsOutput() {
        sendDtlsDatagrams();
        for (auto& event : dtlsTransport->takeEvents()) {
            switch (event.kind) {
            case dtls::TransportEvent::Kind::Connected:
                onDtlsConnected();
                break;
            case dtls::TransportEvent::Kind::ApplicationData:
                onSctpPacket(event.data);
                break;
            case dtls::TransportEvent::Kind::Failed:
                break;  // the transport has logged why
            case dtls::TransportEvent::Kind::Closed:
                onAssociation([](sctp::Association& a) { a.close(); });
                break;
            }
        }
    }

    void sendDtlsDatagrams() {
        for (auto& d : dtlsTransport->takeDatagrams()) agent->send(d, Clock::now());
    }

    void onDtlsConnected() {
        // The handshake's last flight goes out before anything else is started.
        sendTransmits();
        srtpKeys = dtlsTransport->srtpKeys();
        createAssociation();
        maybeStartAssociation();
    }

    // Made on the first media packet: libsrtp's first initialisation runs self-tests
    // that would otherwise hold up the association.
    bool ensureSrtp() {
        if (srtp || !srtpKeys) return srtp != nullptr;
        auto [session, err] = media::SrtpSession::create(*srtpKeys, plan.dtlsRole == dtls::Role::Client);
        srtpKeys.reset();
        if (err) {
            log.warn("SRTP unavailable: {}", err.text());
            return false;
        }
        srtp = std::move(session);
        return true;
    }

    // Made as soon as DTLS is up, so packets of a peer that starts first are held by the
    // association until this side starts it.
    void createAssociation() {
        association = std::make_unique<sctp::Association>([this](std::function<void()> work) {
            asio::post(io, locked([this, work = std::move(work)] {
                onAssociation([&](sctp::Association&) { work(); });
                pump();
            }));
        });
        channels->associate(association.get(), plan.dtlsRole == dtls::Role::Server);
    }

    void maybeStartAssociation() {
        if (associationWanted) onAssociation([](sctp::Association& a) { a.start(); });
    }

    void onSctpPacket(std::span<const uint8_t> packet) {
        onAssociation([packet](sctp::Association& a) { a.handlePacket(packet); });
    }

    // Every call of the worker's into the association, followed by taking what it made;
    // only such calls and sends change when its timers are due.
    template <typename Call>
    void onAssociation(Call call) {
        if (!association) return;
        call(*association);
        takeSctpOutput();
        armSctpTimer();
    }

    // The channels' answers to events (acknowledgements, resets) leave through the link's
    // onSent; events are handled after the call that raised them, in order.
    void takeSctpOutput() {
        while (association) {
            sendSctpPackets();
            auto events = association->takeEvents();
            if (events.empty()) return;
            for (auto& event : events) channels->handle(std::move(event));
        }
    }

    // The datagrams of one call go to the socket together (pump, onSent), so that the peer
    // reads them in one wake.
    void sendSctpPackets() {
        if (!association) return;
        for (auto& packet : association->takePackets())
            if (dtlsTransport) dtlsTransport->send(packet);
        sendDtlsDatagrams();
    }

    // --- media -------------------------------------------------------------------------

    void onSrtp(std::span<const uint8_t> data) {
        if (!binder || !ensureSrtp()) return;
        std::vector<uint8_t> packet(data.begin(), data.end());
        if (media::isRtcp(packet)) {
            srtp->unprotectRtcp(packet);  // read for replay protection only; nothing uses RTCP
            return;
        }
        if (Error e = srtp->unprotectRtp(packet)) {
            log.trace("dropping an RTP packet: {}", e.text());
            return;
        }
        Binding binding = binder->classify(packet);
        switch (binding.verdict) {
        case Binding::Verdict::Deliver:
            tracks.at(binding.ssrc)->push(std::move(packet));
            break;
        case Binding::Verdict::NewTrack: {
            auto track = std::make_shared<media::RemoteTrackQueue>(binding.ssrc, *binding.codec);
            tracks.emplace(binding.ssrc, track);
            if (events.trackArrived) events.trackArrived(track);
            break;
        }
        case Binding::Verdict::Drop:
            if (!binding.dropReason.empty()) log.warn("dropping RTP stream {}: {}", binding.ssrc.value, binding.dropReason);
            break;
        }
    }

    // --- the shell ---------------------------------------------------------------------

    void pump() {
        sendTransmits();
        for (auto state : agent->takeStateChanges()) {
            if (state == IceConnectionState::Connected) onIceConnected();
            if (events.iceStateChanged) events.iceStateChanged(state);
        }
        // DTLS sends from the calls above land in the agent's queue.
        sendTransmits();
        for (auto& q : mdns.takeQueries())
            if (mdnsSocket) mdnsSocket->send(q);
        arm();
    }

    void sendTransmits() {
        for (auto& t : agent->takeTransmits()) sendOn(t.socket, t.to, t.bytes);
    }

    void sendOn(ice::SocketIndex socket, const net::Address& to, const std::vector<uint8_t>& bytes) {
        if (socket.value >= sockets.size()) return;
        asio::error_code ec;
        sockets[socket.value]->send_to(asio::buffer(bytes), toEndpoint(to), 0, ec);
        if (ec) iceLog.trace("send to {} failed: {}", to.toString(), ec.message());
    }

    void arm() {
        std::optional<TimePoint> next = agent->nextTimeout();
        auto consider = [&](std::optional<TimePoint> t) {
            if (t && (!next || *t < *next)) next = t;
        };
        if (dtlsTransport && dtlsStarted) consider(dtlsTransport->nextTimeout());
        consider(mdns.nextTimeout());
        if (!next) return;
        if (armedFor && *armedFor == *next) return;
        armedFor = next;
        timer.expires_at(*next);
        timer.async_wait(locked([this](const asio::error_code& ec) {
            if (ec == asio::error::operation_aborted) return;
            armedFor.reset();
            TimePoint now = Clock::now();
            agent->handleTimeout(now);
            if (dtlsTransport && dtlsStarted) {
                dtlsTransport->handleTimeout(now);
                takeDtlsOutput();
            }
            mdns.handleTimeout(now);
            pump();
        }));
    }

    // usrsctp's timers run on a timer of their own, a timerfd: a sending thread re-arms it
    // under the lock without waking the worker, which an Asio timer's cancellation would.
    void armSctpTimer() {
        const auto interval = association ? association->timerInterval() : std::nullopt;
        if (!interval) {
            if (sctpDue) setSctpTimer(std::nullopt);
            return;
        }
        const TimePoint wanted = Clock::now() + *interval;
        // Kept while it falls due in time, unless so early that it would wake the worker for nothing.
        if (sctpDue && *sctpDue <= wanted && wanted - *sctpDue < *interval / 2) return;
        setSctpTimer(wanted);
    }

    void setSctpTimer(std::optional<TimePoint> due) {
        sctpDue = due;
        itimerspec spec{};
        if (due) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
            spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        timerfd_settime(sctpTimer.native_handle(), TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void waitSctpTimer() {
        sctpTimer.async_wait(asio::posix::stream_descriptor::wait_read, locked([this](const asio::error_code& ec) {
            if (ec) return;  // stopped
            uint64_t expirations;
            // Nothing to read when a sender moved the deadline after the timer had fired.
            if (::read(sctpTimer.native_handle(), &expirations, sizeof expirations) == sizeof expirations) {
                sctpDue.reset();
                onAssociation([](sctp::Association& a) { a.handleTimers(); });
                pump();
            }
            waitSctpTimer();
        }));
    }

    std::shared_ptr<dtls::Context> dtlsContext;
    std::shared_ptr<sctp::DataChannels> channels;
    CodecRegistry codecs;
    Events events;
    const std::shared_ptr<sctp::AssociationLink> link;

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::steady_timer timer;
    std::optional<TimePoint> armedFor;
    asio::posix::stream_descriptor sctpTimer;
    std::optional<TimePoint> sctpDue;
    std::thread thread;

    std::vector<std::unique_ptr<udp::socket>> sockets;
    std::vector<std::unique_ptr<std::array<uint8_t, kMaxDatagram>>> buffers;
    // Pending receives write into these elements, so the vector must not grow after the
    // constructor.
    std::vector<udp::endpoint> senders;
    std::vector<ice::LocalCandidate> localCandidates;
    std::vector<ice::Candidate> candidates;

    std::unique_ptr<MdnsSocket> mdnsSocket;
    ice::MdnsResolver mdns;
    // Candidates whose ".local" name has no answer yet, keyed by that name.
    std::multimap<std::string, ice::Candidate> pendingNames;

    std::unique_ptr<ice::Agent> agent;
    bool started = false;
    TransportPlan plan;

    std::unique_ptr<dtls::Transport> dtlsTransport;
    bool dtlsStarted = false;
    std::deque<std::vector<uint8_t>> earlyDtls;

    bool associationWanted = false;
    std::unique_ptr<sctp::Association> association;

    std::optional<StreamBinder> binder;
    std::optional<dtls::SrtpKeys> srtpKeys;
    std::unique_ptr<media::SrtpSession> srtp;
    std::map<media::Ssrc, std::shared_ptr<media::RemoteTrackQueue>> tracks;
};

TransportWorker::TransportWorker(std::shared_ptr<dtls::Context> dtlsContext, ice::Credentials local,
                                 std::shared_ptr<sctp::DataChannels> channels, CodecRegistry codecs, Events events)
    : impl_(std::make_unique<Impl>(std::move(dtlsContext), std::move(local), std::move(channels), std::move(codecs),
                                   std::move(events))) {}

TransportWorker::~TransportWorker() = default;

// Filled in the constructor before the thread starts and not changed afterwards, so other threads
// can read it without a lock. The reference is valid as long as the worker.
const std::vector<ice::Candidate>& TransportWorker::localCandidates() const { return impl_->candidates; }

void TransportWorker::startTransports(TransportPlan plan) {
    asio::post(impl_->io, impl_->locked([impl = impl_.get(), p = std::move(plan)]() mutable {
                   impl->doStartTransports(std::move(p));
               }));
}

void TransportWorker::startAssociation() {
    asio::post(impl_->io, impl_->locked([impl = impl_.get()] {
                   impl->associationWanted = true;
                   impl->maybeStartAssociation();
                   impl->pump();
               }));
}

void TransportWorker::startMedia(IncomingStreams streams) {
    asio::post(impl_->io, impl_->locked([impl = impl_.get(), s = std::move(streams)]() mutable {
                   impl->binder.emplace(std::move(s), impl->codecs);
               }));
}

}  // namespace rtc::pc
