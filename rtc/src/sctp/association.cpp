/*
 * Drives one SCTP association on a usrsctp socket whose transport is plain function calls. Packets
 * from the peer enter through handlePacket and go to usrsctp, whose upcall posts a read to the
 * runtime thread; readAll drains the socket and turns what it finds into messages, stream resets
 * and state changes for the callbacks. Outgoing messages go from send() into usrsctp, which emits
 * packets through the registered sendPacket. The Impl pointer is the address that ties these paths
 * together, so it stays registered from construction until the socket is closed. Whatever ends the
 * association passes through end(), which reports one reason at most.
 */
#include "sctp/association.hpp"

#include <usrsctp.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "log/log.hpp"
#include "sctp/message_assembler.hpp"
#include "sctp/usrsctp_output.hpp"
#include "sctp/usrsctp_runtime.hpp"

namespace rtc::sctp {

namespace {

const rtc::log::Logger log{"sctp"};

constexpr uint16_t kPort = 5000;
constexpr uint16_t kInboundStreams = 65535;
// Stays an int: SO_RCVBUF and SO_SNDBUF expect one, and setOption passes the size of whatever type
// it is given.
constexpr int kBufferBytes = 1 << 20;
// With this segment size usrsctp puts exactly 1200 bytes of user data in a DATA chunk.
constexpr uint32_t kMaxSegment = 1180;
// The peer may be gone for minutes; the association must not give up by itself.
constexpr uint16_t kUnlimitedRetransmits = 0xFFFF;
// A longer message arrives over several reads, with MSG_EOR only on the last: 150000 bytes need at
// least three, for example 65536 + 65536 + 18928.
constexpr size_t kReceiveChunk = 64 * 1024;
constexpr size_t kMaxEarlyPackets = 16;
// A message still incomplete past this size can never fit the receive buffer.
constexpr size_t kMaxMessageBytes = kBufferBytes;

// Connecting also covers the time before start(). Closed is final, since the only way to
// Established is a compare-and-swap from Connecting.
enum class State { Connecting, Established, Closed };

template <typename T>
bool setOption(struct socket* sock, int level, int name, const T& value) {
    return usrsctp_setsockopt(sock, level, name, &value, sizeof(value)) == 0;
}

// Serves for both the local and the remote end: the two sides share the port, and the address is
// an opaque pointer that usrsctp hands back rather than something it routes by. The port is in
// network byte order.
sockaddr_conn connAddress(void* address) {
    sockaddr_conn a{};
    a.sconn_family = AF_CONN;
    a.sconn_port = htons(kPort);
    a.sconn_addr = address;
    return a;
}

}  // namespace

// Held by a shared_ptr so that a running read task keeps it alive even when a handler destroys the
// Association in the middle of that read.
struct Association::Impl {
    explicit Impl(Callbacks cb) : callbacks(std::move(cb)) {}

    Callbacks callbacks;
    std::weak_ptr<Impl> self;
    // Null until start() creates the socket, and null again once the destructor has closed it;
    // readAll checks it before each read for that reason.
    struct socket* sock = nullptr;
    // Atomic because send() and handlePacket() read it without taking eventGate.
    std::atomic<State> state{State::Connecting};
    std::atomic<bool> endReported{false};
    std::atomic<uint64_t> droppedSends{0};
    // The peer may start first: its INIT must wait for our socket rather than draw an ABORT.
    std::mutex earlyMutex;
    // Guarded by earlyMutex together with earlyPackets; once true, packets bypass the queue.
    bool started = false;
    std::vector<std::vector<uint8_t>> earlyPackets;
    // Touched only by the runtime thread, which alone reads the socket.
    MessageAssembler assembler{kMaxMessageBytes};
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(kReceiveChunk);
    // One read task waits at a time, however many upcalls came before it ran.
    std::atomic<bool> readPending{false};
    // Held while events are handed out, so that destruction waits for a handler that runs;
    // recursive because a handler may destroy the association itself.
    std::recursive_mutex eventGate;
    // Guarded by eventGate. Once false, end() reports nothing and a read task stops before its
    // next read.
    bool alive = true;

    bool configure();
    void readAll();
    void handleData(const uint8_t* data, size_t size, const sctp_rcvinfo& info, int flags);
    void handleNotification(const uint8_t* data, size_t size);
    void handleAssocChange(const sctp_assoc_change& change);
    void end(Error reason);

    // Only schedules the read, so no callback runs inside usrsctp's own call. Three upcalls before
    // the task runs post one task, since the second and third find readPending already true. The
    // weak pointer turns a task that outlives the association into a no-op.
    static void upcall(struct socket*, void* arg, int) {
        auto* impl = static_cast<Impl*>(arg);
        if (impl->readPending.exchange(true)) return;
        UsrsctpRuntime::instance().post([weak = impl->self] {
            if (auto impl = weak.lock()) impl->readAll();
        });
    }
};

// Must run before usrsctp_connect: SCTP_FUTURE_ASSOC applies the values to the association that
// the connect will create.
bool Association::Impl::configure() {
    if (usrsctp_set_non_blocking(sock, 1) != 0) return false;
    // Lingering for zero seconds makes usrsctp_close abort the association at once instead of
    // attempting a graceful shutdown.
    struct linger abortOnClose{1, 0};
    sctp_initmsg init{};
    init.sinit_num_ostreams = kOutboundStreams;
    init.sinit_max_instreams = kInboundStreams;
    init.sinit_max_attempts = kUnlimitedRetransmits;
    // Caps the wait between INIT attempts at one second, so a peer that turns up late is reached
    // soon. With 65535 attempts the handshake can go on for about 18 hours.
    init.sinit_max_init_timeo = 1000;
    sctp_rtoinfo rto{};
    rto.srto_assoc_id = SCTP_FUTURE_ASSOC;
    rto.srto_initial = 1000;
    // Backoff doubles the timeout only up to 10 s, so after a long outage the next retransmission
    // is at most about that far away.
    rto.srto_max = 10000;
    rto.srto_min = 200;
    sctp_assocparams assoc{};
    assoc.sasoc_assoc_id = SCTP_FUTURE_ASSOC;
    assoc.sasoc_asocmaxrxt = kUnlimitedRetransmits;
    sctp_paddrparams path{};
    path.spp_assoc_id = SCTP_FUTURE_ASSOC;
    // Without heartbeats an idle association sends no probes, so silence alone does not count as
    // path errors.
    path.spp_flags = SPP_HB_DISABLE;
    path.spp_pathmaxrxt = kUnlimitedRetransmits;
    // Lets usrsctp accept the peer's requests to reset its streams; otherwise it would deny them
    // and streamReset would not fire.
    const sctp_assoc_value reset{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
    const sctp_assoc_value maxSeg{SCTP_FUTURE_ASSOC, kMaxSegment};
    const int on = 1;
    // The chain stops at the first option that fails, leaving that call's errno for start() to
    // report. SCTP_RECVRCVINFO is essential: without it infoType stays SCTP_RECVV_NOINFO and
    // readAll would discard the data.
    bool ok = setOption(sock, SOL_SOCKET, SO_LINGER, abortOnClose) &&
              setOption(sock, SOL_SOCKET, SO_RCVBUF, kBufferBytes) &&
              setOption(sock, SOL_SOCKET, SO_SNDBUF, kBufferBytes) &&
              setOption(sock, IPPROTO_SCTP, SCTP_INITMSG, init) && setOption(sock, IPPROTO_SCTP, SCTP_RTOINFO, rto) &&
              setOption(sock, IPPROTO_SCTP, SCTP_ASSOCINFO, assoc) &&
              setOption(sock, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path) &&
              setOption(sock, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) &&
              setOption(sock, IPPROTO_SCTP, SCTP_MAXSEG, maxSeg) &&
              setOption(sock, IPPROTO_SCTP, SCTP_RECVRCVINFO, on) && setOption(sock, IPPROTO_SCTP, SCTP_NODELAY, on);
    // These are the events handleNotification acts on. Without SCTP_ASSOC_CHANGE the state would
    // never reach Established.
    for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_PARTIAL_DELIVERY_EVENT}) {
        sctp_event event{};
        event.se_assoc_id = SCTP_FUTURE_ASSOC;
        event.se_type = type;
        event.se_on = 1;
        ok = ok && setOption(sock, IPPROTO_SCTP, SCTP_EVENT, event);
    }
    return ok;
}

// Drains the socket on the runtime thread while holding eventGate, so the destructor on another
// thread waits until the current handlers return.
void Association::Impl::readAll() {
    std::lock_guard gate(eventGate);
    // Cleared before the first read, not after the last: data arriving just after the final empty
    // read then posts a new task instead of being left in the socket.
    readPending = false;
    auto& buffer = readBuffer;
    // Checked again after each item because a handler may have destroyed the association, which
    // clears both.
    while (alive && sock) {
        sctp_rcvinfo info{};
        socklen_t infoLength = sizeof(info);
        unsigned int infoType = SCTP_RECVV_NOINFO;
        int flags = 0;
        ssize_t n = usrsctp_recvv(sock, buffer.data(), buffer.size(), nullptr, nullptr, &info, &infoLength,
                                  &infoType, &flags);
        if (n < 0) return;  // EWOULDBLOCK: all read; anything else arrives as an event
        if (n == 0) {
            end(Error("association shut down"));
            return;
        }
        const auto size = static_cast<size_t>(n);
        if (flags & MSG_NOTIFICATION)
            handleNotification(buffer.data(), size);
        else if (infoType == SCTP_RECVV_RCVINFO)
            handleData(buffer.data(), size, info, flags);
    }
}

// Passes a message on only when the assembler returns a complete one; earlier pieces yield
// nothing. The ppid travels in network byte order, the reverse of the htonl in send().
void Association::Impl::handleData(const uint8_t* data, size_t size, const sctp_rcvinfo& info, int flags) {
    auto message = assembler.add(info.rcv_sid, std::span(data, size), (flags & MSG_EOR) != 0);
    if (message && callbacks.message) callbacks.message(info.rcv_sid, ntohl(info.rcv_ppid), std::move(*message));
}

// Copies each structure out of the byte buffer before reading it, which avoids alignment trouble,
// and ignores a notification that is shorter than its type or its own length field demands.
void Association::Impl::handleNotification(const uint8_t* data, size_t size) {
    if (size < sizeof(sctp_notification::sctp_tlv)) return;
    sctp_notification::sctp_tlv header;
    std::memcpy(&header, data, sizeof(header));
    if (header.sn_length > size) return;
    switch (header.sn_type) {
        case SCTP_ASSOC_CHANGE: {
            if (size < sizeof(sctp_assoc_change)) return;
            sctp_assoc_change change;
            std::memcpy(&change, data, sizeof(change));
            handleAssocChange(change);
            break;
        }
        case SCTP_STREAM_RESET_EVENT: {
            if (size < sizeof(sctp_stream_reset_event)) return;
            sctp_stream_reset_event event;
            std::memcpy(&event, data, sizeof(event));
            // Keeps the unsigned subtraction below from wrapping to a huge stream count.
            if (header.sn_length < sizeof(event)) return;
            // Only a completed reset of the incoming side means the peer closed its half; the
            // event for our own outgoing reset is skipped here.
            if (!(event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) ||
                (event.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)))
                return;
            // The stream numbers follow the fixed part as 16-bit values, so 4 bytes beyond it mean
            // two streams.
            const size_t count = (header.sn_length - sizeof(event)) / sizeof(uint16_t);
            for (size_t i = 0; i < count; ++i) {
                uint16_t stream;
                std::memcpy(&stream, data + sizeof(event) + i * sizeof(uint16_t), sizeof(stream));
                // Drops any half-received message first, so its start cannot be joined to data of
                // a later channel that reuses the stream.
                assembler.abandon(stream);
                if (callbacks.streamReset) callbacks.streamReset(stream);
            }
            break;
        }
        case SCTP_PARTIAL_DELIVERY_EVENT: {
            if (size < sizeof(sctp_pdapi_event)) return;
            sctp_pdapi_event event;
            std::memcpy(&event, data, sizeof(event));
            // The rest of a message given up part-way never comes: never deliver its start.
            if (event.pdapi_indication == SCTP_PARTIAL_DELIVERY_ABORTED) assembler.abandon(event.pdapi_stream);
            break;
        }
        default:
            break;
    }
}

void Association::Impl::handleAssocChange(const sctp_assoc_change& change) {
    switch (change.sac_state) {
        case SCTP_COMM_UP:
            // A late COMM_UP never revives an association that has ended.
            if (State s = State::Connecting; state.compare_exchange_strong(s, State::Established) &&
                                             callbacks.established)
                callbacks.established();
            break;
        case SCTP_COMM_LOST:
            end(Error("association aborted"));
            break;
        case SCTP_SHUTDOWN_COMP:
            end(Error("association shut down"));
            break;
        case SCTP_CANT_STR_ASSOC:
            end(Error("association could not be started"));
            break;
        default:
            break;
    }
}

// The first reason wins: after close() has reported "EOF", a later SCTP_COMM_LOST changes nothing.
// The state is set before the alive check, so sends are refused even when no callback follows. The
// socket stays open until the destructor. readAll reaches this with the gate already held, which
// the recursive mutex allows.
void Association::Impl::end(Error reason) {
    std::lock_guard gate(eventGate);
    state = State::Closed;
    if (!alive) return;
    if (!endReported.exchange(true) && callbacks.ended) callbacks.ended(std::move(reason));
}

// The self pointer can be set only once make_shared has returned. The address and output are
// registered here, ahead of start(), so the first INIT already has a way out.
Association::Association(Callbacks callbacks) : impl_(std::make_shared<Impl>(std::move(callbacks))) {
    impl_->self = impl_;
    UsrsctpRuntime::instance();
    usrsctp_register_address(impl_.get());
    registerOutput(impl_.get(), impl_->callbacks.sendPacket);
}

// Taking the gate waits for a handler running on another thread; clearing alive then silences the
// rest. The upcall is removed before the close so that closing schedules no read, and the output
// is unregistered only afterwards so that the closing ABORT can still be sent.
Association::~Association() {
    {
        std::lock_guard gate(impl_->eventGate);
        impl_->alive = false;
    }
    if (impl_->sock) {
        usrsctp_set_upcall(impl_->sock, nullptr, nullptr);
        usrsctp_close(impl_->sock);
        impl_->sock = nullptr;
    }
    unregisterOutput(impl_.get());
    usrsctp_deregister_address(impl_.get());
}

// A second call returns early once a socket exists. Failures are not returned but arrive through
// the ended callback, on the caller's thread.
void Association::start() {
    if (impl_->sock) return;
    struct socket* sock = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (!sock) {
        impl_->end(Error(fmt::format("usrsctp_socket: {}", std::strerror(errno))));
        return;
    }
    impl_->sock = sock;
    // Installed before the connect so that no event of the handshake goes unnoticed.
    usrsctp_set_upcall(sock, &Impl::upcall, impl_.get());
    if (!impl_->configure()) {
        log.warn("failed to configure the SCTP socket: {}", std::strerror(errno));
        impl_->end(Error(fmt::format("SCTP socket options: {}", std::strerror(errno))));
        return;
    }
    auto local = connAddress(impl_.get());
    if (usrsctp_bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        impl_->end(Error(fmt::format("usrsctp_bind: {}", std::strerror(errno))));
        return;
    }
    auto remote = connAddress(impl_.get());
    // The socket is non-blocking, so EINPROGRESS is the normal result; success arrives later as
    // SCTP_COMM_UP.
    if (usrsctp_connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 && errno != EINPROGRESS) {
        impl_->end(Error(fmt::format("usrsctp_connect: {}", std::strerror(errno))));
        return;
    }
    std::vector<std::vector<uint8_t>> early;
    {
        // Setting the flag and taking the queue under one lock means a concurrent packet is either
        // in this batch or goes straight to usrsctp, and none is stranded in the queue.
        std::lock_guard lock(impl_->earlyMutex);
        impl_->started = true;
        early.swap(impl_->earlyPackets);
    }
    for (const auto& packet : early) usrsctp_conninput(impl_.get(), packet.data(), packet.size(), 0);
}

void Association::handlePacket(std::span<const uint8_t> packet) {
    {
        std::lock_guard lock(impl_->earlyMutex);
        if (!impl_->started) {
            // Beyond 16 waiting packets the newest is dropped; SCTP retransmits, so a lost INIT
            // only delays the handshake.
            if (impl_->earlyPackets.size() < kMaxEarlyPackets) impl_->earlyPackets.emplace_back(packet.begin(), packet.end());
            return;
        }
    }
    if (impl_->state == State::Closed) return;
    usrsctp_conninput(impl_.get(), packet.data(), packet.size(), 0);
}

// An empty Error means success. The state check comes first, so impl_->sock is used only after the
// handshake has completed.
Error Association::send(uint16_t stream, uint32_t ppid, std::span<const uint8_t> message, const SendOptions& options) {
    switch (impl_->state.load()) {
        case State::Closed:
            return Error(kClosedSendError);
        case State::Connecting:
            return Error("sending payload data in non-established state: state=CookieWait");
        case State::Established:
            break;
    }
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID | SCTP_SEND_PRINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (options.unordered ? SCTP_UNORDERED : 0);
    switch (options.policy) {
        case SendOptions::Policy::Reliable:
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_NONE;
            break;
        case SendOptions::Policy::Retransmits:
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
            // A value of 0 sends the message once with no retransmission.
            spa.sendv_prinfo.pr_value = options.value;
            break;
        case SendOptions::Policy::LifetimeMs:
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
            spa.sendv_prinfo.pr_value = options.value;
            break;
    }
    if (usrsctp_sendv(impl_->sock, message.data(), message.size(), nullptr, 0, &spa, sizeof(spa), SCTP_SENDV_SPA,
                      0) >= 0)
        return Error();
    if (errno == EWOULDBLOCK || errno == EAGAIN) {
        // The send buffer is the queue's bound: a stalled peer costs messages, never memory or the sender.
        log.debug("send buffer full, message dropped ({} so far)", ++impl_->droppedSends);
        return Error();
    }
    // The association may end between the state check and the send; callers then get the same
    // error as if it had been closed beforehand.
    if (impl_->state == State::Closed || errno == ECONNRESET || errno == ENOTCONN || errno == EPIPE)
        return Error(kClosedSendError);
    return Error(fmt::format("usrsctp_sendv: {}", std::strerror(errno)));
}

// Does nothing unless the association is established, and a refused request is only logged.
void Association::resetStream(uint16_t stream) {
    if (!impl_->sock || impl_->state != State::Established) return;
    // usrsctp expects the stream list directly behind the fixed header, so both share one buffer:
    // 8 + 2 = 10 bytes for a single stream.
    std::vector<uint8_t> request(sizeof(sctp_reset_streams) + sizeof(uint16_t));
    sctp_reset_streams header{};
    header.srs_assoc_id = SCTP_ALL_ASSOC;
    header.srs_flags = SCTP_STREAM_RESET_OUTGOING;
    header.srs_number_streams = 1;
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + sizeof(header), &stream, sizeof(stream));
    if (usrsctp_setsockopt(impl_->sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, request.data(),
                           static_cast<socklen_t>(request.size())) != 0)
        log.debug("resetting stream {} failed: {}", stream, std::strerror(errno));
}

// Sends nothing to the peer; it only marks the association closed and reports "EOF", unless
// another reason was reported first.
void Association::close() { impl_->end(Error("EOF")); }

bool Association::established() const { return impl_->state == State::Established; }

}  // namespace rtc::sctp
