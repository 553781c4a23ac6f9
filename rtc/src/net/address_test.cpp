#include "net/address.hpp"

#include <gtest/gtest.h>

#include <array>

namespace rtc::net {
namespace {

// The bytes are the address in network order, the family from their count.
TEST(Address, FromBytesIsTheAddressThatTheTextNames) {
    const std::array<uint8_t, 4> v4 = {10, 99, 1, 2};
    const std::array<uint8_t, 16> v6 = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    EXPECT_EQ(Address(v4, 5000), Address::parse("10.99.1.2", 5000));
    EXPECT_EQ(Address(v6, 5000), Address::parse("fd00::1234", 5000));
    EXPECT_EQ(Address(v6, 443).toString(), "[fd00::1234]:443");
    EXPECT_FALSE(Address(v4, 0).isV6());
}

}  // namespace
}  // namespace rtc::net
