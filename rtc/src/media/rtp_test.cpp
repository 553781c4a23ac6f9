/*
 * Tests the RTP header parser and the RTP/RTCP distinction against hand-built packets. header()
 * and withExtension() produce packets whose declared and actual lengths can differ, and the tables
 * pair each packet with the sizes or the exact error text expected.
 */
#include "media/rtp.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rtc::media {
namespace {

using Bytes = std::vector<uint8_t>;

// An Opus packet as browsers send it: one-byte header extension (RFC 8285) with the audio
// level, then a short payload.
const Bytes kOpusWithAudioLevel = {0x90, 0xef, 0x1f, 0x40, 0x00, 0x01, 0xe2, 0x40, 0x3c, 0x5a, 0x11, 0x02,
                                   0xbe, 0xde, 0x00, 0x01, 0x10, 0xaa, 0x00, 0x00, 0xfc, 0xff, 0xfe};

// Builds the fixed 12 octets with a chosen first octet, which sets version, flags and CSRC count.
// The extra zero octets stand for CSRCs, payload or padding, depending on that octet.
Bytes header(uint8_t first, size_t extra) {
    Bytes b = {first, 0x6f, 0x00, 0x07, 0x00, 0x00, 0x03, 0xc0, 0xde, 0xad, 0xbe, 0xef};
    b.resize(b.size() + extra, 0);
    return b;
}

// words is the length the extension declares and bodyBytes what really follows. More bytes than 4
// * words leave a payload; fewer make an overrun.
Bytes withExtension(uint16_t words, size_t bodyBytes) {
    Bytes b = header(0x90, 0);
    b.insert(b.end(), {0xbe, 0xde, uint8_t(words >> 8), uint8_t(words)});
    b.resize(b.size() + bodyBytes, 0);
    return b;
}

TEST(RtpHeader, ParsesFieldsOfACapturedPacket) {
    // The second octet, 0xef, is the marker bit plus payload type 111. The header takes 12 + 4 + 4
    // = 20 octets, leaving three of payload.
    auto [h, err] = parseRtpHeader(kOpusWithAudioLevel);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(h.version, 2);
    EXPECT_TRUE(h.marker);
    EXPECT_TRUE(h.extension);
    EXPECT_FALSE(h.padding);
    EXPECT_EQ(h.payloadType.value, 111);
    EXPECT_EQ(h.sequenceNumber, 0x1f40);
    EXPECT_EQ(h.timestamp, 0x0001e240u);
    EXPECT_EQ(h.ssrc.value, 0x3c5a1102u);
    EXPECT_EQ(h.headerSize, 20u);
    EXPECT_EQ(h.paddingSize, 0u);
}

TEST(RtpHeader, SizesAndFailures) {
    // 0xa0 is version 2 with the padding bit. Of the four octets after the header, the last gives
    // the count: 3 fits, while 5 below is one too many.
    Bytes padded = header(0xa0, 4);
    padded.back() = 3;
    Bytes overPadded = header(0xa0, 4);
    overPadded.back() = 5;
    // The last octet stays 0, a count that fails because it must include itself.
    Bytes zeroPadding = header(0xa0, 4);
    struct Case {
        const char* name;
        Bytes packet;
        size_t headerSize;
        size_t paddingSize;
        // Null where parsing should succeed; otherwise the sizes of the case are not compared.
        const char* error;
    };
    // The overruns follow the parser's sum: two declared words need 12 + 4 + 8 = 24 octets, but
    // with four body octets only 20 exist. With one CSRC and three words the need is 12 + 4 + 4 +
    // 12 = 32, against 21 present.
    const Case cases[] = {
        {"minimal", header(0x80, 0), 12, 0, nullptr},
        {"two CSRCs", header(0x82, 8 + 3), 20, 0, nullptr},
        {"empty extension", withExtension(0, 0), 16, 0, nullptr},
        {"extension of two words", withExtension(2, 8 + 5), 24, 0, nullptr},
        {"CSRCs and extension", [] { Bytes b = header(0x91, 4); b.insert(b.end(), {0x10, 0x00, 0, 1, 1, 2, 3, 4}); return b; }(), 24, 0, nullptr},
        {"padding", padded, 12, 3, nullptr},
        {"padding is the whole payload", [] { Bytes b = header(0xa0, 1); b.back() = 1; return b; }(), 12, 1, nullptr},
        {"extension overrun", withExtension(2, 4), 0, 0, "size 20 < 24: RTP header size insufficient for extension"},
        {"extension overrun by one", withExtension(1, 3), 0, 0, "size 19 < 20: RTP header size insufficient for extension"},
        {"extension header cut", [] { Bytes b = withExtension(1, 0); b.resize(14); return b; }(), 0, 0, "size 14 < 16: RTP header size insufficient for extension"},
        {"extension after CSRCs overrun", [] { Bytes b = header(0x91, 4); b.insert(b.end(), {0x10, 0x00, 0, 3, 1}); return b; }(), 0, 0, "size 21 < 32: RTP header size insufficient for extension"},
        {"empty", {}, 0, 0, "size 0 < 12: RTP header size insufficient"},
        {"truncated", Bytes(kOpusWithAudioLevel.begin(), kOpusWithAudioLevel.begin() + 11), 0, 0, "size 11 < 12: RTP header size insufficient"},
        {"CSRCs cut", header(0x83, 4), 0, 0, "size 16 < 24: RTP header size insufficient"},
        {"version 1", header(0x40, 0), 0, 0, "RTP version 1 is not 2"},
        {"padding beyond the payload", overPadded, 0, 0, "RTP padding of 5 exceeds the 4 octets after the header"},
        {"padding count zero", zeroPadding, 0, 0, "RTP padding of 0 exceeds the 4 octets after the header"},
        {"padding without payload", header(0xa0, 0), 0, 0, "RTP padding of 0 exceeds the 0 octets after the header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [h, err] = parseRtpHeader(c.packet);
        if (c.error) {
            // Compares the whole text, so the order of the actual and needed sizes is checked too.
            EXPECT_EQ(err.text(), c.error);
            continue;
        }
        ASSERT_FALSE(err) << err.text();
        EXPECT_EQ(h.headerSize, c.headerSize);
        EXPECT_EQ(h.paddingSize, c.paddingSize);
    }
}

TEST(RtpDemultiplex, FirstTwoBytesDecide) {
    struct Case {
        Bytes packet;
        bool rtpOrRtcp;
        bool rtcp;
    };
    // The values sit on both sides of each limit: 0x7f and 0xc0 lie just outside the range of the
    // first octet, 0xbf is its last value, and 191 and 224 enclose the RTCP range of the second.
    // Packets of one and zero octets must be refused without reading past their end.
    const Case cases[] = {
        {{0x80, 0x6f}, true, false},  {{0x80, 0xef}, true, false},  {{0x80, 200}, true, true},
        {{0x81, 201}, true, true},    {{0xbf, 192}, true, true},    {{0x80, 223}, true, true},
        {{0x80, 224}, true, false},   {{0x80, 191}, true, false},   {{0xc0, 200}, false, false},
        {{0x7f, 200}, false, false},  {{22, 0xfe}, false, false},   {{0x00, 0x01}, false, false},
        {{0x80}, false, false},       {{}, false, false},
    };
    for (const auto& c : cases) {
        // These cases have no names, so the packet's octets are printed to identify a failing one.
        EXPECT_EQ(looksLikeRtpOrRtcp(c.packet), c.rtpOrRtcp) << ::testing::PrintToString(c.packet);
        EXPECT_EQ(isRtcp(c.packet), c.rtcp) << ::testing::PrintToString(c.packet);
    }
}

}  // namespace
}  // namespace rtc::media
