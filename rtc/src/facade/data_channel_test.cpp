/*
 * Checks that a data channel can be detached only once it is open, and that repeated calls then
 * return the same raw channel.
 */
#include "facade/data_channel.hpp"

#include <gtest/gtest.h>

namespace rtc::facade {
namespace {

std::shared_ptr<sctp::Channel> channelOf(bool detached, std::shared_ptr<sctp::AssociationLink> link) {
    sctp::dcep::Open open;
    open.label = "dc";
    return sctp::Channel::make(open, detached, std::move(link), std::make_shared<sctp::ReceiveBudget>(1 << 16));
}

TEST(DataChannelFacade, DetachRefusesUntilOpenThenHandsOutOneRawChannel) {
    auto link = std::make_shared<sctp::AssociationLink>();
    auto channel = channelOf(true, link);
    DataChannelImpl dc(channel);
    EXPECT_EQ(dc.label(), "dc");
    auto [early, earlyErr] = dc.detach();
    EXPECT_EQ(earlyErr.text(), "data channel is not open yet");
    EXPECT_EQ(early, nullptr);
    {
        // Opens the channel by hand while holding the link; the hold ends with this block, before
        // detach() is called again.
        auto lock = link->hold();
        channel->markOpen();
    }
    auto [first, err] = dc.detach();
    ASSERT_FALSE(err) << err.text();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(dc.detach().first, first);
}

}  // namespace
}  // namespace rtc::facade
