/*
 * Runs two associations against each other through a relay and checks what each side's owner gets
 * to see. A test acts on one side through ownCall(), which holds that side's lock and then drains
 * its output, passing the events to that side's Events. The test thread waits on the Events of the
 * side where the effect must show. SetUp() waits until both sides are established, so each test
 * body starts from a working pair.
 */
#include "sctp/association.hpp"

#include <gtest/gtest.h>

#include <set>
#include <memory>

#include "log/log.hpp"
#include "sctp/test_relay.hpp"

namespace rtc::sctp {
namespace {

using testing::Relay;

// What one side has reported so far. Changes go through update(), which makes them under the mutex
// and then wakes the waiting test.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    bool established = false;
    std::vector<std::pair<Ppid, std::vector<uint8_t>>> messages;
    std::vector<StreamId> resets;
    std::optional<std::string> ended;

    void handle(AssociationEvent event) {
        update([&] {
            switch (event.kind) {
            case AssociationEvent::Kind::Established:
                established = true;
                break;
            case AssociationEvent::Kind::Message:
                messages.emplace_back(event.ppid, std::move(event.data));
                break;
            case AssociationEvent::Kind::StreamReset:
                resets.push_back(event.stream);
                break;
            case AssociationEvent::Kind::Ended:
                ended = event.reason.text();
                break;
            }
        });
    }

    template <typename F>
    void update(F f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        // Notified after the lock is dropped, so that a woken waiter does not block on the mutex
        // at once.
        changed.notify_all();
    }

    template <typename P>
    bool waitFor(P p) {
        return testing::waitFor(mutex, changed, p);
    }
};

// Two connected associations, each with its own lock and Events. Events are handled with the
// side's lock held, so a test must let go of that lock before it waits for something that needs
// another call on the same side.
class AssociationPair : public ::testing::Test {
protected:
    void SetUp() override {
        a = std::make_unique<Association>(relay.poster(Relay::A));
        b = std::make_unique<Association>(relay.poster(Relay::B));
        // Both sides are known to the relay before either starts, so the first packets already
        // have somewhere to go. The callback makes the relay's calls follow the same
        // lock-and-drain rule as the test's own.
        relay.connect(Relay::A, a.get(), [this](const std::function<void()>& call) { ownCall(Relay::A, call); });
        relay.connect(Relay::B, b.get(), [this](const std::function<void()>& call) { ownCall(Relay::B, call); });
        ownCall(Relay::A, [&] { a->start(); });
        ownCall(Relay::B, [&] { b->start(); });
        ASSERT_TRUE(eventsA.waitFor([&] { return eventsA.established; }));
        ASSERT_TRUE(eventsB.waitFor([&] { return eventsB.established; }));
    }

    void TearDown() override {
        // Disconnected before the locks are taken: the relay's calls enter ownCall(), which needs
        // these locks and dereferences `a` and `b`.
        relay.connect(Relay::A, nullptr);
        relay.connect(Relay::B, nullptr);
        std::scoped_lock locked(lockA, lockB);
        a.reset();
        b.reset();
    }

    // Each call as the owner makes it: under the side's lock, its output taken after.
    void ownCall(Relay::Side side, const std::function<void()>& call) {
        std::lock_guard locked(side == Relay::A ? lockA : lockB);
        call();
        Events& events = side == Relay::A ? eventsA : eventsB;
        relay.drain(side, side == Relay::A ? *a : *b, [&](AssociationEvent e) { events.handle(std::move(e)); });
    }
    Error sendA(const std::vector<uint8_t>& message, const SendOptions& options) {
        Error result;
        ownCall(Relay::A, [&] { result = a->send(StreamId(1), kPpidBinary, message, options); });
        return result;
    }

    // Message i carries its number in its first byte.
    static std::vector<uint8_t> numbered(uint8_t i, size_t size) {
        std::vector<uint8_t> m(size, 0);
        // Needs a `size` of at least 1.
        m[0] = i;
        return m;
    }

    // Unordered with a limit of zero retransmissions: a message that loses a chunk is given up,
    // not repeated.
    const SendOptions noRetransmits{true, SendOptions::Policy::Retransmits, 0};
    std::mutex lockA, lockB;
    Relay relay;
    Events eventsA, eventsB;
    std::unique_ptr<Association> a, b;
};

TEST_F(AssociationPair, TwoThousandBytesTravelAsChunksOf1200And800) {
    // An Error is true when it holds a failure, so ASSERT_FALSE checks that the message was
    // accepted.
    ASSERT_FALSE(sendA(std::vector<uint8_t>(2000, 7), noRetransmits));
    ASSERT_TRUE(eventsB.waitFor([&] { return !eventsB.messages.empty(); }));
    EXPECT_EQ(eventsB.messages[0].first, kPpidBinary);
    EXPECT_EQ(eventsB.messages[0].second, std::vector<uint8_t>(2000, 7));

    const auto chunks = relay.dataChunksFrom(Relay::A);
    // The first chunk is filled to 1200 bytes and the second carries the remaining 2000 - 1200 =
    // 800.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].userData.size(), 1200u);
    EXPECT_EQ(chunks[1].userData.size(), 800u);
    for (const auto& chunk : chunks) {
        EXPECT_TRUE(chunk.unordered());
        EXPECT_EQ(chunk.ppid, kPpidBinary);
        EXPECT_EQ(chunk.stream, StreamId(1));
    }
}

TEST_F(AssociationPair, ASendsPacketsWaitForTheOwnerAndRaiseNoEvent) {
    {
        // Takes the lock directly instead of using ownCall(), which would drain the packets before
        // the test could look at them.
        std::lock_guard locked(lockA);
        ASSERT_FALSE(a->send(StreamId(1), kPpidBinary, std::vector<uint8_t>(2000, 7), noRetransmits));
        EXPECT_TRUE(a->takeEvents().empty());
        auto packets = a->takePackets();
        size_t chunks = 0;
        for (const auto& packet : packets) chunks += testing::dataChunks(packet).size();
        EXPECT_EQ(chunks, 2u);
        // Taking the packets empties the queue, so a second take finds nothing.
        EXPECT_TRUE(a->takePackets().empty());
        relay.send(Relay::A, std::move(packets));
    }
    EXPECT_TRUE(eventsB.waitFor([&] { return !eventsB.messages.empty(); }));
}

TEST_F(AssociationPair, LostChunkLosesItsMessageWholeAndLaterOnesArrive) {
    // Drops the packet with the first chunk of message 1. Only a beginning chunk holds the number;
    // the second chunk of a numbered message is all zeros and would read as message 0.
    relay.setDropRule([&](Relay::Side from, const std::vector<uint8_t>& packet) {
        for (const auto& chunk : testing::dataChunks(packet))
            if (from == Relay::A && chunk.beginning() && chunk.userData[0] == 1) return true;
        return false;
    });
    for (uint8_t i = 0; i < 4; ++i) ASSERT_FALSE(sendA(numbered(i, 2000), noRetransmits));
    // Of the messages 0 to 3 only number 1 is lost, which leaves three to wait for.
    ASSERT_TRUE(eventsB.waitFor([&] { return eventsB.messages.size() >= 3; }));
    // Give the abandoned message's forward TSN time to pass; nothing more may come.
    ASSERT_FALSE(sendA(numbered(9, 2000), noRetransmits));
    ASSERT_TRUE(eventsB.waitFor([&] { return eventsB.messages.size() >= 4; }));
    std::lock_guard lock(eventsB.mutex);
    // Unordered messages may arrive in any order, so they are compared as a multiset, which would
    // still show a duplicate.
    std::multiset<uint8_t> seen;
    for (const auto& [ppid, m] : eventsB.messages) {
        EXPECT_EQ(m.size(), 2000u);
        seen.insert(m[0]);
    }
    EXPECT_EQ(seen, (std::multiset<uint8_t>{0, 2, 3, 9}));
}

TEST_F(AssociationPair, PeerResetOfAStreamIsReported) {
    // Nothing was sent on stream 3 before; the reset is reported all the same.
    ownCall(Relay::A, [&] { a->resetStream(StreamId(3)); });
    ASSERT_TRUE(eventsB.waitFor([&] { return !eventsB.resets.empty(); }));
    EXPECT_EQ(eventsB.resets, std::vector{StreamId(3)});
}

TEST_F(AssociationPair, CloseEndsWithEofAndSendsFail) {
    ownCall(Relay::A, [&] { a->close(); });
    ASSERT_TRUE(eventsA.waitFor([&] { return eventsA.ended.has_value(); }));
    EXPECT_EQ(*eventsA.ended, "EOF");
    // The association object still exists after close(), so this send reaches it and gets its
    // error.
    Error err = sendA(std::vector<uint8_t>(10), {});
    EXPECT_EQ(err.kind(), Error::Kind::ConnectionClosed);
    EXPECT_EQ(err.text(), "sending payload data in non-established state: state=Closed");
}

TEST_F(AssociationPair, PeerAbortEndsTheAssociation) {
    // The relay must let go of `a` before the block below destroys it.
    relay.connect(Relay::A, nullptr);
    {
        std::lock_guard locked(lockA);
        a->abort();
        // The packets have to be taken while `a` still exists, since the ABORT among them is what
        // tells B.
        relay.send(Relay::A, a->takePackets());
        a.reset();
    }
    ASSERT_TRUE(eventsB.waitFor([&] { return eventsB.ended.has_value(); }));
    EXPECT_EQ(*eventsB.ended, "association aborted");
    Error err;
    ownCall(Relay::B, [&] { err = b->send(StreamId(1), kPpidBinary, std::vector<uint8_t>(10), {}); });
    EXPECT_EQ(err.kind(), Error::Kind::ConnectionClosed);
}

TEST_F(AssociationPair, FullSendBufferDropsMessagesWithoutFailing) {
    // With every packet dropped nothing is acknowledged, so reliable messages stay in the send
    // buffer.
    relay.setDropRule([](Relay::Side, const std::vector<uint8_t>&) { return true; });  // the peer is gone
    const SendOptions reliable;
    // The variable takes effect only through reloadLevels(), hence the reload after setting it and
    // again after removing it.
    setenv("RTC_LOG_DEBUG", "sctp", 1);
    rtc::log::reloadLevels();
    ::testing::internal::CaptureStdout();
    // 2000 messages of 2000 bytes make 4,000,000 bytes, more than the buffer takes. The sends that
    // find it full must still return no error.
    for (int i = 0; i < 2000; ++i) ASSERT_FALSE(sendA(std::vector<uint8_t>(2000), reliable)) << i;
    const std::string out = ::testing::internal::GetCapturedStdout();
    unsetenv("RTC_LOG_DEBUG");
    rtc::log::reloadLevels();
    EXPECT_NE(out.find("sctp DEBUG: send buffer full, message dropped ("), std::string::npos);
    std::lock_guard locked(lockA);
    EXPECT_TRUE(a->established());
}

}  // namespace
}  // namespace rtc::sctp
