/*
 * Feeds sequences of made-up RTP packets to a StreamBinder and checks the verdict on each. Every
 * table row gives the stream rules, the packets and one outcome per packet; a fresh binder per row
 * keeps what was bound or dropped from leaking into the next. Rows with repeated packets show that
 * a stream's first verdict lasts.
 */
#include "pc/stream_binding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtc::pc {
namespace {

using Verdict = Binding::Verdict;

// The default of 20 bytes is the 12-byte fixed header and 8 bytes of payload.
struct Packet {
    uint32_t ssrc;
    uint8_t payloadType;
    size_t size = 20;
    bool extensionOverrun = false;
};

std::vector<uint8_t> rtp(const Packet& p) {
    std::vector<uint8_t> b(p.size, 0);
    // 0x80 is RTP version 2 with no flags; 0x90 also sets the extension bit.
    b[0] = p.extensionOverrun ? 0x90 : 0x80;
    b[1] = p.payloadType;
    // The SSRC goes into bytes 8 to 11, highest byte first.
    for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(p.ssrc >> (24 - 8 * i));
    if (p.extensionOverrun) {
        // Extension profile 0xBEDE, then the length in 32-bit words. 64 words are 256 bytes, and
        // with 12 of header and 4 of extension header that makes the 272 in the expected error.
        b[12] = 0xBE, b[13] = 0xDE;
        b[15] = 0x40;  // 64 words, far past the packet's end
    }
    return b;
}

// An omitted reason means that an empty one is expected, as for each later packet of a dropped
// stream.
struct Outcome {
    Verdict verdict;
    std::string dropReason = {};
    uint8_t codecPayloadType = 0;  // of a new track
};

struct Case {
    const char* name;
    IncomingStreams streams;
    std::vector<Packet> packets;
    std::vector<Outcome> outcomes;  // one per packet
};

class StreamBinding : public ::testing::TestWithParam<Case> {};

TEST_P(StreamBinding, BindsOrDropsEachStreamOnce) {
    const Case& c = GetParam();
    // Two Opus entries that differ in payload type, so the test can tell which one was chosen; 96
    // and 0 stay without a codec.
    CodecRegistry codecs;
    codecs.registerCodec(makeOpusCodec(111, 48000));
    codecs.registerCodec(makeOpusCodec(109, 48000));
    StreamBinder binder(c.streams, codecs);
    ASSERT_EQ(c.packets.size(), c.outcomes.size());
    for (size_t i = 0; i < c.packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        Binding b = binder.classify(rtp(c.packets[i]));
        EXPECT_EQ(b.verdict, c.outcomes[i].verdict);
        EXPECT_EQ(b.ssrc.value, c.packets[i].ssrc);
        EXPECT_EQ(b.dropReason, c.outcomes[i].dropReason);
        // A codec comes with a new track and with no other verdict.
        ASSERT_EQ(b.codec.has_value(), b.verdict == Verdict::NewTrack);
        if (b.codec) {
            EXPECT_EQ(b.codec->payloadType, c.outcomes[i].codecPayloadType);
        }
    }
}

// Under these rules 3333 is an undeclared stream.
const IncomingStreams kDeclared{{media::Ssrc(1111), media::Ssrc(2222)}, false};
const IncomingStreams kUndeclared{{}, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamBinding,
    ::testing::Values(
        Case{"FirstPacketMakesTheTrackLaterOnesAreDelivered", kDeclared, {{1111, 111}, {1111, 111}},
             {{Verdict::NewTrack, "", 111}, {Verdict::Deliver}}},
        Case{"TheFirstPacketsPayloadTypeChoosesTheCodec", kDeclared, {{1111, 109}}, {{Verdict::NewTrack, "", 109}}},
        // The track's reader tells of a later packet's payload type; the binding stays.
        Case{"OtherPayloadTypeOnABoundStreamIsDelivered", kDeclared, {{1111, 111}, {1111, 0}},
             {{Verdict::NewTrack, "", 111}, {Verdict::Deliver}}},
        Case{"PayloadTypeWithoutCodecDropsTheStreamOnce", kDeclared, {{1111, 96}, {1111, 111}},
             {{Verdict::Drop, "no codec has payload type 96"}, {Verdict::Drop}}},
        Case{"SecondDeclaredStreamGetsATrackOfItsOwn", kDeclared, {{1111, 111}, {2222, 111}, {1111, 111}},
             {{Verdict::NewTrack, "", 111}, {Verdict::NewTrack, "", 111}, {Verdict::Deliver}}},
        Case{"UndeclaredStreamIsDroppedOnce", kDeclared, {{3333, 111}, {3333, 111}, {1111, 111}},
             {{Verdict::Drop, "no transceiver is bound to it"}, {Verdict::Drop}, {Verdict::NewTrack, "", 111}}},
        Case{"WithoutDeclaredSsrcsEveryStreamBinds", kUndeclared, {{3333, 111}, {4444, 109}},
             {{Verdict::NewTrack, "", 111}, {Verdict::NewTrack, "", 109}}},
        // A replay that got past SRTP makes no second track.
        Case{"ReplayedFirstPacketIsDeliveredNotBoundAgain", kDeclared, {{1111, 111}, {1111, 111}, {1111, 111}},
             {{Verdict::NewTrack, "", 111}, {Verdict::Deliver}, {Verdict::Deliver}}},
        Case{"FirstReadTooLongDropsTheStream", kDeclared, {{1111, 111, 1461}, {1111, 111}},
             {{Verdict::Drop, "short buffer"}, {Verdict::Drop}}},
        Case{"FirstReadWithOverrunningExtensionDropsTheStream", kDeclared,
             {{1111, 111, 20, true}, {2222, 111}},
             {{Verdict::Drop, "size 20 < 272: RTP header size insufficient for extension"}, {Verdict::NewTrack, "", 111}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// 11 bytes is one short of the fixed header, so no SSRC can be read. The rules accept undeclared
// streams and the codec registry is empty; a packet that got past the length check would be
// dropped with a reason, and the empty one shows it did not.
TEST(StreamBinding, PacketShorterThanTheFixedHeaderIsDroppedQuietly) {
    StreamBinder binder(kUndeclared, CodecRegistry{});
    Binding b = binder.classify(std::vector<uint8_t>(11, 0x80));
    EXPECT_EQ(b.verdict, Verdict::Drop);
    EXPECT_EQ(b.dropReason, "");
}

}  // namespace
}  // namespace rtc::pc
