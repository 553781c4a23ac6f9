/*
 * Exercises joining, abandoning and the shared size bound through the return value of add. An
 * empty optional means no message is ready, whether the piece was stored or dropped. Later adds on
 * the same stream show that no old bytes or discard marks remain.
 */
#include "sctp/message_assembler.hpp"

#include <gtest/gtest.h>

namespace rtc::sctp {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(MessageAssembler, JoinsPiecesPerStream) {
    MessageAssembler assembler(100);
    EXPECT_FALSE(assembler.add(1, Bytes{1, 2}, false));
    EXPECT_FALSE(assembler.add(2, Bytes{9}, false));
    EXPECT_EQ(assembler.add(1, Bytes{3}, true), (Bytes{1, 2, 3}));
    EXPECT_EQ(assembler.add(2, Bytes{8}, true), (Bytes{9, 8}));
    // An empty message is still delivered, as an empty vector rather than no value.
    EXPECT_EQ(assembler.add(3, Bytes{}, true), Bytes{});
}

TEST(MessageAssembler, AbandonedStartIsNeverDelivered) {
    MessageAssembler assembler(100);
    EXPECT_FALSE(assembler.add(1, Bytes{1, 2}, false));
    assembler.abandon(1);
    EXPECT_EQ(assembler.add(1, Bytes{7}, true), Bytes{7});
}

TEST(MessageAssembler, AbandonEndsTheDiscardingOfAnOversizedMessage) {
    MessageAssembler assembler(10);
    EXPECT_FALSE(assembler.add(1, Bytes(11), false));  // dropped, the rest is discarded
    assembler.abandon(1);                              // the stream was reset
    EXPECT_EQ(assembler.add(1, Bytes{5}, true), Bytes{5});
}

TEST(MessageAssembler, MessageOverTheBoundIsDroppedWholeAndTheBoundIsShared) {
    MessageAssembler assembler(10);
    EXPECT_FALSE(assembler.add(1, Bytes(6), false));
    EXPECT_FALSE(assembler.add(2, Bytes(6), false));  // 12 held would pass the bound
    EXPECT_FALSE(assembler.add(2, Bytes(1), true));   // rest of the dropped message
    // 6 + 4 reaches the bound of 10 exactly, which is allowed; the pieces dropped on stream 2 no
    // longer count.
    EXPECT_EQ(assembler.add(1, Bytes(4), true), Bytes(10));
    EXPECT_EQ(assembler.add(2, Bytes{5}, true), Bytes{5});  // the stream is usable again
}

}  // namespace
}  // namespace rtc::sctp
