/*
 * Pins the candidate priority to worked values, one for each candidate type.
 */
#include <gtest/gtest.h>

#include "ice/candidate.hpp"

namespace rtc::ice {
namespace {

TEST(CandidatePriority, FollowsRfc8445Formula) {
    EXPECT_EQ(candidatePriority(CandidateType::Host, 65535, 1), 2130706431u);  // as browsers announce it
    EXPECT_EQ(candidatePriority(CandidateType::PeerReflexive, 65535, 1), 1862270975u);
    EXPECT_EQ(candidatePriority(CandidateType::ServerReflexive, 65535, 2), 1694498814u);
    // With both preferences zero, just 256 - 1 = 255 remains.
    EXPECT_EQ(candidatePriority(CandidateType::Relay, 0, 1), 255u);
}

}  // namespace
}  // namespace rtc::ice
