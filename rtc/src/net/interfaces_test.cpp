/*
 * Checks usableHostAddress() against a table of address texts, including both ends of the
 * link-local range.
 */
#include "net/interfaces.hpp"

#include <gtest/gtest.h>

namespace rtc::net {

TEST(UsableHostAddress, FollowsTheAddressRules) {
    struct Case {
        const char* ip;
        bool usable;
    } cases[] = {
        {"10.0.0.1", true},       {"192.168.1.5", true},   {"127.0.0.1", false},
        {"127.5.5.5", false},     {"2001:db8::1", true},   {"fd00::1", true},
        {"::1", false},           {"::10.0.0.1", false},   {"fec0::1", false},
        {"fe80::1", false},       {"febf::1", false},      {"ff02::1", false},
        {"::ffff:10.0.0.1", true},
    };
    for (const auto& c : cases) {
        auto address = Address::parse(c.ip, 0);
        ASSERT_TRUE(address) << c.ip;
        EXPECT_EQ(usableHostAddress(*address), c.usable) << c.ip;
    }
}

}  // namespace rtc::net
