/*
 * Checks parse() against recorded offers and handwritten texts: what is accepted and how it is
 * split, the exact wording of refusals, and both sides of the size and line bounds. Some tests
 * pass the result on, to write() for a round trip or to the ICE candidate parser, so a failure
 * there may come from those functions too.
 */
#include <gtest/gtest.h>

#include <string>

#include "ice/candidate.hpp"
#include "sdp/description.hpp"
#include "testing/fixtures.hpp"

namespace rtc::sdp {
namespace {

std::string fixture(const std::string& name) { return testing::fixture("sdp/" + name); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller goes on with an empty Description, which is why callers assert sizes before
// indexing.
Description parsed(const std::string& name) {
    auto [d, err] = parse(fixture(name));
    EXPECT_FALSE(err) << name << ": " << err.text();
    return d;
}

size_t candidateCount(const MediaSection& m) { return m.attributesWith("candidate").size(); }

std::string repeated(std::string_view line, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += line;
    return text;
}

TEST(SdpParse, BrowserAudioAndDataOffer) {
    Description d = parsed("browser-offer-audio-data.sdp");
    EXPECT_EQ(d.version, "0");
    EXPECT_EQ(d.origin, "- 1641772314160104436 2 IN IP4 127.0.0.1");
    EXPECT_EQ(d.sessionName, "-");
    EXPECT_EQ(d.timings, std::vector<std::string>{"0 0"});
    // Asserted, not expected, since the next line dereferences the pointer.
    ASSERT_NE(d.attribute("group"), nullptr);
    EXPECT_EQ(d.attribute("group")->value, "BUNDLE 0 1");
    ASSERT_NE(d.attribute("extmap-allow-mixed"), nullptr);
    // An attribute without a colon has no value at all, as opposed to an empty one.
    EXPECT_FALSE(d.attribute("extmap-allow-mixed")->value);
    // The leading space belongs to the value: whatever follows the first colon is kept as it
    // stands.
    EXPECT_EQ(d.attribute("msid-semantic")->value, " WMS f16099aa-be38-4cae-96ae-dade14140f0c");

    ASSERT_EQ(d.media.size(), 2u);
    const MediaSection& audio = d.media[0];
    EXPECT_EQ(audio.media, "audio");
    EXPECT_EQ(audio.port, 50641);
    EXPECT_FALSE(audio.portCount);
    EXPECT_EQ(audio.protocol, "UDP/TLS/RTP/SAVPF");
    EXPECT_EQ(audio.formats, (std::vector<std::string>{"111", "63", "9", "0", "8", "13", "110", "126"}));
    EXPECT_EQ(audio.connection, "IN IP4 10.78.0.1");
    EXPECT_EQ(candidateCount(audio), 2u);
    EXPECT_EQ(audio.attributesWith("rtpmap").size(), 8u);
    EXPECT_EQ(audio.attributesWith("extmap").size(), 4u);
    EXPECT_EQ(audio.attributesWith("ssrc").size(), 2u);
    EXPECT_TRUE(audio.has("rtcp-mux"));
    EXPECT_TRUE(audio.has("rtcp-rsize"));
    EXPECT_EQ(audio.attribute("rtcp-xr")->value, "rcvr-rtt=all");
    EXPECT_EQ(audio.attribute("mid")->value, "0");
    // Line order is kept: the first attribute is rtcp, the last the second ssrc line.
    EXPECT_EQ(audio.attributes.front().key, "rtcp");
    // The value holds a colon of its own, in "msid:", which must not split it again.
    EXPECT_EQ(audio.attributes.back().value, "1647519906 msid:f16099aa-be38-4cae-96ae-dade14140f0c "
                                             "a9b7ecab-e54e-4277-9fe0-33aea3b7c365");

    const MediaSection& data = d.media[1];
    EXPECT_EQ(data.media, "application");
    EXPECT_EQ(data.protocol, "UDP/DTLS/SCTP");
    EXPECT_EQ(data.formats, std::vector<std::string>{"webrtc-datachannel"});
    // Here the SCTP port is an attribute and the format is a name. The test below covers the other
    // form, where the port is the format and sctpmap describes it.
    EXPECT_EQ(data.attribute("sctp-port")->value, "5000");
    EXPECT_FALSE(data.has("end-of-candidates"));
    EXPECT_FALSE(data.has("sctpmap"));
}

TEST(SdpParse, AiortcOffersPutCandidatesBeforeCredentials) {
    Description d = parsed("aiortc-offer-audio-data.sdp");
    ASSERT_EQ(d.media.size(), 2u);
    EXPECT_EQ(d.media[0].formats, (std::vector<std::string>{"111", "0", "8"}));
    // The two sections carry different fragments, so this also shows that attributes stay with the
    // section they were read in.
    EXPECT_EQ(d.media[0].attribute("ice-ufrag")->value, "hQop");
    EXPECT_EQ(d.media[1].attribute("ice-ufrag")->value, "1z7z");
    EXPECT_EQ(d.media[1].port, 36380);
    EXPECT_EQ(d.media[1].protocol, "DTLS/SCTP");
    EXPECT_EQ(d.media[1].formats, std::vector<std::string>{"5000"});
    EXPECT_EQ(d.media[1].attribute("sctpmap")->value, "5000 webrtc-datachannel 65535");
    for (const auto& m : d.media) {
        EXPECT_EQ(candidateCount(m), 1u);
        EXPECT_TRUE(m.has("end-of-candidates"));
        EXPECT_FALSE(m.attribute("end-of-candidates")->value);
    }
}

TEST(SdpParse, EveryFixtureCandidateParses) {
    size_t tcp = 0;
    for (auto name : {"aiortc-offer-data.sdp", "aiortc-offer-audio-data.sdp", "browser-offer-data.sdp",
                      "browser-offer-audio-data.sdp"}) {
        // The loop binds to a member of the temporary Description, which keeps all of it alive
        // until the loop ends, so the attribute pointers below stay valid.
        for (const auto& m : parsed(name).media) {
            for (const Attribute* a : m.attributesWith("candidate")) {
                auto [c, err] = ice::parseCandidate(*a->value);
                EXPECT_FALSE(err) << name << ": " << err.text();
                // Formatting must give back the very text that was parsed, so no field or
                // extension may be lost or reordered.
                EXPECT_EQ(ice::formatCandidate(c), *a->value);
                if (c.transport == "tcp") {
                    ++tcp;
                    // An active TCP candidate only opens connections and does not listen, so it
                    // carries the discard port 9 as a placeholder.
                    EXPECT_EQ(c.port, 9);
                    ASSERT_FALSE(c.extensions.empty());
                    EXPECT_EQ(c.extensions.front(), (std::pair<std::string, std::string>{"tcptype", "active"}));
                }
            }
        }
    }
    // The total over the four fixtures, which also proves that the TCP branch above did run. It
    // must be adjusted when a fixture with TCP candidates is added or removed.
    EXPECT_EQ(tcp, 3u);
}

TEST(SdpParse, FixturesRoundTripByteForByte) {
    for (auto name : {"aiortc-offer-data.sdp", "aiortc-offer-audio-data.sdp", "browser-offer-data.sdp",
                      "browser-offer-audio-data.sdp"}) {
        std::string text = fixture(name);
        ASSERT_FALSE(text.empty()) << name;
        auto [d, err] = parse(text);
        ASSERT_FALSE(err) << name << ": " << err.text();
        // Holds only for fixtures with CRLF line ends and with their lines in the order that
        // write() uses; a new fixture must meet both conditions.
        EXPECT_EQ(write(d), text) << name;
    }
}

TEST(SdpParse, LineFeedsAloneAndBlankLinesAreAccepted) {
    std::string crlf = fixture("browser-offer-data.sdp");
    std::string lf;
    for (char c : crlf)
        if (c != '\r') lf += c;
    // Adds two blank lines in front and one behind. Since write() puts CRLF back, equality with
    // the original shows that nothing but the line ends was dropped.
    auto [d, err] = parse("\n\n" + lf + "\n");
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(write(d), crlf);
}

TEST(SdpParse, LooseContentThatPeersSend) {
    auto [d, err] = parse(
        "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=\r\na=x-unknown:a:b\r\n"
        "m=audio 9/2 RTP/AVP 0\r\ni=info\r\nc=IN IP6 ::1\r\nb=AS:64\r\nb=TIAS:64000\r\n"
        "a=candidate:1 1 UDP 1 2a6f1b25-3c0a-4a0e-8b8e-6f1c2d3e4f5a.local 5000 typ host\r\n"
        "a=candidate:2 1 udp 1 fd00::1 5001 typ host\r\n");
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(d.attributes.size(), 2u);
    // "a=" is accepted and gives an empty key without a value.
    EXPECT_EQ(d.attributes[0].key, "");
    EXPECT_FALSE(d.attributes[0].value);
    EXPECT_EQ(d.attributes[1].key, "x-unknown");
    EXPECT_EQ(d.attributes[1].value, "a:b");
    const MediaSection& m = d.media.at(0);
    // From "9/2": the port is 9, and the count after the slash is kept apart from it.
    EXPECT_EQ(m.portCount, 2);
    EXPECT_EQ(m.information, "info");
    EXPECT_EQ(m.connection, "IN IP6 ::1");
    // Unlike i= and c=, b= lines may repeat within a section, and their order is kept.
    EXPECT_EQ(m.bandwidths, (std::vector<std::string>{"AS:64", "TIAS:64000"}));

    auto [local, localErr] = ice::parseCandidate(*m.attributesWith("candidate").at(0)->value);
    ASSERT_FALSE(localErr) << localErr.text();
    // A host name in place of an IP address stays as text.
    EXPECT_EQ(local.address, "2a6f1b25-3c0a-4a0e-8b8e-6f1c2d3e4f5a.local");
    // The line says "UDP", so the candidate parser folds the transport to lower case.
    EXPECT_EQ(local.transport, "udp");
    auto [v6, v6Err] = ice::parseCandidate(*m.attributesWith("candidate").at(1)->value);
    ASSERT_FALSE(v6Err) << v6Err.text();
    EXPECT_EQ(v6.address, "fd00::1");
}

TEST(SdpParse, RefusalsOfTextsThatDoNotBeginWithVersion) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The quoted part runs to the first "=" even across a line break: "hello\r\nv=0" is quoted up
    // to "v=" on its second line. The text of 2 MiB is twice the size bound, yet its refusal
    // quotes only "hello=".
    const Case cases[] = {
        {"", "sdp: invalid syntax ``"},
        {"\r\n\r\n\n", "sdp: invalid syntax ``"},
        {"hello", "sdp: invalid syntax `hello`"},
        {"x=1\r\nv=0\r\n", "sdp: invalid syntax `x=`"},
        {"\r\nabc=def", "sdp: invalid syntax `abc=`"},
        {"hello\r\nv=0", "sdp: invalid syntax `hello\r\nv=`"},
        {" v=0\r\n", "sdp: invalid syntax ` v=`"},
        {"v", "sdp: invalid syntax `v`"},
        {"V=0\r\n", "sdp: invalid syntax `V=`"},
        // The first line decides before either bound is looked at.
        {"hello=" + std::string(2 << 20, 'x'), "sdp: invalid syntax `hello=`"},
        {std::string(kMaxTextSize + 1, 'x'), "sdp: invalid syntax `" + std::string(kMaxTextSize + 1, 'x') + "`"},
        {std::string(kMaxTextSize, '\n') + "\r\n", "sdp: invalid syntax ``"},
        {repeated("a=x\n", kMaxLines + 1), "sdp: invalid syntax `a=`"},
    };
    for (const auto& c : cases) {
        auto [d, err] = parse(c.text);
        ASSERT_TRUE(err) << c.text;
        EXPECT_EQ(err.text(), c.error);
    }
}

TEST(SdpParse, OtherFaultsAreNamed) {
    // A complete session part, so in the cases built on it the appended lines hold the only fault.
    const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    struct Case {
        std::string text;
        std::string error;
    };
    // Sections count from 0, so the stray t= line after two m= lines is reported in section 1. The
    // last three cases each leave out one required line and thus reach the checks in finish().
    const Case cases[] = {
        {head + "m=audio 65536 RTP/AVP 0\r\n",
         "sdp: invalid media line `m=audio 65536 RTP/AVP 0`: bad port"},
        {head + "m=audio -1 RTP/AVP 0\r\n", "sdp: invalid media line `m=audio -1 RTP/AVP 0`: bad port"},
        {head + "m=audio 9x RTP/AVP 0\r\n", "sdp: invalid media line `m=audio 9x RTP/AVP 0`: bad port"},
        {head + "m=audio 9/ RTP/AVP 0\r\n", "sdp: invalid media line `m=audio 9/ RTP/AVP 0`: bad port count"},
        {head + "m=audio 9 RTP/AVP\r\n",
         "sdp: invalid media line `m=audio 9 RTP/AVP`: needs media, port, protocol and at least one format"},
        {head + "m=\r\n", "sdp: invalid media line `m=`: needs media, port, protocol and at least one format"},
        {head + "garbage\r\n", "sdp: invalid syntax `garbage`"},
        {head + "a\r\n", "sdp: invalid syntax `a`"},
        {head + "A=x\r\n", "sdp: invalid syntax `A=x`"},
        {head + "x=1\r\n", "sdp: unknown line `x=1`"},
        {head + "v=0\r\n", "sdp: more than one v= line at session level"},
        {head + "s=again\r\n", "sdp: more than one s= line at session level"},
        {head + "c=IN IP4 0.0.0.0\r\nc=IN IP4 0.0.0.0\r\n", "sdp: more than one c= line at session level"},
        {head + "m=audio 9 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\nc=IN IP4 0.0.0.0\r\n",
         "sdp: more than one c= line in media section 0"},
        {head + "m=audio 9 RTP/AVP 0\r\nm=video 9 RTP/AVP 96\r\nt=0 0\r\n",
         "sdp: line `t=0 0` not allowed in media section 1"},
        {"v=0\r\ns=-\r\nt=0 0\r\n", "sdp: missing o= line"},
        {"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\nt=0 0\r\n", "sdp: missing s= line"},
        {"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\n", "sdp: missing t= line"},
    };
    for (const auto& c : cases) {
        auto [d, err] = parse(c.text);
        ASSERT_TRUE(err) << c.text;
        EXPECT_EQ(err.text(), c.error);
    }
}

TEST(SdpParse, HostileSizesAreRefusedAndTheBoundsThemselvesTaken) {
    const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    // The 4 stands for "a=" and CRLF, which makes head plus attribute exactly 1048576 bytes long.
    const std::string attribute = "a=" + std::string(kMaxTextSize - head.size() - 4, 'x') + "\r\n";
    auto [atSize, atSizeErr] = parse(head + attribute);
    EXPECT_FALSE(atSizeErr) << atSizeErr.text();
    // The extra "a" adds one byte and also turns the line into "aa=...", which is invalid syntax.
    // The size error expected below therefore shows that the size is tested before that line is
    // read.
    const std::string big = head + "a" + attribute;
    auto [d, err] = parse(big);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "sdp: text of 1048577 bytes is longer than 1048576");

    // Four lines of head, then attributes up to the bound; a blank line counts too.
    auto [atLines, atLinesErr] = parse(head + repeated("a=x\n", kMaxLines - 4));
    // 4 lines of head and 9996 attributes make exactly 10000.
    EXPECT_FALSE(atLinesErr) << atLinesErr.text();
    // 4 and 9995 make 9999 lines; the two blank ones are numbers 10000 and 10001, and the second
    // goes over the bound.
    auto [d2, err2] = parse(head + repeated("a=x\n", kMaxLines - 5) + "\n\n");
    ASSERT_TRUE(err2);
    EXPECT_EQ(err2.text(), "sdp: more than 10000 lines");
}

TEST(SdpParse, NeverReadsPastTheSpan) {
    // The view ends inside a larger buffer: nothing after it may leak into the result.
    std::string buffer = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=abcSECRET";
    // Cuts off the six letters of "SECRET", so the view ends right after "a=abc", without a line
    // end.
    auto [d, err] = parse(std::string_view(buffer).substr(0, buffer.size() - 6));
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(d.attributes.at(0).key, "abc");
}

}  // namespace
}  // namespace rtc::sdp
