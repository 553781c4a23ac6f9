/*
 * Checks how streams share a budget, how reading ends, and what a short buffer does. The streams
 * get a writer that always succeeds, since only the receiving side is tested.
 */
#include "sctp/raw_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace rtc::sctp {
namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<RawStream> stream(std::shared_ptr<ReceiveBudget> budget) {
    return std::make_shared<RawStream>(std::move(budget), [](std::span<const uint8_t>) { return Error(); });
}

TEST(RawStream, BudgetIsSharedByAllStreamsAndFreedByReading) {
    auto budget = std::make_shared<ReceiveBudget>(1 << 20);
    auto one = stream(budget), two = stream(budget);
    size_t accepted = 0;
    while (one->push(Bytes(2000)) && two->push(Bytes(2000))) accepted += 2;
    // Where a vector object takes 24 bytes, a message costs 2024 and 518 of them fit in 1048576,
    // leaving 144 bytes, enough for six empty messages below.
    EXPECT_GT(accepted, 400u);
    EXPECT_LT(accepted * 2000, size_t(1) << 20);
    EXPECT_FALSE(one->push(Bytes(2000)));
    size_t empties = 0;  // empty messages cost their bookkeeping, so they cannot pile up either
    while (two->push(Bytes{})) ASSERT_LT(++empties, 100u);

    Bytes buf(3000);
    // Reading from one stream frees the room that the other then uses.
    EXPECT_EQ(one->read(buf).first, 2000u);
    EXPECT_TRUE(two->push(Bytes(2000)));
    two.reset();  // a dropped stream gives its bytes back
    EXPECT_TRUE(one->push(Bytes(2000)));
}

TEST(RawStream, ReadWaitsForAWholeMessageAndEndsWithTheFirstReason) {
    auto raw = stream(std::make_shared<ReceiveBudget>(1 << 20));
    // Captures the shared pointer by value, so the thread keeps the stream alive.
    std::thread producer([raw] {
        raw->push(Bytes{1, 2, 3});
        raw->finish(Error("EOF"));
        raw->finish(Error("association aborted"));
        raw->push(Bytes{4});  // nothing arrives after the end
    });
    Bytes buf(3);
    auto [n, err] = raw->read(buf);
    EXPECT_FALSE(err);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), (Bytes{1, 2, 3}));
    // After the join, the second finish and the late push have both run, so the reads below show
    // that neither had an effect.
    producer.join();
    EXPECT_EQ(raw->read(buf).second.text(), "EOF");
    // The end is not consumed by reading it.
    EXPECT_EQ(raw->read(buf).second.text(), "EOF");
}

TEST(RawStream, TooLargeMessageIsDroppedAndTheNextOneReads) {
    auto raw = stream(std::make_shared<ReceiveBudget>(1 << 20));
    raw->push(Bytes(3001));
    // Exactly the buffer's size, so it still fits.
    raw->push(Bytes(3000));
    Bytes buf(3000);
    auto [n, err] = raw->read(buf);
    EXPECT_EQ(err.text(), "short buffer");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(raw->read(buf).first, 3000u);
}

}  // namespace
}  // namespace rtc::sctp
