/*
 * Ties data channels to SCTP streams and runs the DCEP exchange that announces them. Channels
 * created before the association is up wait in a list; the Established event attaches the link and
 * opens them, and later ones open within create(). handle() routes a message by its stream, either
 * to the channel there or, on an unused stream, to accept(), which queues a new channel for the
 * accept thread. associate() must come before the Established event, which is otherwise ignored.
 * The Ended event and the destructor both release the link for good.
 */
#include "sctp/channels.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "callback/threads.hpp"
#include "log/log.hpp"
#include "sctp/association_link.hpp"
#include "sctp/channel.hpp"
#include "sctp/dcep.hpp"
#include "sctp/receive_budget.hpp"

namespace rtc::sctp {

namespace {
const log::Logger log{"sctp"};
// 1,048,576 bytes, one budget shared by all channels made here.
constexpr size_t kReceiveBufferBytes = 1 << 20;
// A DCEP open message holds the label and protocol lengths in 16 bits each, so 65535 is the
// largest.
constexpr size_t kMaxText = 65535;
const SendOptions kDcepSendOptions{};  // ordered and reliable, as RFC 8832 asks
}  // namespace

// Shared because the detached accept thread may outlast DataChannels; its own reference keeps the
// state alive until it sees `stopping`.
struct DataChannels::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(bool d) : detached(d) {}

    const bool detached;
    const std::shared_ptr<AssociationLink> link = std::make_shared<AssociationLink>();
    const std::shared_ptr<ReceiveBudget> budget = std::make_shared<ReceiveBudget>(kReceiveBufferBytes);

    // Everything below is guarded by the link's lock.
    ArrivalCallback onArrival;
    Association* association = nullptr;
    bool attached = false;
    bool dtlsServer = false;
    std::optional<Error> ended;
    std::vector<std::shared_ptr<Channel>> waiting;  // created before the association was up
    std::map<StreamId, std::shared_ptr<Channel>> streams;
    std::set<StreamId> ignored;  // new streams whose first message was no valid open message

    // The accept thread: channels the peer opened, in order of arrival.
    std::condition_variable_any arrivalQueued;
    std::deque<std::shared_ptr<Channel>> arrivals;
    bool acceptRunning = false;
    bool stopping = false;

    void openLocal(const std::shared_ptr<Channel>& channel);
    void accept(StreamId stream, Ppid ppid, const std::vector<uint8_t>& message);
    void handleDcep(StreamId stream, const std::vector<uint8_t>& message);
    void acceptLoop();
    void attach();
    void handleMessage(StreamId stream, Ppid ppid, std::vector<uint8_t> message);
    void handleStreamReset(StreamId stream);
    void handleEnded(Error reason);
};

void DataChannels::Impl::openLocal(const std::shared_ptr<Channel>& channel) {
    auto taken = [this](uint32_t id) {
        const StreamId stream(static_cast<uint16_t>(id));
        return streams.count(stream) || ignored.count(stream);
    };
    // The DTLS server takes odd ids and the client even ones, so the two sides cannot pick the
    // same stream at once. A server with 1 and 3 taken gets 5; the last usable ids are 1022 and
    // 1023.
    uint32_t id = dtlsServer ? 1 : 0;
    while (id < kOutboundStreams && taken(id)) id += 2;
    // The channel then never gets a stream or opens, and its sends keep failing as not open.
    if (id >= kOutboundStreams) {
        log.error("Failed to open data channel {}: no free stream", channel->label());
        return;
    }
    const StreamId stream(static_cast<uint16_t>(id));
    streams[stream] = channel;
    channel->assignStream(stream);
    // Sent before markOpen() and under the same lock, so no application data can enter the stream
    // ahead of the open message.
    const auto open = dcep::buildOpen(channel->announcement());
    if (Error err = link->send(stream, kPpidDcep, open, kDcepSendOptions))
        log.warn("Failed to send the open message of data channel {}: {}", channel->label(), err.text());
    // Counted open at once: the peer's acknowledgement is not waited for.
    channel->markOpen();
}

// Handles the first message on a stream without a channel. A refused stream goes into `ignored`,
// so its later messages are dropped until the peer resets it.
void DataChannels::Impl::accept(StreamId stream, Ppid ppid, const std::vector<uint8_t>& message) {
    auto refuse = [&](const std::string& cause) {
        log.error("Failed to accept data channel: {}", cause);
        ignored.insert(stream);
    };
    if (ppid != kPpidDcep) return refuse(fmt::format("first message on stream {} has PPID {}, not DCEP", stream.value, ppid.value));
    auto [parsed, err] = dcep::parse(message);
    if (err) return refuse(err.text());
    const auto* open = std::get_if<dcep::Open>(&parsed);
    if (!open) return refuse(fmt::format("first message on stream {} is an acknowledgement", stream.value));

    auto channel = Channel::make(*open, detached, link, budget);
    channel->assignStream(stream);
    streams[stream] = channel;
    if (Error ackErr = link->send(stream, kPpidDcep, dcep::buildAck(), kDcepSendOptions))
        log.warn("Failed to acknowledge data channel {}: {}", open->label, ackErr.text());
    // The channel is already in `streams`, so messages that come before the accept thread opens it
    // still reach its deliver().
    arrivals.push_back(std::move(channel));
    // The thread starts with the first arrival and then serves all later ones.
    if (!acceptRunning) {
        acceptRunning = true;
        callback::runDetached([self = shared_from_this()] { self->acceptLoop(); });
    }
    arrivalQueued.notify_one();
}

// Reached only for a stream that already has a channel; a further open message is logged and
// leaves that channel as it is.
void DataChannels::Impl::handleDcep(StreamId stream, const std::vector<uint8_t>& message) {
    auto [parsed, err] = dcep::parse(message);
    if (err) {
        log.error("Failed to handle DCEP: {}", err.text());
        return;
    }
    // The acknowledgement of our open message needs nothing: the channel is open already.
    if (std::holds_alternative<dcep::Open>(parsed))
        log.error("Failed to handle DCEP: open message on stream {}, which is in use", stream.value);
}

void DataChannels::Impl::acceptLoop() {
    auto lock = link->hold();
    for (;;) {
        // Waiting gives up the link's lock, so other calls go on meanwhile. `stopping` is checked
        // first on waking, so channels still queued at destruction are not announced.
        arrivalQueued.wait(lock, [this] { return stopping || !arrivals.empty(); });
        if (stopping) return;
        auto channel = std::move(arrivals.front());
        arrivals.pop_front();
        // Copied under the lock, since onChannelArrived() may replace it while the call below runs
        // unlocked.
        auto callback = onArrival;
        // The callback may call onOpen(), send() or create(), which all take this lock. Channels
        // are announced one at a time: the next waits until this callback returns.
        lock.unlock();
        // The application's callback gets a thread of its own; the channel opens after it returns.
        if (callback) callback::runAndWait([&callback, channel] { callback(channel); });
        lock.lock();
        channel->markOpen();
    }
}

DataChannels::DataChannels(bool detached) : impl_(std::make_shared<Impl>(detached)) {}

DataChannels::~DataChannels() {
    auto lock = impl_->link->hold();
    // The accept thread is not joined. It wakes, or finishes the callback it is in, then sees the
    // flag and returns.
    impl_->stopping = true;
    impl_->link->release();
    impl_->arrivalQueued.notify_all();
}

const std::shared_ptr<AssociationLink>& DataChannels::link() const { return impl_->link; }

void DataChannels::onChannelArrived(ArrivalCallback callback) {
    auto lock = impl_->link->hold();
    // Applies to arrivals taken from the queue from now on; one taken while no callback is set is
    // opened without a call.
    impl_->onArrival = std::move(callback);
}

std::pair<std::shared_ptr<Channel>, Error> DataChannels::create(const std::string& label,
                                                                const DataChannelInit& init) {
    if (label.size() > kMaxText) return {nullptr, Error("TypeError: data channel label longer than 65535 bytes")};
    if (init.protocol && init.protocol->size() > kMaxText)
        return {nullptr, Error("TypeError: data channel protocol longer than 65535 bytes")};
    // SendOptions holds a single policy with one value, so the two limits cannot be combined.
    if (init.maxPacketLifeTime && init.maxRetransmits)
        return {nullptr, Error("TypeError: both maxPacketLifeTime and maxRetransmits given")};
    if (init.negotiated.value_or(false))
        return {nullptr, Error("NotSupportedError: negotiated data channels are not supported")};

    auto channel = Channel::make(dcep::openFor(label, init), impl_->detached, impl_->link, impl_->budget);
    auto lock = impl_->link->hold();
    // Before the association is up the channel waits for attach(); after its end it is neither
    // opened nor queued.
    if (impl_->attached && !impl_->ended)
        impl_->openLocal(channel);
    else if (!impl_->ended)
        impl_->waiting.push_back(channel);
    return {channel, Error()};
}

void DataChannels::associate(Association* association, bool dtlsServer) {
    // Only stored here; attach() hands it to the link later. Like handle(), this takes no lock and
    // relies on the caller holding the link's.
    impl_->association = association;
    impl_->dtlsServer = dtlsServer;
}

void DataChannels::handle(AssociationEvent event) {
    switch (event.kind) {
    case AssociationEvent::Kind::Established:
        return impl_->attach();
    case AssociationEvent::Kind::Message:
        return impl_->handleMessage(event.stream, event.ppid, std::move(event.data));
    case AssociationEvent::Kind::StreamReset:
        return impl_->handleStreamReset(event.stream);
    case AssociationEvent::Kind::Ended:
        return impl_->handleEnded(std::move(event.reason));
    }
}

void DataChannels::Impl::attach() {
    if (attached || ended || !association) return;
    attached = true;
    // Must precede openLocal(), whose open messages go through the link and would fail without an
    // association.
    link->attach(association);
    // Streams are given out in order of creation: three waiting channels of a DTLS client get 0, 2
    // and 4 if those are free.
    for (const auto& channel : waiting) openLocal(channel);
    waiting.clear();
}

void DataChannels::Impl::handleMessage(StreamId stream, Ppid ppid, std::vector<uint8_t> message) {
    if (ended || ignored.count(stream)) return;
    auto it = streams.find(stream);
    if (it == streams.end()) return accept(stream, ppid, message);
    // Kept away from deliver(), which would drop it as an unknown PPID.
    if (ppid == kPpidDcep) return handleDcep(stream, message);
    it->second->deliver(ppid, std::move(message));
}

void DataChannels::Impl::handleStreamReset(StreamId stream) {
    // Lifts an earlier refusal, so the peer may use the stream for a new channel.
    ignored.erase(stream);
    auto it = streams.find(stream);
    // A repeated reset finds no channel and so is not answered with another one.
    if (it == streams.end()) return;
    // Moved out first, because erasing the entry drops the map's reference while the channel is
    // still needed.
    auto channel = std::move(it->second);
    streams.erase(it);
    channel->remoteClosed();
    // RFC 8831: a channel closes both ways, and the stream id is free again.
    link->resetStream(stream);
}

void DataChannels::Impl::handleEnded(Error reason) {
    // Only the first reason counts; a later ending changes nothing.
    if (ended) return;
    ended = reason;
    link->release();
    for (auto& [stream, channel] : streams) channel->associationEnded(reason);
    // Waiting channels never had a stream, but their raw streams must end with the reason too.
    for (auto& channel : waiting) channel->associationEnded(reason);
    waiting.clear();
}

}  // namespace rtc::sctp
