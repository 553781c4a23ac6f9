#include "testbed/base64.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace testbed::base64 {
namespace {

TEST(Base64Encode, PadsTheLastGroupAndUsesTheStandardAlphabet) {
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("M"), "TQ==");
    EXPECT_EQ(encode("Ma"), "TWE=");
    EXPECT_EQ(encode("Man"), "TWFu");
    EXPECT_EQ(encode(std::string("\xfb\xff\xbf\x00", 4)), "+/+/AA==");
}

TEST(Base64Encode, DecodesBackEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (std::size_t cut = 0; cut < 4; ++cut) {
        const std::string bytes = all.substr(cut);
        const auto [decoded, err] = decode(encode(bytes));
        EXPECT_FALSE(err);
        EXPECT_EQ(decoded, bytes);
    }
}

struct DecodeCase {
    std::string text;
    std::string bytes;  // handed on
    int failureAt;      // -1: no failure
};

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, HandsOnTheBytesAndReportsThePosition) {
    const DecodeCase& c = GetParam();
    const auto [bytes, err] = decode(c.text);
    EXPECT_EQ(bytes, c.bytes);
    if (c.failureAt < 0) {
        EXPECT_FALSE(err) << err.text();
    } else {
        EXPECT_EQ(err.text(), "illegal base64 data at input byte " + std::to_string(c.failureAt));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Base64Decode,
    testing::Values(
        // complete texts, line breaks anywhere
        DecodeCase{"", "", -1}, DecodeCase{"\n", "", -1}, DecodeCase{"\r\n\r\n", "", -1},
        DecodeCase{"TWFu", "Man", -1}, DecodeCase{"TWE=", "Ma", -1}, DecodeCase{"TQ==\r\n", "M", -1},
        DecodeCase{"T\rW\nFu\n", "Man", -1}, DecodeCase{"TQ=\r\n=\n", "M", -1},
        // bits beyond the last byte are ignored
        DecodeCase{"TR==", "M", -1}, DecodeCase{"TWF=", "Ma", -1},
        // a character outside the alphabet
        DecodeCase{"TWFu!AAA", "Man", 4}, DecodeCase{"TWFuTW!A", "Man", 6},
        DecodeCase{"TW\xc3\xa9", "", 2}, DecodeCase{"TWFu TWFu", "Man", 4},
        // "=" as first or second character of a group
        DecodeCase{"=AAA", "", 0}, DecodeCase{"TWFuT=AA", "Man", 5}, DecodeCase{"TWFu\n=", "Man", 5},
        // "=" as third character, the text ending before the second "="
        DecodeCase{"TWFuTQ=", "Man", 7}, DecodeCase{"TWFuTQ=\n", "Man", 8},
        DecodeCase{"TWFuTQ=\r\n\n", "Man", 10},
        // "=" as third character followed by something other than "="
        DecodeCase{"TWFuTQ=A", "Man", 6}, DecodeCase{"TWFuTQ=\r\nA", "Man", 8},
        DecodeCase{"TQ= ", "", 2},
        // anything but a line break after a group ended by "="
        DecodeCase{"TQ==TWFu", "M", 4}, DecodeCase{"TWE=\nx", "Ma", 5}, DecodeCase{"TQ== \n", "M", 4},
        DecodeCase{"TQ===", "M", 4},
        // the text ends inside a group: length minus the group's alphabet characters
        DecodeCase{"T", "", 0}, DecodeCase{"TWFuTW\n", "Man", 5}, DecodeCase{"TWFuTWF", "Man", 4},
        DecodeCase{"TQ\r\n", "", 2}, DecodeCase{"TWFu\nT\nW\n", "Man", 7}),
    // Names from the text itself: letters and digits kept, any other byte as _XX.
    [](const testing::TestParamInfo<DecodeCase>& info) {
        std::string name = std::to_string(info.index) + "_";
        for (unsigned char ch : info.param.text) {
            if (std::isalnum(ch)) {
                name += static_cast<char>(ch);
            } else {
                name += "_";
                name += "0123456789ABCDEF"[ch >> 4];
                name += "0123456789ABCDEF"[ch & 15];
            }
        }
        return name;
    });

}  // namespace
}  // namespace testbed::base64
