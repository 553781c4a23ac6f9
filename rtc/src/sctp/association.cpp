/*
 * Runs an SCTP association on a usrsctp socket whose packets are exchanged in memory rather than
 * through the network. Packets enter by handlePacket; usrsctp's replies reach usrsctpOutput, and
 * its upcall asks for a read that turns data and notifications into events. The owner then
 * collects both with takePackets and takeEvents. Callbacks raised within the association's own
 * call touch its state directly, recognised by a thread-local pointer, while others go through the
 * registry and are posted to the owner. Impl has no lock of its own, so the owner must serialise
 * calls. Until start has run, packets are held and sends refused.
 */
#include "sctp/association.hpp"

#include <usrsctp.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "log/log.hpp"
#include "sctp/message_assembler.hpp"
#include "sctp/usrsctp_runtime.hpp"

namespace rtc::sctp {

namespace {

const rtc::log::Logger log{"sctp"};

// Used for both ends in connAddress; associations are told apart by the address pointer, not by
// the port.
constexpr uint16_t kPort = 5000;
constexpr uint16_t kInboundStreams = 65535;
// 1,048,576 bytes, applied to the send and the receive buffer alike. It is an int because
// setOption passes the size of the value's type.
constexpr int kBufferBytes = 1 << 20;
// With this segment size usrsctp puts exactly 1200 bytes of user data in a DATA chunk.
constexpr uint32_t kMaxSegment = 1180;
// The peer may be gone for minutes; the association must not give up by itself.
constexpr uint16_t kUnlimitedRetransmits = 0xFFFF;
// The most one read returns. A message of 150,000 bytes needs at least three reads, which the
// assembler joins until the end-of-record flag.
constexpr size_t kReceiveChunk = 64 * 1024;
// Packets beyond this number before start are dropped; SCTP's own retransmission makes up for
// them.
constexpr size_t kMaxEarlyPackets = 16;
// A message still incomplete past this size can never fit the receive buffer.
constexpr size_t kMaxMessageBytes = kBufferBytes;
// usrsctp cannot be asked for its next timer. While the association is being set up,
// or while data of ours waits for its acknowledgement (retransmission, abandonment),
// its timers are advanced at usrsctp's own 10 ms granularity. Otherwise only a delayed
// acknowledgement or a stream reset can be pending, and those may wait as long as
// SCTP's shortest retransmission timeout, which the peer's timers allow for.
constexpr auto kBusyTick = std::chrono::milliseconds(10);
// The same 200 ms that configure sets as srto_min.
constexpr auto kIdleTick = std::chrono::milliseconds(200);

// Connecting also covers the time before start. Closed is final: COMM_UP moves the state on only
// from Connecting.
enum class State { Connecting, Established, Closed };

// The option's size is taken from T, so the argument must have the very type usrsctp expects for
// that option.
template <typename T>
bool setOption(struct socket* sock, int level, int name, const T& value) {
    return usrsctp_setsockopt(sock, level, name, &value, sizeof(value)) == 0;
}

// The pointer is the Impl's own address. usrsctp hands it back to usrsctpOutput, where it
// identifies the association.
sockaddr_conn connAddress(void* address) {
    sockaddr_conn a{};
    a.sconn_family = AF_CONN;
    a.sconn_port = htons(kPort);
    a.sconn_addr = address;
    return a;
}

}  // namespace

// Held by shared_ptr so that work posted for later can keep a weak_ptr and find out whether the
// association still exists.
struct Association::Impl {
    explicit Impl(Post p) : post(std::move(p)) {}

    // Must queue the work, not run it in place: postTo calls it with the registry's mutex held,
    // and work that came back to postTo would lock that mutex twice.
    const Post post;
    std::weak_ptr<Impl> self;
    // Null before start and after closeSocket. It can be set while the state is Closed, since end
    // leaves the socket open.
    struct socket* sock = nullptr;
    State state = State::Connecting;
    bool endReported = false;
    uint64_t droppedSends = 0;
    // The peer may start first: its INIT must wait for our socket rather than draw an ABORT.
    bool started = false;
    std::vector<std::vector<uint8_t>> earlyPackets;
    MessageAssembler assembler{kMaxMessageBytes};
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(kReceiveChunk);
    // Set by the upcall: the socket has something to read once the running call returns.
    bool readWanted = false;
    // Keeps a burst of sends from queueing more than one read.
    bool readPosted = false;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<AssociationEvent> events;

    template <typename Call>
    auto call(Call usrsctpCall);
    bool configure();
    void readAll();
    void readLater();
    void handleData(const uint8_t* data, size_t size, const sctp_rcvinfo& info, int flags);
    void handleNotification(const uint8_t* data, size_t size);
    void handleAssocChange(const sctp_assoc_change& change);
    void end(Error reason);
    void closeSocket();

    static void upcall(struct socket*, void* arg, int);
};

namespace {

// The association whose own usrsctp call runs on this thread, under its owner's lock.
thread_local Association::Impl* calling = nullptr;

// Restores the previous value instead of clearing it, because own calls nest: start holds one
// while call makes another.
class OwnCall {
public:
    explicit OwnCall(Association::Impl* impl) : previous_(std::exchange(calling, impl)) {}
    ~OwnCall() { calling = previous_; }
    OwnCall(const OwnCall&) = delete;
    OwnCall& operator=(const OwnCall&) = delete;

private:
    Association::Impl* previous_;
};

// The live associations, for usrsctp's work for one of them outside its own calls.
struct Registry {
    // Guards the map only, not the associations it points to.
    std::mutex mutex;
    std::unordered_map<void*, std::weak_ptr<Association::Impl>> live;
};

// Never destroyed: another worker's timers may look an address up until the process is gone.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Runs `work` on the owner of `address`, later, if it is still alive.
template <typename Work>
void postTo(void* address, Work work) {
    auto& r = registry();
    // Held while posting, so that an owner unregistering waits for a post in flight.
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(address);
    // Output or an upcall for an association already gone is discarded.
    if (it == r.live.end()) return;
    auto impl = it->second.lock();
    if (!impl) return;
    impl->post([weak = it->second, work = std::move(work)]() mutable {
        // Checked again when the work runs, since the association may have been destroyed or its
        // socket closed after the post.
        if (auto impl = weak.lock(); impl && impl->sock) work(*impl);
    });
}

}  // namespace

// usrsctp's one output function for all AF_CONN addresses.
int usrsctpOutput(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
    std::span<const uint8_t> packet(static_cast<const uint8_t*>(buffer), length);
    // The thread is inside this association's own call, so its list can be appended to directly
    // and the caller finds the packet when it returns.
    if (calling == address) {
        calling->packets.emplace_back(packet.begin(), packet.end());
        return 0;
    }
    // Copied, because the work runs after usrsctp has taken its buffer back.
    postTo(address, [copy = std::vector<uint8_t>(packet.begin(), packet.end())](Association::Impl& impl) mutable {
        impl.packets.push_back(std::move(copy));
    });
    // Always success. A packet for an association that is gone looks to SCTP like one lost on the
    // way.
    return 0;
}

void Association::Impl::upcall(struct socket*, void* arg, int) {
    // Only noted here; reading at once would re-enter usrsctp from its own callback.
    if (calling == arg) {
        calling->readWanted = true;
        return;
    }
    postTo(arg, [](Impl& impl) { impl.readAll(); });
}

// Every usrsctp call that may start a timer: the timer counts from now, not from the last advance.
template <typename Call>
auto Association::Impl::call(Call usrsctpCall) {
    // Set before the timers advance, so that packets they produce for this association are
    // collected directly. Timers of other associations may fire in the same advance, and their
    // output is posted to their owners.
    OwnCall own(this);
    advanceUsrsctpTimers();
    return usrsctpCall();
}

// Has to run before connect: the options given for SCTP_FUTURE_ASSOC apply to associations created
// afterwards.
bool Association::Impl::configure() {
    // Makes connect report EINPROGRESS and an empty read EWOULDBLOCK instead of blocking the
    // thread.
    if (usrsctp_set_non_blocking(sock, 1) != 0) return false;
    struct linger abortOnClose{1, 0};
    sctp_initmsg init{};
    init.sinit_num_ostreams = kOutboundStreams;
    init.sinit_max_instreams = kInboundStreams;
    init.sinit_max_attempts = kUnlimitedRetransmits;
    // Milliseconds. Attempts are unlimited, but the wait between INITs never backs off beyond one
    // second, so a peer that appears late is still met soon.
    init.sinit_max_init_timeo = 1000;
    // The retransmission timeout starts at 1000 ms and doubles on repeated loss: 1000, 2000, 4000,
    // 8000, then 10000, where srto_max holds it. Measured round trips can bring it down to 200 ms.
    sctp_rtoinfo rto{};
    rto.srto_assoc_id = SCTP_FUTURE_ASSOC;
    rto.srto_initial = 1000;
    rto.srto_max = 10000;
    rto.srto_min = 200;
    sctp_assocparams assoc{};
    assoc.sasoc_assoc_id = SCTP_FUTURE_ASSOC;
    assoc.sasoc_asocmaxrxt = kUnlimitedRetransmits;
    // The path has a retransmission limit apart from the association's, so both are lifted. With
    // heartbeats off, an idle association sends no probes.
    sctp_paddrparams path{};
    path.spp_assoc_id = SCTP_FUTURE_ASSOC;
    path.spp_flags = SPP_HB_DISABLE;
    path.spp_pathmaxrxt = kUnlimitedRetransmits;
    // Permits stream resets only, not association resets or added streams.
    const sctp_assoc_value reset{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
    const sctp_assoc_value maxSeg{SCTP_FUTURE_ASSOC, kMaxSegment};
    // SCTP_RECVRCVINFO supplies the stream and payload identifiers; without it readAll would
    // discard every data read. SCTP_NODELAY lets small messages leave without waiting to be
    // bundled.
    const int on = 1;
    // The chain stops at the first failure, so errno still belongs to the option that failed when
    // start reads it.
    bool ok = setOption(sock, SOL_SOCKET, SO_LINGER, abortOnClose) &&
              setOption(sock, SOL_SOCKET, SO_RCVBUF, kBufferBytes) &&
              setOption(sock, SOL_SOCKET, SO_SNDBUF, kBufferBytes) &&
              setOption(sock, IPPROTO_SCTP, SCTP_INITMSG, init) && setOption(sock, IPPROTO_SCTP, SCTP_RTOINFO, rto) &&
              setOption(sock, IPPROTO_SCTP, SCTP_ASSOCINFO, assoc) &&
              setOption(sock, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path) &&
              setOption(sock, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) &&
              setOption(sock, IPPROTO_SCTP, SCTP_MAXSEG, maxSeg) &&
              setOption(sock, IPPROTO_SCTP, SCTP_RECVRCVINFO, on) && setOption(sock, IPPROTO_SCTP, SCTP_NODELAY, on);
    // Notifications must be subscribed to one by one; these are the types handleNotification acts
    // on.
    for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_PARTIAL_DELIVERY_EVENT}) {
        sctp_event event{};
        event.se_assoc_id = SCTP_FUTURE_ASSOC;
        event.se_type = type;
        event.se_on = 1;
        ok = ok && setOption(sock, IPPROTO_SCTP, SCTP_EVENT, event);
    }
    return ok;
}

void Association::Impl::readAll() {
    // Cleared before reading, so an upcall raised during the loop is not lost.
    readWanted = false;
    auto& buffer = readBuffer;
    // Does nothing without a socket, which covers a posted read that runs after the close.
    while (sock) {
        sctp_rcvinfo info{};
        socklen_t infoLength = sizeof(info);
        unsigned int infoType = SCTP_RECVV_NOINFO;
        int flags = 0;
        ssize_t n;
        {
            // Covers the receive alone: freeing buffer space can make usrsctp send a window
            // update, which then lands in packets.
            OwnCall own(this);
            n = usrsctp_recvv(sock, buffer.data(), buffer.size(), nullptr, nullptr, &info, &infoLength, &infoType,
                              &flags);
        }
        if (n < 0) return;  // EWOULDBLOCK: all read; anything else arrives as an event
        // Zero bytes means the peer has finished sending, so the association is treated as ended.
        if (n == 0) {
            end(Error("association shut down"));
            return;
        }
        const auto size = static_cast<size_t>(n);
        // Notifications share the stream with data and are told apart by this flag. Data without
        // receive information is skipped, as its stream would be unknown.
        if (flags & MSG_NOTIFICATION)
            handleNotification(buffer.data(), size);
        else if (infoType == SCTP_RECVV_RCVINFO)
            handleData(buffer.data(), size, info, flags);
    }
}

// For a send, which may run on a thread that is not the worker: the worker reads.
void Association::Impl::readLater() {
    if (!readWanted || readPosted) return;
    readPosted = true;
    post([weak = self] {
        auto impl = weak.lock();
        if (!impl) return;
        // Cleared before the read so that a later send can post another.
        impl->readPosted = false;
        impl->readAll();
    });
}

// A piece without MSG_EOR is only stored; the event is made when the assembler returns the whole
// message. The payload identifier travels in network order, and send does the reverse conversion.
void Association::Impl::handleData(const uint8_t* data, size_t size, const sctp_rcvinfo& info, int flags) {
    auto message = assembler.add(info.rcv_sid, std::span(data, size), (flags & MSG_EOR) != 0);
    if (message)
        events.push_back(
            AssociationEvent::message(StreamId(info.rcv_sid), Ppid(ntohl(info.rcv_ppid)), std::move(*message)));
}

void Association::Impl::handleNotification(const uint8_t* data, size_t size) {
    // Each structure is copied out only after its size is checked, since the byte buffer promises
    // neither alignment nor enough bytes.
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
            // Keeps the unsigned subtraction below from wrapping round.
            if (header.sn_length < sizeof(event)) return;
            // Only a reset of the peer's sending side that took effect is reported. Confirmations
            // of our own resets, and denied or failed ones, produce no event.
            if (!(event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) ||
                (event.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)))
                return;
            // The stream numbers follow the fixed part, two bytes each: 6 extra bytes give 3
            // streams, and so do 7, as the odd byte is rounded away.
            const size_t count = (header.sn_length - sizeof(event)) / sizeof(uint16_t);
            for (size_t i = 0; i < count; ++i) {
                uint16_t stream;
                std::memcpy(&stream, data + sizeof(event) + i * sizeof(uint16_t), sizeof(stream));
                // A half-received message must not be joined to the first one sent after the
                // stream is used again.
                assembler.abandon(stream);
                events.push_back(AssociationEvent::streamReset(StreamId(stream)));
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
            if (state != State::Connecting) break;
            state = State::Established;
            events.push_back(AssociationEvent::established());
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
        // Other changes, such as a restart by the peer, leave the state as it is.
        default:
            break;
    }
}

// The first reason wins. After close has reported "EOF", a later loss notification adds no second
// event. The socket stays open until closeSocket.
void Association::Impl::end(Error reason) {
    state = State::Closed;
    if (endReported) return;
    endReported = true;
    events.push_back(AssociationEvent::ended(std::move(reason)));
}

// Can be called repeatedly, and reports no event.
void Association::Impl::closeSocket() {
    if (!sock) return;
    OwnCall own(this);
    // Removed first, so that closing cannot call back into this object.
    usrsctp_set_upcall(sock, nullptr, nullptr);
    usrsctp_close(sock);  // aborts, with SO_LINGER at zero: the packet goes out inside this call
    sock = nullptr;
    state = State::Closed;
}

// The address is registered with usrsctp and in the registry before start, so callbacks from the
// first call on can find their owner.
Association::Association(Post post) : impl_(std::make_shared<Impl>(std::move(post))) {
    impl_->self = impl_;
    initUsrsctp();
    usrsctp_register_address(impl_.get());
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.live[impl_.get()] = impl_;
}

// Order matters: the socket closes first, then the registry entry goes, waiting for any post in
// flight, and only then is the address withdrawn. An abort packet made here is lost with Impl; an
// owner who wants it sent calls abort and takePackets beforehand.
Association::~Association() {
    impl_->closeSocket();
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.live.erase(impl_.get());
    }
    usrsctp_deregister_address(impl_.get());
}

void Association::start() {
    if (impl_->sock) return;
    // Spans the whole start, including the replay of early packets, which does not go through
    // call.
    OwnCall own(impl_.get());
    struct socket* sock = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (!sock) {
        impl_->end(Error(fmt::format("usrsctp_socket: {}", std::strerror(errno))));
        return;
    }
    impl_->sock = sock;
    // Installed before connect so that no readiness signal is missed.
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
    // EINPROGRESS is the normal result on a non-blocking socket; the state remains Connecting
    // until COMM_UP is read.
    if (impl_->call([&] { return usrsctp_connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)); }) != 0 &&
        errno != EINPROGRESS) {
        impl_->end(Error(fmt::format("usrsctp_connect: {}", std::strerror(errno))));
        return;
    }
    impl_->started = true;
    // Replayed in arrival order, and after connect, so that a peer's early INIT finds a socket.
    for (const auto& packet : std::exchange(impl_->earlyPackets, {}))
        usrsctp_conninput(impl_.get(), packet.data(), packet.size(), 0);
    if (impl_->readWanted) impl_->readAll();
}

void Association::handlePacket(std::span<const uint8_t> packet) {
    if (!impl_->started) {
        if (impl_->earlyPackets.size() < kMaxEarlyPackets) impl_->earlyPackets.emplace_back(packet.begin(), packet.end());
        return;
    }
    if (impl_->state == State::Closed) return;
    // The final zero says that the packet carries no ECN marking.
    impl_->call([&] { usrsctp_conninput(impl_.get(), packet.data(), packet.size(), 0); });
    if (impl_->readWanted) impl_->readAll();
}

void Association::handleTimers() {
    // The empty call is enough, because call advances the timers before running it.
    impl_->call([] {});
    if (impl_->readWanted) impl_->readAll();
}

// No value means there is nothing to time, and the worker then disarms its timer.
std::optional<Duration> Association::timerInterval() const {
    if (!impl_->sock || impl_->state == State::Closed) return std::nullopt;
    if (impl_->state == State::Connecting) return kBusyTick;
    sctp_status status{};
    socklen_t length = sizeof(status);
    {
        OwnCall own(impl_.get());
        if (usrsctp_getsockopt(impl_->sock, IPPROTO_SCTP, SCTP_STATUS, &status, &length) != 0) return kBusyTick;
    }
    // With three chunks unacknowledged the next tick is in 10 ms; with none, in 200 ms.
    return status.sstat_unackdata > 0 ? kBusyTick : kIdleTick;
}

Error Association::send(StreamId stream, Ppid ppid, std::span<const uint8_t> message, const SendOptions& options) {
    switch (impl_->state) {
        case State::Closed:
            return closedSendError();
        case State::Connecting:
            return Error("sending payload data in non-established state: state=CookieWait");
        case State::Established:
            break;
    }
    sctp_sendv_spa spa{};
    // usrsctp reads only the parts of the structure that are flagged valid here.
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID | SCTP_SEND_PRINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream.value;
    spa.sendv_sndinfo.snd_ppid = htonl(ppid.value);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (options.unordered ? SCTP_UNORDERED : 0);
    switch (options.policy) {
        case SendOptions::Policy::Reliable:
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_NONE;
            break;
        case SendOptions::Policy::Retransmits:
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
            // The number of retransmissions allowed: 0 sends the data once and never again.
            spa.sendv_prinfo.pr_value = options.value;
            break;
        case SendOptions::Policy::LifetimeMs:
            spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
            // The lifetime in milliseconds, after which usrsctp may abandon the message.
            spa.sendv_prinfo.pr_value = options.value;
            break;
    }
    const ssize_t sent = impl_->call([&] {
        return usrsctp_sendv(impl_->sock, message.data(), message.size(), nullptr, 0, &spa, sizeof(spa),
                             SCTP_SENDV_SPA, 0);
    });
    // Saved at once, because posting the read may overwrite errno.
    const int sendErrno = errno;
    impl_->readLater();
    if (sent >= 0) return Error();
    if (sendErrno == EWOULDBLOCK || sendErrno == EAGAIN) {
        // The send buffer is the queue's bound: a stalled peer costs messages, never memory or the sender.
        log.debug("send buffer full, message dropped ({} so far)", ++impl_->droppedSends);
        return Error();
    }
    // usrsctp may know of the end before its notification has been read, so these codes give the
    // same error as a state already Closed.
    if (impl_->state == State::Closed || sendErrno == ECONNRESET || sendErrno == ENOTCONN || sendErrno == EPIPE)
        return closedSendError();
    return Error(fmt::format("usrsctp_sendv: {}", std::strerror(sendErrno)));
}

void Association::resetStream(StreamId stream) {
    if (!impl_->sock || impl_->state != State::Established) return;
    // The list of streams follows the header directly; room is made for one 16-bit number.
    std::vector<uint8_t> request(sizeof(sctp_reset_streams) + sizeof(uint16_t));
    sctp_reset_streams header{};
    header.srs_assoc_id = SCTP_ALL_ASSOC;
    // Resets our sending direction only. The peer's direction is reset by the peer and shows up as
    // a streamReset event.
    header.srs_flags = SCTP_STREAM_RESET_OUTGOING;
    header.srs_number_streams = 1;
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + sizeof(header), &stream.value, sizeof(stream.value));
    const int result = impl_->call([&] {
        return usrsctp_setsockopt(impl_->sock, IPPROTO_SCTP, SCTP_RESET_STREAMS, request.data(),
                                  static_cast<socklen_t>(request.size()));
    });
    // The caller is not told of a failure; it is only logged.
    if (result != 0) log.debug("resetting stream {} failed: {}", stream.value, std::strerror(errno));
    impl_->readLater();
}

// Sends nothing to the peer. It reports the end and, through the Closed state, refuses sends,
// ignores packets and stops the timer.
void Association::close() { impl_->end(Error("EOF")); }

// Unlike close, tells the peer with an ABORT, which must be fetched with takePackets, and raises
// no event.
void Association::abort() { impl_->closeSocket(); }

// Hands over the list and leaves an empty one, so each packet is taken once.
std::vector<std::vector<uint8_t>> Association::takePackets() { return std::exchange(impl_->packets, {}); }

std::vector<AssociationEvent> Association::takeEvents() { return std::exchange(impl_->events, {}); }

bool Association::established() const { return impl_->state == State::Established; }

}  // namespace rtc::sctp
