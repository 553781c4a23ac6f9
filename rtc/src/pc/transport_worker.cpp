#include "pc/transport_worker.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <asio.hpp>

#include <array>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "crypto/random.hpp"
#include "ice/mdns.hpp"
#include "log/log.hpp"
#include "media/rtp.hpp"
#include "media/srtp.hpp"
#include "media/track.hpp"
#include "net/byte_order.hpp"
#include "net/interfaces.hpp"
#include "sctp/association.hpp"
#include "sctp/association_link.hpp"
#include "sctp/usrsctp_runtime.hpp"

namespace rtc::pc {
namespace {

using asio::ip::udp;

const log::Logger iceLog{"ice"};
const log::Logger pcLog{"pc"};

constexpr size_t kMaxDatagram = 65536;
// DTLS datagrams that arrive before ICE has selected a pair are kept, a few of them.
constexpr size_t kMaxEarlyPackets = 64;
constexpr uint16_t kMdnsPort = 5353;
constexpr size_t kRtpFixedHeader = 12;

net::Address toAddress(const udp::endpoint& e) {
    auto a = net::Address::fromSockaddr(e.data(), static_cast<socklen_t>(e.size()));
    return a.value_or(net::Address());
}

udp::endpoint toEndpoint(const net::Address& a) {
    sockaddr_storage storage;
    socklen_t len = a.toSockaddr(storage);
    udp::endpoint e;
    std::memcpy(e.data(), &storage, len);
    e.resize(len);
    return e;
}

bool isLocalName(const std::string& address) {
    return address.size() > 6 && address.compare(address.size() - 6, 6, ".local") == 0;
}

std::string foundationOf(const net::Address& address) {
    // Stable per address so the two component lines of a candidate share it.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < address.size(); ++i) h = (h ^ address.bytes()[i]) * 16777619u;
    return std::to_string(h);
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
        gather();
        openMdns();
        agent = std::make_unique<ice::Agent>(std::move(localCredentials), localCandidates, crypto::randomU64());
        for (size_t i = 0; i < sockets.size(); ++i) receive(i);
        if (mdnsSocket) receiveMdns();
        waitSctpTimer();
        thread = std::thread([this] { io.run(); });
    }

    // Under the lock, the channels let go of the association and it goes. No sender can
    // reach it afterwards, and usrsctp has no way left to this connection: its calls
    // were this worker's or a sender's under the lock, and work posted by another thread
    // finds nothing once the association is unregistered. Then the worker stops.
    ~Impl() {
        asio::post(io, locked([this] {
            if (association) channels->handleEnded(Error("EOF"));
            association.reset();
            sendTransmits();  // its abort
            io.stop();
        }));
        thread.join();
    }

    // --- gathering -------------------------------------------------------------------

    void gather() {
        for (const auto& entry : net::listHostAddresses()) {
            asio::error_code ec;
            auto socket = std::make_unique<udp::socket>(io);
            udp::endpoint bindTo = toEndpoint(entry.address);
            socket->open(bindTo.protocol(), ec);
            if (!ec) socket->bind(bindTo, ec);
            if (!ec) socket->non_blocking(true, ec);
            if (ec) {
                iceLog.warn("failed to open a socket on {}: {}", entry.address.ip(), ec.message());
                continue;
            }
            net::Address bound = toAddress(socket->local_endpoint(ec));
            ice::LocalCandidate local;
            local.address = bound;
            local.socket = sockets.size();
            local.candidate.foundation = foundationOf(bound);
            local.candidate.component = 1;
            local.candidate.transport = "udp";
            local.candidate.priority = ice::candidatePriority(ice::CandidateType::Host, 65535, 1);
            local.candidate.address = bound.ip();
            local.candidate.port = bound.port();
            local.candidate.type = ice::CandidateType::Host;
            candidates.push_back(local.candidate);
            localCandidates.push_back(std::move(local));
            sockets.push_back(std::move(socket));
            buffers.emplace_back(std::make_unique<std::array<uint8_t, kMaxDatagram>>());
            senders.emplace_back();
        }
    }

    void openMdns() {
        asio::error_code ec;
        auto socket = std::make_unique<udp::socket>(io);
        // Bound to the group itself: Linux hands a socket bound to 224.0.0.0 only datagrams
        // addressed to 224.0.0.0, so it would never see an answer.
        udp::endpoint bindTo(asio::ip::make_address_v4("224.0.0.251"), kMdnsPort);
        socket->open(udp::v4(), ec);
        if (!ec) socket->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) {
            int one = 1;
            ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            socket->bind(bindTo, ec);
        }
        if (ec) {
            iceLog.error("Failed to enable mDNS, continuing in mDNS disabled mode: ({})", ec.message());
            return;
        }
        socket->set_option(asio::ip::multicast::enable_loopback(true), ec);
        for (const auto& entry : net::listMulticastInterfaces()) {
            ip_mreqn request{};
            inet_pton(AF_INET, "224.0.0.251", &request.imr_multiaddr);
            request.imr_ifindex = static_cast<int>(entry.index);
            if (::setsockopt(socket->native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
                mdnsInterfaces.push_back(entry.index);
            else
                iceLog.warn("mDNS: failed to join 224.0.0.251 on {}: {}", entry.interface, std::strerror(errno));
        }
        if (mdnsInterfaces.empty()) {
            iceLog.warn("mDNS: joined the group on no interface, continuing without multicast DNS");
            return;
        }
        mdnsSocket = std::move(socket);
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

    void receiveMdns() {
        mdnsSocket->async_receive_from(asio::buffer(mdnsBuffer), mdnsSender,
                                       locked([this](const asio::error_code& ec, size_t n) {
                                           if (ec == asio::error::operation_aborted) return;
                                           if (!ec) onMdns(n);
                                           receiveMdns();
                                       }));
    }

    void onDatagram(size_t i, size_t n) {
        std::span<const uint8_t> data(buffers[i]->data(), n);
        TimePoint now = Clock::now();
        // Before checks begin the agent still answers a peer's requests, and hands on
        // nothing else, since no pair has passed a check yet.
        auto receipt = agent->handleDatagram(i, toAddress(senders[i]), data, now);
        if (receipt == ice::Receipt::Application) {
            if (dtls::looksLikeDtls(data)) onDtlsDatagram(data, now);
            else if (media::looksLikeRtpOrRtcp(data)) onSrtp(data);
        } else if (receipt == ice::Receipt::Dropped) {
            pcLog.trace("dropped a datagram of {} bytes from {}", n, toAddress(senders[i]).toString());
        }
        pump();
    }

    void onMdns(size_t n) {
        TimePoint now = Clock::now();
        for (auto& [name, address] : mdns.handleDatagram(std::span<const uint8_t>(mdnsBuffer.data(), n))) {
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
        dtlsTransport = std::make_unique<dtls::Transport>(
            dtlsContext, plan.dtlsRole, plan.remote.fingerprints,
            dtls::Transport::Callbacks{
                .sendDatagram = [this](std::span<const uint8_t> d) { agent->send(d, Clock::now()); },
                // After the transport has sent its last flight, not inside its call.
                .connected = [this] { asio::post(io, locked([this] { onDtlsConnected(); pump(); })); },
                .applicationData = [this](std::span<const uint8_t> d) { onSctpPacket(d); },
                .failed = [](const Error&) {},  // the transport has logged why
                .closed = [this] {
                    if (association) association->close();
                },
            });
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
    }

    void onDtlsDatagram(std::span<const uint8_t> data, TimePoint now) {
        if (!dtlsTransport) return;
        if (!dtlsStarted) {
            if (earlyDtls.size() < kMaxEarlyPackets) earlyDtls.emplace_back(data.begin(), data.end());
            return;
        }
        dtlsTransport->handleDatagram(data, now);
    }

    void onDtlsConnected() {
        // The handshake's last flight goes out before anything else is started.
        for (auto& t : agent->takeTransmits()) sendOn(t.socket, t.to, t.bytes);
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
            pcLog.warn("SRTP unavailable: {}", err.text());
            return false;
        }
        srtp = std::move(session);
        return true;
    }

    // Made as soon as DTLS is up, so packets of a peer that starts first are held by the
    // association until this side starts it.
    void createAssociation() {
        association = std::make_unique<sctp::Association>(sctp::Association::Callbacks{
            // Also on a sending thread, which holds the lock. The datagrams of one call go to the
            // socket together once it returns (pump, sent), so that the peer reads them in one wake.
            .sendPacket =
                [this](std::span<const uint8_t> packet) {
                    if (dtlsTransport) dtlsTransport->send(packet);
                },
            .post = [this](std::function<void()> work) { asio::post(io, locked([this, w = std::move(work)] {
                                                                          w();
                                                                          pump();
                                                                      })); },
            .sent =
                [this] {
                    sendTransmits();
                    armSctpTimer();
                },
            .established = [this, dtlsServer = plan.dtlsRole == dtls::Role::Server] {
                channels->attach(association.get(), dtlsServer);
            },
            .message = [this](uint16_t stream, uint32_t ppid,
                              std::vector<uint8_t> m) { channels->handleMessage(stream, ppid, std::move(m)); },
            .streamReset = [this](uint16_t stream) { channels->handleStreamReset(stream); },
            .ended = [this](Error reason) { channels->handleEnded(std::move(reason)); },
        });
    }

    void maybeStartAssociation() {
        if (associationWanted && association) association->start();
    }

    void onSctpPacket(std::span<const uint8_t> packet) {
        if (association) association->handlePacket(packet);
    }

    // --- media -------------------------------------------------------------------------

    void onSrtp(std::span<const uint8_t> data) {
        if (!mediaPlan || !ensureSrtp()) return;
        std::vector<uint8_t> packet(data.begin(), data.end());
        if (media::isRtcp(packet)) {
            srtp->unprotectRtcp(packet);  // read for replay protection only; nothing uses RTCP
            return;
        }
        if (Error e = srtp->unprotectRtp(packet)) {
            pcLog.trace("dropping an RTP packet: {}", e.text());
            return;
        }
        if (packet.size() < kRtpFixedHeader) return;
        const uint32_t ssrc = net::readU32(&packet[8]);
        if (auto it = tracks.find(ssrc); it != tracks.end()) {
            it->second->push(std::move(packet));  // the track's read reports what is wrong with it
            return;
        }
        if (droppedStreams.count(ssrc)) return;
        bool declared = std::find(mediaPlan->declaredSsrcs.begin(), mediaPlan->declaredSsrcs.end(), ssrc) !=
                        mediaPlan->declaredSsrcs.end();
        if (!declared && !mediaPlan->acceptUndeclared) {
            pcLog.warn("dropping RTP stream {}: no transceiver is bound to it", ssrc);
            droppedStreams.insert(ssrc);
            return;
        }
        // The stack reads the first packet itself, as the track would, to learn the payload
        // type; the track's reader never sees it, and a failed read drops the stream.
        auto [first, err] = media::readRtpPacket(packet);
        if (err) {
            pcLog.warn("dropping RTP stream {}: {}", ssrc, err.text());
            droppedStreams.insert(ssrc);
            return;
        }
        auto codec = codecs.byPayloadType(first.payloadType);
        if (!codec) {
            pcLog.warn("dropping RTP stream {}: no codec has payload type {}", ssrc, first.payloadType);
            droppedStreams.insert(ssrc);
            return;
        }
        auto track = std::make_shared<media::RemoteTrackQueue>(ssrc, *codec);
        tracks.emplace(ssrc, track);
        if (events.trackArrived) events.trackArrived(track);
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
        for (auto& q : mdns.takeQueries()) sendMdns(q);
        arm();
        armSctpTimer();
    }

    void sendTransmits() {
        for (auto& t : agent->takeTransmits()) sendOn(t.socket, t.to, t.bytes);
    }

    void sendOn(size_t socket, const net::Address& to, const std::vector<uint8_t>& bytes) {
        if (socket >= sockets.size()) return;
        asio::error_code ec;
        sockets[socket]->send_to(asio::buffer(bytes), toEndpoint(to), 0, ec);
        if (ec) iceLog.trace("send to {} failed: {}", to.toString(), ec.message());
    }

    void sendMdns(const std::vector<uint8_t>& query) {
        if (!mdnsSocket) return;
        udp::endpoint group(asio::ip::make_address_v4("224.0.0.251"), kMdnsPort);
        for (unsigned index : mdnsInterfaces) {
            ip_mreqn select{};
            select.imr_ifindex = static_cast<int>(index);
            ::setsockopt(mdnsSocket->native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &select, sizeof select);
            asio::error_code ec;
            mdnsSocket->send_to(asio::buffer(query), group, 0, ec);
        }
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
            if (dtlsTransport && dtlsStarted) dtlsTransport->handleTimeout(now);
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
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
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
                if (association) association->handleTimers();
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
    std::vector<udp::endpoint> senders;
    std::vector<ice::LocalCandidate> localCandidates;
    std::vector<ice::Candidate> candidates;

    std::unique_ptr<udp::socket> mdnsSocket;
    std::vector<unsigned> mdnsInterfaces;
    std::array<uint8_t, 9000> mdnsBuffer{};
    udp::endpoint mdnsSender;
    ice::MdnsResolver mdns;
    std::multimap<std::string, ice::Candidate> pendingNames;

    std::unique_ptr<ice::Agent> agent;
    bool started = false;
    TransportPlan plan;

    std::unique_ptr<dtls::Transport> dtlsTransport;
    bool dtlsStarted = false;
    std::deque<std::vector<uint8_t>> earlyDtls;

    bool associationWanted = false;
    std::unique_ptr<sctp::Association> association;

    std::optional<MediaPlan> mediaPlan;
    std::optional<dtls::SrtpKeys> srtpKeys;
    std::unique_ptr<media::SrtpSession> srtp;
    std::map<uint32_t, std::shared_ptr<media::RemoteTrackQueue>> tracks;
    std::set<uint32_t> droppedStreams;
};

TransportWorker::TransportWorker(std::shared_ptr<dtls::Context> dtlsContext, ice::Credentials local,
                                 std::shared_ptr<sctp::DataChannels> channels, CodecRegistry codecs, Events events)
    : impl_(std::make_unique<Impl>(std::move(dtlsContext), std::move(local), std::move(channels), std::move(codecs),
                                   std::move(events))) {}

TransportWorker::~TransportWorker() = default;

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

void TransportWorker::startMedia(MediaPlan plan) {
    asio::post(impl_->io, impl_->locked([impl = impl_.get(), p = std::move(plan)]() mutable {
                   impl->mediaPlan = std::move(p);
               }));
}

}  // namespace rtc::pc
