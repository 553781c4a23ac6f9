/*
 * Checks the open message from options to bytes and back. One test pins the exact bytes, a table
 * runs option combinations through openFor and then sendOptionsFor, and a round trip compares the
 * parsed fields. The last test feeds parse malformed input and expects an error each time.
 */
#include "sctp/dcep.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace rtc::sctp::dcep {
namespace {

TEST(Dcep, OpenOfDcIsTheFourteenBytesOnTheWire) {
    DataChannelInit init;
    init.ordered = false;
    // Zero is a real limit here, not an absent one, so the type must become 0x81 rather than 0x80.
    init.maxRetransmits = 0;
    // In order: message type, channel type, priority 256 as 01 00, four bytes of reliability,
    // label length 2, protocol length 0, then "dc". Integers are big-endian.
    const std::vector<uint8_t> expected{0x03, 0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x64, 0x63};
    EXPECT_EQ(buildOpen(openFor("dc", init)), expected);
}

TEST(Dcep, ChannelTypeFollowsTheOptions) {
    struct Case {
        std::optional<bool> ordered;
        std::optional<uint16_t> maxRetransmits, maxPacketLifeTime;
        uint8_t type;
        uint32_t reliability;
        SendOptions::Policy policy;
    };
    using P = SendOptions::Policy;
    // Unset ordering must behave like true, and the 65535 row carries the largest 16-bit lifetime
    // into the 32-bit reliability field.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 0x00, 0, P::Reliable},
        {false, std::nullopt, std::nullopt, 0x80, 0, P::Reliable},
        {true, 5, std::nullopt, 0x01, 5, P::Retransmits},
        {false, 0, std::nullopt, 0x81, 0, P::Retransmits},
        {std::nullopt, std::nullopt, 300, 0x02, 300, P::LifetimeMs},
        {false, std::nullopt, 65535, 0x82, 65535, P::LifetimeMs},
    };
    for (const auto& c : cases) {
        DataChannelInit init;
        init.ordered = c.ordered;
        init.maxRetransmits = c.maxRetransmits;
        init.maxPacketLifeTime = c.maxPacketLifeTime;
        const Open open = openFor("x", init);
        EXPECT_EQ(open.channelType, c.type);
        EXPECT_EQ(open.reliability, c.reliability);
        const SendOptions options = sendOptionsFor(open);
        EXPECT_EQ(options.unordered, (c.type & 0x80) != 0);
        EXPECT_EQ(options.policy, c.policy);
        EXPECT_EQ(options.value, c.reliability);
    }
}

TEST(Dcep, ParsesWhatItBuilds) {
    Open open;
    open.channelType = kPartialReliableTimedUnordered;
    open.priority = 512;
    // Four different bytes, so a swapped byte order would show.
    open.reliability = 0x01020304;
    open.label = "chat";
    open.protocol = "proto";
    auto [message, err] = parse(buildOpen(open));
    ASSERT_FALSE(err) << err.text();
    const auto* parsed = std::get_if<Open>(&message);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->channelType, open.channelType);
    EXPECT_EQ(parsed->priority, 512);
    EXPECT_EQ(parsed->reliability, 0x01020304u);
    EXPECT_EQ(parsed->label, "chat");
    EXPECT_EQ(parsed->protocol, "proto");

    auto [ack, ackErr] = parse(buildAck());
    EXPECT_FALSE(ackErr);
    EXPECT_TRUE(std::holds_alternative<Ack>(ack));
}

TEST(Dcep, RefusesMalformedMessages) {
    // The first two rows fail in parse itself, the others in parseOpen. For the huge lengths, 12 +
    // 65535 + 65535 is compared with a size of 12.
    const std::vector<std::vector<uint8_t>> bad{
        {},
        {0x07},
        {0x03, 0x81, 0x01, 0x00},                                                        // header cut short
        {0x03, 0x81, 0x01, 0x00, 0, 0, 0, 0, 0x00, 0x03, 0x00, 0x00, 0x64, 0x63},        // label runs past the end
        {0x03, 0x81, 0x01, 0x00, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0x64, 0x63},        // bytes left over
        {0x03, 0x81, 0x01, 0x00, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},                    // huge lengths
        {0x03, 0x05, 0x01, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00},                    // unknown channel type
    };
    for (const auto& bytes : bad) {
        auto [message, err] = parse(bytes);
        EXPECT_TRUE(err) << bytes.size();
    }
}

}  // namespace
}  // namespace rtc::sctp::dcep
