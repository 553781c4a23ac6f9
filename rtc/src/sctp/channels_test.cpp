/*
 * Runs two peers in one process and checks what a user of the data channels sees: opening, stream
 * numbering, message boundaries, loss, bad input and shutdown. Each Peer pairs a DataChannels with
 * its association, and a Relay thread carries packets between the two, ticks their timers and runs
 * posted work. Test code enters an association through Peer::ownCall, which holds the same lock as
 * the relay thread. Callbacks record into a shared Seen, and tests wait on it before they assert.
 * Endpoints must be disconnected from the relay before their Peer is destroyed.
 */
#include "sctp/channels.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "sctp/test_relay.hpp"

namespace rtc::sctp {
namespace {

using testing::Relay;

// One side of a connection: an association and its data channels, wired as the peer
// connection wires them.
struct Peer {
    Peer(Relay& r, Relay::Side s, bool dtlsServer, bool detached = true)
        : relay(r), side(s), channels(detached), association(std::make_unique<Association>(relay.poster(side))) {
        channels.associate(association.get(), dtlsServer);
        {
            auto locked = hold();
            // Sends made directly on a Channel do not pass through ownCall; this hook puts their
            // packets on the relay.
            channels.link()->onSent([this] { relay.send(side, association->takePackets()); });
        }
        // Connecting comes last: from here the relay thread may call in, with timers every 10 ms,
        // so the lock, the channels and the hook must be in place.
        relay.connect(side, association.get(), [this](const std::function<void()>& call) { ownCall(call); });
    }

    // Disconnect the relay first. The association's abort goes out as it would.
    ~Peer() {
        // Released at the end of the body, before the members go, so the mutex inside the link
        // still exists when it is unlocked.
        auto locked = hold();
        association->abort();
        relay.send(side, association->takePackets());
        // The hook captures this Peer, while a test may still hold channels that share the link,
        // so it is removed before the association goes.
        channels.link()->onSent(nullptr);
        association.reset();
    }

    // The transport's lock, which the owner holds for each of its calls.
    std::unique_lock<FairMutex> hold() { return channels.link()->hold(); }

    // A call into the association as the owner makes it: under the lock, its output taken after.
    void ownCall(const std::function<void()>& call) {
        auto locked = hold();
        call();
        // Drains still under the lock, and in rounds, because handling an event can produce
        // further packets and events.
        relay.drain(side, *association, [this](AssociationEvent e) { channels.handle(std::move(e)); });
    }

    void start() {
        ownCall([this] { association->start(); });
    }

    // Sends below the Channel interface, so a test can pick the stream, payload protocol and
    // reliability itself, for instance to forge a malformed DCEP message.
    Error send(StreamId stream, Ppid ppid, const std::vector<uint8_t>& message, const SendOptions& options) {
        Error result;
        ownCall([&] { result = association->send(stream, ppid, message, options); });
        return result;
    }

    void resetStream(StreamId stream) {
        ownCall([&] { association->resetStream(stream); });
    }

    Relay& relay;
    const Relay::Side side;
    // Declared before the association, so it is built first and outlives it on destruction.
    DataChannels channels;
    std::unique_ptr<Association> association;
};

// What the callbacks saw; shared with callback threads that may outlive a test.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Channel>> arrived;
    std::vector<std::string> detachErrorsInArrival;
    std::vector<std::shared_ptr<RawStream>> opened;  // raw channels taken in the open callbacks
    // Raised on entry to the arrival callback and lowered on exit; a maximum above 1 would mean
    // that two arrivals overlapped.
    int arrivalsRunning = 0;
    int maxArrivalsRunning = 0;

    // Runs f under the mutex and notifies once it is released. The mutex is not recursive, so f
    // must not call update or waitFor on the same Seen.
    template <typename F>
    void update(F f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
    template <typename P>
    bool waitFor(P p) {
        return testing::waitFor(mutex, changed, p);
    }

    // An open callback that takes the raw channel at once, as the receive loop does.
    static void takeRawOnOpen(const std::shared_ptr<Seen>& seen, const std::shared_ptr<Channel>& dc) {
        // Weak both ways: the channel keeps its callback, and `seen` keeps the channel.
        std::weak_ptr<Channel> weakDc = dc;
        std::weak_ptr<Seen> weakSeen = seen;
        dc->onOpen([weakSeen, weakDc] {
            auto dc = weakDc.lock();
            auto seen = weakSeen.lock();
            if (!dc || !seen) return;
            auto [raw, err] = dc->detach();
            EXPECT_FALSE(err) << err.text();
            seen->update([&] { seen->opened.push_back(raw); });
        });
    }
};

// Blocks until a message or the end of the stream. Errors come back as text with an "error: "
// prefix, so an ended stream reads as "error: EOF"; a message longer than capacity yields the
// "short buffer" error and is lost.
std::string readText(RawStream& raw, size_t capacity, Error* errOut = nullptr) {
    std::vector<uint8_t> buf(capacity);
    auto [n, err] = raw.read(buf);
    if (errOut) *errOut = err;
    return err ? "error: " + err.text() : std::string(buf.begin(), buf.begin() + n);
}

class Channels : public ::testing::Test {
protected:
    // `a` is the DTLS server (the offering peer), `b` the DTLS client.
    void start() {
        b->channels.onChannelArrived([seen = seenB](std::shared_ptr<Channel> dc) {
            seen->update([&] {
                // Counts the callback as running across the detach below, which widens the window
                // in which an overlapping arrival would show.
                if (++seen->arrivalsRunning > seen->maxArrivalsRunning) seen->maxArrivalsRunning = seen->arrivalsRunning;
            });
            // Expected to fail: the channel is marked open only after this callback returns. The
            // error text is kept for the tests to compare.
            auto [raw, err] = dc->detach();
            seen->update([&] {
                seen->detachErrorsInArrival.push_back(err.text());
                seen->arrived.push_back(dc);
                --seen->arrivalsRunning;
            });
            // Installed after the channel is recorded, so once `opened` has an entry, `arrived`
            // holds its channel too; openDc relies on that.
            Seen::takeRawOnOpen(seen, dc);
        });
        a->start();
        b->start();
    }

    // Unordered with no retransmissions, which DCEP announces as channel type 0x81 with
    // reliability 0. A lost chunk is therefore never sent again, which the loss test needs.
    std::shared_ptr<Channel> createDc(Peer& peer, const std::string& label = "dc") {
        DataChannelInit init;
        init.ordered = false;
        init.maxRetransmits = 0;
        auto [dc, err] = peer.channels.create(label, init);
        EXPECT_FALSE(err) << err.text();
        return dc;
    }

    // Opens "dc" from a and returns both raw channels: a's and b's.
    std::pair<std::shared_ptr<RawStream>, std::shared_ptr<RawStream>> openDc() {
        // Created before the associations start, so this also covers a channel that waits in the
        // connecting state.
        dcA = createDc(*a);
        Seen::takeRawOnOpen(seenA, dcA);
        start();
        EXPECT_TRUE(seenA->waitFor([&] { return seenA->opened.size() == 1; }));
        EXPECT_TRUE(seenB->waitFor([&] { return seenB->opened.size() == 1; }));
        dcB = seenB->arrived.at(0);
        return {seenA->opened.at(0), seenB->opened.at(0)};
    }

    // connect takes the mutex the relay thread holds during a call into an endpoint, so once both
    // return, no such call is running and none will begin. Only then may the peers be destroyed.
    void TearDown() override {
        relay.connect(Relay::A, nullptr);
        relay.connect(Relay::B, nullptr);
    }

    // Declared first so that it is destroyed last: the destructors of both peers still send their
    // abort packets through it.
    Relay relay;
    std::unique_ptr<Peer> a = std::make_unique<Peer>(relay, Relay::A, true);
    std::unique_ptr<Peer> b = std::make_unique<Peer>(relay, Relay::B, false);
    std::shared_ptr<Seen> seenA = std::make_shared<Seen>(), seenB = std::make_shared<Seen>();
    std::shared_ptr<Channel> dcA, dcB;
};

TEST_F(Channels, DcOpensOnStreamOneWithTheExactOpenMessageAndTheAckIsConsumed) {
    auto [rawA, rawB] = openDc();
    EXPECT_EQ(dcB->label(), "dc");
    EXPECT_EQ(seenB->detachErrorsInArrival, std::vector<std::string>{"data channel is not open yet"});

    const auto fromA = relay.dataChunksFrom(Relay::A);
    ASSERT_FALSE(fromA.empty());
    EXPECT_EQ(fromA[0].stream, StreamId(1));
    EXPECT_EQ(fromA[0].ppid, kPpidDcep);
    // The open message goes ordered even though the channel it announces is unordered.
    EXPECT_FALSE(fromA[0].unordered());
    // In order: open type 03, channel type 81, priority 0100 (256), four bytes of reliability 0,
    // label length 2, protocol length 0, then "dc" as 64 63.
    EXPECT_EQ(fromA[0].userData,
              (std::vector<uint8_t>{0x03, 0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x64, 0x63}));
    const auto fromB = relay.dataChunksFrom(Relay::B);
    ASSERT_FALSE(fromB.empty());
    EXPECT_EQ(fromB[0].stream, StreamId(1));
    EXPECT_EQ(fromB[0].ppid, kPpidDcep);
    EXPECT_EQ(fromB[0].userData, std::vector<uint8_t>{0x02});

    // The first read after the acknowledgement is the first application message.
    const std::string hello = "hello";
    // Had the acknowledgement been queued as data, the read below would return its single byte
    // 0x02 instead of "hello".
    ASSERT_FALSE(dcB->send(std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size())));
    EXPECT_EQ(readText(*rawA, 100), "hello");
}

TEST_F(Channels, StreamIdsAreTheLowestFreeOfTheSidesParity) {
    createDc(*a, "a1");
    createDc(*a, "a2");
    createDc(*b, "b1");
    start();
    // Only a1 and a2 count here: b1 is opened by b itself and has no open callback that records
    // it.
    ASSERT_TRUE(seenB->waitFor([&] { return seenB->opened.size() == 2; }));
    std::set<StreamId> streamsA, streamsB;
    // Acknowledgements share the DCEP payload protocol and travel on the other side's streams, so
    // the type byte 0x03 is needed to pick out the opens.
    for (const auto& c : relay.dataChunksFrom(Relay::A))
        if (c.ppid == kPpidDcep && c.userData[0] == 0x03) streamsA.insert(c.stream);
    for (const auto& c : relay.dataChunksFrom(Relay::B))
        if (c.ppid == kPpidDcep && c.userData[0] == 0x03) streamsB.insert(c.stream);
    EXPECT_EQ(streamsA, (std::set{StreamId(1), StreamId(3)}));
    EXPECT_EQ(streamsB, (std::set{StreamId(0)}));
}

// The channels are all waiting when the association comes up, so their opens reach b close
// together; arrivals must still run singly and in order of creation.
TEST_F(Channels, ThreeChannelsAreAcceptedOneAfterAnother) {
    for (const char* label : {"x", "y", "z"}) createDc(*a, label);
    start();
    ASSERT_TRUE(seenB->waitFor([&] { return seenB->opened.size() == 3; }));
    std::lock_guard lock(seenB->mutex);
    EXPECT_EQ(seenB->maxArrivalsRunning, 1);
    ASSERT_EQ(seenB->arrived.size(), 3u);
    EXPECT_EQ(seenB->arrived[0]->label(), "x");
    EXPECT_EQ(seenB->arrived[1]->label(), "y");
    EXPECT_EQ(seenB->arrived[2]->label(), "z");
    for (const auto& e : seenB->detachErrorsInArrival) EXPECT_EQ(e, "data channel is not open yet");
}

// The 3000-byte buffer sets the cases: 3000 just fits, while 3001 gives "short buffer" and is
// consumed, so the next read returns the empty message rather than the rest of it.
TEST_F(Channels, ReadsGiveWholeMessagesOfEveryKindThenEofAfterPeerReset) {
    auto [rawA, rawB] = openDc();
    ASSERT_FALSE(dcB->send(std::vector<uint8_t>(2000, 1)));
    ASSERT_FALSE(dcB->send(std::vector<uint8_t>(3000, 2)));
    ASSERT_FALSE(dcB->send(std::vector<uint8_t>(3001, 3)));
    ASSERT_FALSE(dcB->send({}));
    const SendOptions unordered{true, SendOptions::Policy::Retransmits, 0};
    const std::vector<uint8_t> text{'t', 'x', 't'}, oneByte{0};
    ASSERT_FALSE(b->send(StreamId(1), kPpidString, text, unordered));
    // An empty message travels as one placeholder byte under its own payload protocol, and the
    // reader gets zero bytes.
    ASSERT_FALSE(b->send(StreamId(1), kPpidStringEmpty, oneByte, unordered));

    std::vector<uint8_t> buf(3000);
    auto expectRead = [&](size_t size, const std::string& error) {
        auto [n, err] = rawA->read(buf);
        EXPECT_EQ(err.text(), error);
        EXPECT_EQ(n, size);
    };
    expectRead(2000, "");
    expectRead(3000, "");
    expectRead(0, "short buffer");
    expectRead(0, "");  // empty binary
    expectRead(3, "");
    expectRead(0, "");  // empty text

    ASSERT_FALSE(dcB->send(std::vector<uint8_t>(10)));
    // The reset follows a message still to be read: the 10 bytes must come out first, then EOF,
    // and EOF again on each of the two reads.
    b->resetStream(StreamId(1));
    expectRead(10, "");
    expectRead(0, "EOF");
    expectRead(0, "EOF");

    // The 2000-byte message went as two unordered chunks of 1200 and 800 user bytes.
    std::vector<size_t> sizes;
    // The first byte singles out the message filled with 1s; the other binary messages begin with
    // 2, 3 or 0.
    for (const auto& c : relay.dataChunksFrom(Relay::B))
        if (c.ppid == kPpidBinary && c.userData.size() > 0 && c.userData[0] == 1) {
            EXPECT_TRUE(c.unordered());
            sizes.push_back(c.userData.size());
        }
    EXPECT_EQ(sizes, (std::vector<size_t>{1200, 800}));
    // Reset both ways: a's side closed its stream too.
    ASSERT_TRUE(seenA->waitFor(
        [&] { return dcA->send(std::vector<uint8_t>(1)).kind() == Error::Kind::ChannelClosed; }));
    EXPECT_EQ(dcA->send(std::vector<uint8_t>(1)).text(), "Stream closed");
}

TEST_F(Channels, LostChunkLosesOnlyItsMessage) {
    auto [rawA, rawB] = openDc();
    // Matches only the first chunk of message 1. Its second chunk starts with 0 and lacks the
    // beginning flag, so it gets through, yet the half message must never be delivered.
    relay.setDropRule([](Relay::Side from, const std::vector<uint8_t>& packet) {
        for (const auto& c : testing::dataChunks(packet))
            if (from == Relay::B && c.ppid == kPpidBinary && c.beginning() && c.userData[0] == 1) return true;
        return false;
    });
    for (uint8_t i = 0; i < 5; ++i) {
        std::vector<uint8_t> m(2000, 0);
        m[0] = i;
        ASSERT_FALSE(dcB->send(m));
    }
    // Ends the stream, so the read loop below finishes with EOF instead of waiting for the message
    // that was lost.
    b->resetStream(StreamId(1));
    std::multiset<uint8_t> seen;
    std::vector<uint8_t> buf(3000);
    for (;;) {
        auto [n, err] = rawA->read(buf);
        if (err) {
            EXPECT_EQ(err.text(), "EOF");
            break;
        }
        EXPECT_EQ(n, 2000u);
        seen.insert(buf[0]);
    }
    // A multiset, because unordered delivery promises no sequence among the surviving messages.
    EXPECT_EQ(seen, (std::multiset<uint8_t>{0, 2, 3, 4}));
}

TEST_F(Channels, MalformedFirstMessageIsLoggedAndLaterChannelsAreAccepted) {
    auto [rawA, rawB] = openDc();
    ::testing::internal::CaptureStdout();
    const SendOptions reliable;
    // A new stream whose first message is a cut-off open message, then a bad DCEP message on "dc".
    ASSERT_FALSE(a->send(StreamId(7), kPpidDcep, std::vector<uint8_t>{0x03, 0x00, 0x01}, reliable));
    ASSERT_FALSE(a->send(StreamId(1), kPpidDcep, std::vector<uint8_t>{0x09}, reliable));
    createDc(*a, "later");
    ASSERT_TRUE(seenB->waitFor([&] { return seenB->opened.size() == 2; }));
    // Messages on the ignored stream reach nobody; "dc" still works.
    ASSERT_FALSE(a->send(StreamId(7), kPpidBinary, std::vector<uint8_t>{1}, reliable));
    ASSERT_FALSE(dcA->send(std::vector<uint8_t>{'o', 'k'}));
    EXPECT_EQ(readText(*rawB, 10), "ok");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sctp ERROR: "), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to accept data channel: open message too short: 3 bytes\n"), std::string::npos) << out;
    // First and last occurrence coincide, so the failure is logged exactly once, even though
    // another message followed on stream 7.
    EXPECT_EQ(out.find("Failed to accept data channel"), out.rfind("Failed to accept data channel")) << out;
    EXPECT_NE(out.find("Failed to handle DCEP: unknown DCEP message type 0x09\n"), std::string::npos) << out;
    std::lock_guard lock(seenB->mutex);
    // Two arrivals, "dc" and "later": the rejected stream never reached the callback.
    ASSERT_EQ(seenB->arrived.size(), 2u);
    EXPECT_EQ(seenB->arrived[1]->label(), "later");
}

TEST_F(Channels, AssociationEndGivesQueuedMessagesThenItsError) {
    auto [rawA, rawB] = openDc();
    ASSERT_FALSE(dcB->send(std::vector<uint8_t>{'q'}));
    ASSERT_EQ(readText(*rawA, 10), "q");
    ASSERT_FALSE(dcB->send(std::vector<uint8_t>{'r'}));
    ASSERT_FALSE(dcB->send(std::vector<uint8_t>{'s'}));
    ASSERT_EQ(readText(*rawA, 10), "r");  // "s" is now queued, or on its way ahead of the abort
    // Cuts b off from the relay thread before it is destroyed; a stays connected and still
    // receives the abort that b's destructor sends.
    relay.connect(Relay::B, nullptr);
    b.reset();  // aborts: a ends with the abort's reason
    EXPECT_EQ(readText(*rawA, 10), "s");
    EXPECT_EQ(readText(*rawA, 10), "error: association aborted");
    EXPECT_EQ(dcA->send(std::vector<uint8_t>{1}).kind(), Error::Kind::ConnectionClosed);
}

TEST_F(Channels, DtlsCloseEndsReadsWithEof) {
    auto [rawA, rawB] = openDc();
    // Unlike the abort in the previous test, a close ends reads with plain EOF; writes fail with
    // ConnectionClosed in both cases.
    a->ownCall([&] { a->association->close(); });
    EXPECT_EQ(readText(*rawA, 10), "error: EOF");
    EXPECT_EQ(rawA->write(std::vector<uint8_t>{1}).kind(), Error::Kind::ConnectionClosed);
}

TEST_F(Channels, SendAndDetachRefusals) {
    // Never given an association, so its channel stays in the connecting state and refuses both
    // calls.
    DataChannels unattached(true);
    auto [dc, err] = unattached.create("early", {});
    ASSERT_FALSE(err);
    EXPECT_EQ(dc->send(std::vector<uint8_t>{1}).text(), "InvalidStateError: data channel not open");
    EXPECT_EQ(dc->detach().second.text(), "data channel is not open yet");

    auto [rawA, rawB] = openDc();
    // One byte over the limit is refused and the next line sends exactly 65535, which pins the
    // boundary.
    EXPECT_EQ(dcA->send(std::vector<uint8_t>(65536)).text(), "Outbound packet larger than maximum message size 65535");
    EXPECT_FALSE(dcA->send(std::vector<uint8_t>(65535)));

    // An open callback installed on an open channel runs at once.
    auto ranAgain = std::make_shared<std::promise<void>>();
    auto ran = ranAgain->get_future();
    dcA->onOpen([ranAgain] { ranAgain->set_value(); });
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// create refuses these itself, with no association present. Lengths must fit the 16-bit fields of
// the open message, so 65536 fails and 65535 passes; a DCEP channel type expresses either a
// retransmit limit or a lifetime, not both.
TEST(DataChannelsCreate, RefusesWhatCannotBeAnnounced) {
    DataChannels channels(true);
    DataChannelInit both;
    both.maxRetransmits = 1;
    both.maxPacketLifeTime = 1;
    DataChannelInit longProtocol;
    longProtocol.protocol = std::string(65536, 'p');
    EXPECT_EQ(channels.create(std::string(65536, 'l'), {}).second.text(),
              "TypeError: data channel label longer than 65535 bytes");
    EXPECT_EQ(channels.create("x", longProtocol).second.text(),
              "TypeError: data channel protocol longer than 65535 bytes");
    EXPECT_EQ(channels.create("x", both).second.text(), "TypeError: both maxPacketLifeTime and maxRetransmits given");
    EXPECT_FALSE(channels.create(std::string(65535, 'l'), {}).second);
}

// Builds its own peers because those of the fixture are detached. It waits for the open first;
// otherwise detach could be refused merely for being too early.
TEST(DataChannelsDetach, NeedsDetachedMode) {
    Relay relay;
    Peer a(relay, Relay::A, true, false), b(relay, Relay::B, false, false);
    auto [dc, err] = a.channels.create("dc", {});
    auto opened = std::make_shared<std::promise<void>>();
    dc->onOpen([opened] { opened->set_value(); });
    a.start();
    b.start();
    ASSERT_EQ(opened->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(dc->detach().second.text(), "data channel detaching is not enabled: switch on detached mode in the settings");
    relay.connect(Relay::A, nullptr);
    relay.connect(Relay::B, nullptr);
}

}  // namespace
}  // namespace rtc::sctp
