#include "media/track.hpp"

#include <gtest/gtest.h>

#include <future>

namespace rtc::media {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

CodecRecord opus() {
    CodecRecord codec;
    codec.name = "opus";
    codec.clockRate = 48000;
    codec.channels = 2;
    codec.payloadType = 111;
    return codec;
}

// Builds a 12-byte header (version 2, payload type 111, no marker) and fills up to size with
// payload bytes. A size below 12 would cut into the header.
Bytes rtpOfSize(size_t size, uint16_t sequence = 1) {
    Bytes b = {0x80, 0x6f, uint8_t(sequence >> 8), uint8_t(sequence), 0, 0, 0x03, 0xc0, 0x11, 0x22, 0x33, 0x44};
    b.resize(size, 0x5a);
    return b;
}

class Track : public ::testing::Test {
protected:
    RemoteTrackQueue track{Ssrc(0x11223344), opus()};
};

TEST_F(Track, KeepsTheCodecGivenAtConstruction) {
    EXPECT_EQ(track.payloadType().value, 111);
    EXPECT_EQ(track.codec().name, "opus");
    EXPECT_EQ(track.ssrc().value, 0x11223344u);
    track.push({0x80, 0x08, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1});  // another payload type changes nothing
    EXPECT_EQ(track.payloadType().value, 111);
}

TEST_F(Track, ReadsPacketsInOrderWithTheirFields) {
    // 0xa0 sets the padding bit, and 0xef is the marker bit plus payload type 111. The last byte,
    // 2, counts itself, so "0, 2" is padding and 7, 8, 9 is the payload.
    Bytes padded = {0xa0, 0xef, 0x01, 0x02, 0, 0, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 7, 8, 9, 0, 2};
    track.push(padded);
    track.push(rtpOfSize(20, 0x0103));
    auto [first, err] = track.readRtp();
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(first.payloadType, 111);
    EXPECT_TRUE(first.marker);
    EXPECT_EQ(first.sequenceNumber, 0x0102);
    EXPECT_EQ(first.timestamp, 0x1000u);
    EXPECT_EQ(first.ssrc, 0x11223344u);
    EXPECT_EQ(first.payload, (Bytes{7, 8, 9}));
    auto [second, err2] = track.readRtp();
    ASSERT_FALSE(err2);
    EXPECT_EQ(second.sequenceNumber, 0x0103);
    EXPECT_EQ(second.payload.size(), 8u);
}

TEST_F(Track, ReadFailuresCarryTheirTexts) {
    // The extension announces 3 words: 12 header bytes + 4 for the extension header + 3 * 4 = 28,
    // but only 20 bytes are there.
    Bytes overrun = {0x90, 0x6f, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0x00, 0x03, 1, 2, 3, 4};
    track.push(rtpOfSize(1460));
    track.push(rtpOfSize(1461));
    track.push(overrun);
    track.push(rtpOfSize(12));
    track.end();
    track.push(rtpOfSize(12));  // after the end: dropped

    auto [full, err] = track.readRtp();
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(full.payload.size(), 1448u);
    EXPECT_EQ(track.readRtp().second.text(), "short buffer");
    EXPECT_EQ(track.readRtp().second.text(), "size 20 < 28: RTP header size insufficient for extension");
    EXPECT_FALSE(track.readRtp().second) << "queued packets are still read after the end";
    EXPECT_EQ(track.readRtp().second.text(), "EOF");
    EXPECT_EQ(track.readRtp().second.text(), "EOF");
}

TEST_F(Track, BlockingReadIsWokenByPushAndByEnd) {
    auto reading = std::async(std::launch::async, [&] { return track.readRtp(); });
    // Nothing has been pushed yet, so the read cannot have finished, whether or not its thread is
    // already waiting.
    EXPECT_EQ(reading.wait_for(0ms), std::future_status::timeout);
    track.push(rtpOfSize(30, 42));
    auto [packet, err] = reading.get();
    EXPECT_FALSE(err);
    EXPECT_EQ(packet.sequenceNumber, 42);

    auto ending = std::async(std::launch::async, [&] { return track.readRtp(); });
    // The result is the same if end() runs before the reader starts to wait.
    track.end();
    EXPECT_EQ(ending.get().second.text(), "EOF");
}

TEST_F(Track, QueueIsBoundedAndDropsTheNewest) {
    // The first 512 packets, sequences 0 to 511, stay queued and the last 88 are dropped, so the
    // reads below see no gap.
    for (uint16_t sequence = 0; sequence < 600; ++sequence) track.push(rtpOfSize(12, sequence));
    track.end();
    uint16_t expected = 0;
    for (;;) {
        auto [packet, err] = track.readRtp();
        if (err) {
            EXPECT_EQ(err.text(), "EOF");
            break;
        }
        EXPECT_EQ(packet.sequenceNumber, expected++);
    }
    EXPECT_EQ(expected, 512);
}

}  // namespace
}  // namespace rtc::media
