/*
 * Checks the SDP writer with one Description that fills every field. The first test compares the
 * text with a literal, which pins line order, line ends and optional parts; the second parses that
 * text and compares the result with the start. Both depend on everyField(), so a value changed
 * there must be changed in the literal too.
 */
#include <gtest/gtest.h>

#include "sdp/description.hpp"

namespace rtc::sdp {
namespace {

Description everyField() {
    Description d;
    d.origin = "- 42 1 IN IP4 0.0.0.0";
    d.sessionName = "-";
    d.information = "session info";
    d.uri = "http://example.com/s";
    d.emails = {"a@example.com", "b@example.com"};
    d.phones = {"+1 555 0100"};
    d.connection = "IN IP4 0.0.0.0";
    d.bandwidths = {"AS:128"};
    d.timings = {"0 0"};
    d.repeats = {"604800 3600 0 90000"};
    d.timeZones = "2882844526 -1h";
    d.encryptionKey = "prompt";
    // The three forms an attribute can take: with a value, with none, and with an empty one.
    d.attributes = {{"group", "BUNDLE 0"}, {"extmap-allow-mixed", std::nullopt}, {"empty", ""}};
    MediaSection m;
    m.media = "application";
    m.port = 9;
    m.portCount = 2;
    m.protocol = "UDP/DTLS/SCTP";
    m.formats = {"webrtc-datachannel"};
    m.information = "data";
    m.connection = "IN IP4 0.0.0.0";
    m.bandwidths = {"AS:30"};
    m.encryptionKey = "prompt";
    m.attributes = {{"mid", "0"}, {"sctp-port", "5000"}, {"end-of-candidates", std::nullopt}};
    d.media = {m, m};
    // The sections differ only in this, so the expected text shows one m= line with "9/2" and one
    // with "9".
    d.media[1].portCount.reset();
    return d;
}

TEST(SdpWrite, LinesInRfcOrderWithCrlf) {
    // The literal lists both e= lines before p=, and k= directly before the attributes, as the
    // calls in write() do.
    EXPECT_EQ(write(everyField()),
              "v=0\r\n"
              "o=- 42 1 IN IP4 0.0.0.0\r\n"
              "s=-\r\n"
              "i=session info\r\n"
              "u=http://example.com/s\r\n"
              "e=a@example.com\r\n"
              "e=b@example.com\r\n"
              "p=+1 555 0100\r\n"
              "c=IN IP4 0.0.0.0\r\n"
              "b=AS:128\r\n"
              "t=0 0\r\n"
              "r=604800 3600 0 90000\r\n"
              "z=2882844526 -1h\r\n"
              "k=prompt\r\n"
              "a=group:BUNDLE 0\r\n"
              "a=extmap-allow-mixed\r\n"
              "a=empty:\r\n"
              "m=application 9/2 UDP/DTLS/SCTP webrtc-datachannel\r\n"
              "i=data\r\n"
              "c=IN IP4 0.0.0.0\r\n"
              "b=AS:30\r\n"
              "k=prompt\r\n"
              "a=mid:0\r\n"
              "a=sctp-port:5000\r\n"
              "a=end-of-candidates\r\n"
              "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
              "i=data\r\n"
              "c=IN IP4 0.0.0.0\r\n"
              "b=AS:30\r\n"
              "k=prompt\r\n"
              "a=mid:0\r\n"
              "a=sctp-port:5000\r\n"
              "a=end-of-candidates\r\n");
}

TEST(SdpWrite, ParseReadsBackWhatWriteWrote) {
    Description d = everyField();
    auto [back, err] = parse(write(d));
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(back.information, d.information);
    EXPECT_EQ(back.uri, d.uri);
    EXPECT_EQ(back.emails, d.emails);
    EXPECT_EQ(back.phones, d.phones);
    EXPECT_EQ(back.repeats, d.repeats);
    EXPECT_EQ(back.timeZones, d.timeZones);
    EXPECT_EQ(back.encryptionKey, d.encryptionKey);
    ASSERT_EQ(back.attributes.size(), 3u);
    EXPECT_FALSE(back.attributes[1].value);
    // "a=empty:" must come back as an empty string; if it came back unset, the next write would
    // lose the colon.
    EXPECT_EQ(back.attributes[2].value, "");
    ASSERT_EQ(back.media.size(), 2u);
    EXPECT_EQ(back.media[0].portCount, 2);
    EXPECT_FALSE(back.media[1].portCount);
    EXPECT_EQ(back.media[0].encryptionKey, "prompt");
    // Covers the fields not compared one by one above, such as the origin, the timings and the
    // media formats.
    EXPECT_EQ(write(back), write(d));
}

}  // namespace
}  // namespace rtc::sdp
