/*
 * Checks how session descriptions are written and read back, using fixed local parameters and
 * recorded offers. One test compares a written offer byte for byte; the others parse text with
 * sdp::parse, pass it to readRemoteSession and look at the session or the error that comes back.
 */
#include "pc/jsep.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fixtures.hpp"

namespace rtc::pc {
namespace {

std::string fixture(const std::string& name) { return testing::fixture("sdp/" + name); }

// Fixed values, so that the written offer can be compared as one literal string.
LocalTransport local() {
    LocalTransport l;
    l.ufrag = "abcdefghijklmnop";
    l.pwd = "abcdefghijklmnopabcdefghijklmnop";
    l.fingerprint = "AA:BB";
    l.sessionId = 42;
    ice::Candidate c;
    c.foundation = "1";
    c.priority = 2130706431;
    c.address = "10.0.0.1";
    c.port = 4000;
    l.candidates = {c};
    return l;
}

// A parse failure is recorded but does not stop the helper, so the error returned is the one from
// readRemoteSession.
std::pair<RemoteSession, Error> remoteOf(const std::string& text, bool isOffer = true) {
    auto [d, err] = sdp::parse(text);
    EXPECT_FALSE(err) << err.text();
    return readRemoteSession(d, isOffer);
}

// The single candidate of the fixture comes out as two lines, one per component: component 1 keeps
// priority 2130706431 and component 2 gets 2130706430.
TEST(Jsep, OfferHasTheDataSectionInOrder) {
    std::string text = sdp::write(buildOffer(local(), {}, {}));
    EXPECT_EQ(text,
              "v=0\r\n"
              "o=- 42 2 IN IP4 0.0.0.0\r\n"
              "s=-\r\n"
              "t=0 0\r\n"
              "a=fingerprint:sha-256 AA:BB\r\n"
              "a=group:BUNDLE 0\r\n"
              "m=application 9 DTLS/SCTP 5000\r\n"
              "c=IN IP4 0.0.0.0\r\n"
              "a=setup:actpass\r\n"
              "a=mid:0\r\n"
              "a=sendrecv\r\n"
              "a=sctpmap:5000 webrtc-datachannel 1024\r\n"
              "a=ice-ufrag:abcdefghijklmnop\r\n"
              "a=ice-pwd:abcdefghijklmnopabcdefghijklmnop\r\n"
              "a=candidate:1 1 udp 2130706431 10.0.0.1 4000 typ host generation 0\r\n"
              "a=candidate:1 2 udp 2130706430 10.0.0.1 4000 typ host generation 0\r\n"
              "a=end-of-candidates\r\n");
}

TEST(Jsep, ReadsIndependentOffers) {
    auto [browser, err] = remoteOf(fixture("browser-offer-audio-data.sdp"));
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(browser.media.size(), 2u);
    EXPECT_EQ(browser.media[0].media, "audio");
    EXPECT_EQ(browser.media[0].direction, Direction::SendRecv);
    EXPECT_EQ(browser.media[0].ssrcs.size(), 1u);
    EXPECT_TRUE(browser.hasApplication);
    EXPECT_EQ(browser.fingerprints.size(), 1u);
    EXPECT_EQ(browser.fingerprints[0].algorithm, "sha-256");
    for (const auto& c : browser.candidates) EXPECT_EQ(c.transport, "udp");

    auto [legacy, legacyErr] = remoteOf(fixture("aiortc-offer-data.sdp"));
    ASSERT_FALSE(legacyErr) << legacyErr.text();
    EXPECT_TRUE(legacy.hasApplication);
    EXPECT_FALSE(legacy.candidates.empty());

    // The error has to name the attribute whose values differ between sections.
    auto [conflict, conflictErr] = remoteOf(fixture("aiortc-offer-audio-data.sdp"));
    EXPECT_NE(conflictErr.text().find("conflicting ice-ufrag"), std::string::npos) << conflictErr.text();
}

TEST(Jsep, RefusesMissingTransportParameters) {
    std::string base = fixture("browser-offer-data.sdp");
    // Drops the lines that begin with "a=" plus the key. getline strips only the "\n", so a "\r"
    // stays on the line and the line endings survive the round trip.
    auto without = [&](const std::string& key) {
        std::string out;
        std::istringstream in(base);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("a=" + key, 0) != 0) out += line + "\n";
        return out;
    };
    for (const char* key : {"ice-ufrag", "ice-pwd", "fingerprint"}) {
        auto [r, err] = remoteOf(without(key));
        EXPECT_NE(err.text().find(key), std::string::npos) << key << ": " << err.text();
    }
    auto [r, err] = remoteOf(without("mid"));
    EXPECT_NE(err.text().find("has no mid"), std::string::npos) << err.text();
}

TEST(Jsep, AnswerRefusesPlanBNames) {
    std::string text = fixture("browser-offer-audio-data.sdp");
    // The names must occur in the fixture, as replace throws when find returns npos.
    for (auto [from, to] : {std::pair{"a=mid:0", "a=mid:audio"}, std::pair{"a=mid:1", "a=mid:data"}})
        text.replace(text.find(from), std::string(from).size(), to);
    auto [remote, err] = remoteOf(text);
    ASSERT_FALSE(err) << err.text();
    // One empty entry per section keeps the vector aligned with remote.media, as buildAnswer
    // expects. Reading the offer succeeds, so the refusal comes from buildAnswer.
    std::vector<std::optional<MediaState>> media(remote.media.size());
    auto [answer, answerErr] = buildAnswer(local(), remote, media, {});
    EXPECT_TRUE(answerErr);
}

}  // namespace
}  // namespace rtc::pc
