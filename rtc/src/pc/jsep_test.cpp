/*
 * Drives the handling of remote and local descriptions from SDP text to the values a connection is
 * set up with. Offers come from fixture files or are put together by `offer`, and `remoteOf`
 * parses them and reads the session. The large table test then pairs the sections with a
 * transceiver, feeds the pairing's states into both the answer and the stream rules, and takes the
 * roles from the first setup attribute. Pairings and answers are turned into short strings, so
 * that a failed comparison shows the whole shape at once. The smaller tests pin the exact text of
 * an offer, the refusals, and the role choice.
 */
#include "pc/jsep.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "testing/fixtures.hpp"

namespace rtc::pc {
namespace {

std::string fixture(const std::string& name) { return testing::fixture("sdp/" + name); }

// Fixed values, so that the offer can be compared character by character: 42 turns up in the o=
// line, and the one candidate in the a=candidate lines. Component, transport and type are not set
// here; the expected text shows them written as component 1, udp and host.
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

// A parse failure is recorded without stopping, and the read still runs on what the parser
// returned. The error handed back is that of readRemoteSession alone, which lets callers expect a
// refusal there while the SDP itself must be well formed.
std::pair<RemoteSession, Error> remoteOf(const std::string& text, bool isOffer = true) {
    auto [d, err] = sdp::parse(text);
    EXPECT_FALSE(err) << err.text();
    return readRemoteSession(d, isOffer);
}

TEST(Jsep, OfferHasTheDataSectionInOrder) {
    std::string text = sdp::write(buildOffer(local(), {}, {}));
    // The whole text is compared, so a change in the order of lines fails too. The single
    // candidate is written twice: for component 1 with its own priority 2130706431, and for
    // component 2 with one less, 2130706430, at the same address and port.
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
    // Candidates over other transports are left out while reading, so udp is all that may remain.
    for (const auto& c : browser.candidates) EXPECT_EQ(c.transport, "udp");

    auto [legacy, legacyErr] = remoteOf(fixture("aiortc-offer-data.sdp"));
    ASSERT_FALSE(legacyErr) << legacyErr.text();
    EXPECT_TRUE(legacy.hasApplication);
    EXPECT_FALSE(legacy.candidates.empty());

    // Here the sections carry differing credentials. The stack runs one transport for all of them,
    // so the read must fail and name the attribute in conflict.
    auto [conflict, conflictErr] = remoteOf(fixture("aiortc-offer-audio-data.sdp"));
    EXPECT_NE(conflictErr.text().find("conflicting ice-ufrag"), std::string::npos) << conflictErr.text();
}

TEST(Jsep, RefusesMissingTransportParameters) {
    std::string base = fixture("browser-offer-data.sdp");
    // Copies the offer without the lines that start with the given attribute, at session and media
    // level alike. getline cuts at the newline and leaves any carriage return on the line, so
    // adding "\n" back keeps the original line ends.
    auto without = [&](const std::string& key) {
        std::string out;
        std::istringstream in(base);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("a=" + key, 0) != 0) out += line + "\n";
        return out;
    };
    // One attribute is removed at a time, and the error has to name that very attribute.
    for (const char* key : {"ice-ufrag", "ice-pwd", "fingerprint"}) {
        auto [r, err] = remoteOf(without(key));
        EXPECT_NE(err.text().find(key), std::string::npos) << key << ": " << err.text();
    }
    // The offer stays complete but for its mids; an answer puts each section under the offer's
    // mid, so there would be nothing to answer under.
    auto [r, err] = remoteOf(without("mid"));
    EXPECT_NE(err.text().find("has no mid"), std::string::npos) << err.text();
}

TEST(Jsep, AnswerRefusesPlanBNames) {
    std::string text = fixture("browser-offer-audio-data.sdp");
    // Renames the mids of the two sections. Were either missing from the fixture, find would give
    // npos and replace would throw, so the test cannot pass on an unchanged offer.
    for (auto [from, to] : {std::pair{"a=mid:0", "a=mid:audio"}, std::pair{"a=mid:1", "a=mid:data"}})
        text.replace(text.find(from), std::string(from).size(), to);
    // Reading accepts these names; the refusal is buildAnswer's, which is why the error is checked
    // in two places.
    auto [remote, err] = remoteOf(text);
    ASSERT_FALSE(err) << err.text();
    // One empty entry per remote section, since buildAnswer matches the two lists by index.
    std::vector<std::optional<MediaState>> media(remote.media.size());
    auto [answer, answerErr] = buildAnswer(local(), remote, media, {});
    EXPECT_TRUE(answerErr);
}

// A section of a made-up offer: "audio sendrecv 11 12" is an audio section that the peer
// marks sendrecv and declares SSRCs 11 and 12 in; "-" for the direction leaves it out.
std::string offer(const std::vector<std::string>& sections, const std::string& setup = "actpass") {
    // Credentials and fingerprint stand once at session level, so every made-up section shares
    // them and no offer can fail for conflicting values.
    std::string text =
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=fingerprint:sha-256 AA:BB\r\n";
    for (size_t i = 0; i < sections.size(); ++i) {
        std::istringstream in(sections[i]);
        std::string kind, direction;
        in >> kind >> direction;
        // Payload type 111 is the one the table test gives its Opus codec.
        text += kind == "application" ? "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                                      : "m=" + kind + " 9 UDP/TLS/RTP/SAVPF 111\r\n";
        // The mid is the section's index, so the first section is "0", the second "1".
        text += "c=IN IP4 0.0.0.0\r\na=setup:" + setup + "\r\na=mid:" + std::to_string(i) + "\r\n";
        // For a bare "application" the extraction fails and leaves the direction empty, which is
        // treated like "-".
        if (!direction.empty() && direction != "-") text += "a=" + direction + "\r\n";
        for (std::string ssrc; in >> ssrc;) text += "a=ssrc:" + ssrc + " cname:c\r\n";
    }
    return text;
}

// Each section's pairing: "-" when not paired, "takes N DIRECTION", "adds DIRECTION" or "adds refused".
std::vector<std::string> pairingOf(const std::vector<std::optional<SectionAnswer>>& answers) {
    // Indexed by the numeric value of Direction, so the order here must follow that of its
    // enumerators.
    static const char* names[] = {"sendrecv", "sendonly", "recvonly", "inactive"};
    std::vector<std::string> out;
    for (const auto& a : answers) {
        // Only sections without a slot are tested for refusal; a section that takes a slot is
        // shown by its index and direction alone.
        if (!a) out.push_back("-");
        else if (a->transceiver)
            out.push_back("takes " + std::to_string(*a->transceiver) + " " + names[int(a->state.direction)]);
        else out.push_back(std::string("adds ") + (a->state.rejected ? "refused" : names[int(a->state.direction)]));
    }
    return out;
}

// The answer's sections as "MEDIA DIRECTION", "MEDIA refused" or "MEDIA" for data.
std::vector<std::string> answerShape(const sdp::Description& answer) {
    std::vector<std::string> out;
    for (const auto& m : answer.media) {
        std::string shape = m.media;
        // Port 0 is how SDP refuses a section while keeping its place in the order.
        if (m.port == 0) shape += " refused";
        // Data sections carry a direction line too, which says nothing of interest here and is
        // skipped. Each direction found is appended, so "video refused" in the table also means
        // that the refused section has no direction attribute.
        for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
            if (m.media != "application" && m.attribute(d)) shape += std::string(" ") + d;
        out.push_back(shape);
    }
    return out;
}

// One row of the table: an offer, whether the stack has an audio codec, and what each step must
// make of it. `pairing` has an entry per offered section, while `answer` has one per section
// written, so it can be shorter: an audio section without a direction pairs as "-" and is absent
// from the answer.
struct OfferCase {
    const char* name;
    std::string offer;
    bool audioCodecs;
    std::vector<std::string> pairing;
    std::vector<std::string> answer;
    std::vector<uint32_t> declaredSsrcs;
    bool acceptUndeclared;
    dtls::Role dtlsRole;
};

// The offers that the answering program meets, against one audio transceiver of the
// application's, as the server adds it.
TEST(Jsep, AnswersTheOfferShapes) {
    // The last columns show the stream rules. Undeclared SSRCs are accepted only when the offer
    // has a single section and no a=ssrc: "audio only, no ssrc" gives true, but adding a data
    // section gives false. Declared SSRCs count only where the peer may send: 11 is let in for
    // sendonly, but not for recvonly or inactive. With sections 11 sendrecv and 12 sendonly, both
    // are let in, although the second section gets an added receive-only transceiver.
    const std::vector<OfferCase> cases = {
        {"browser data", fixture("browser-offer-data.sdp"), true, {"-"}, {"application"}, {}, true,
         dtls::Role::Client},
        {"aiortc data", fixture("aiortc-offer-data.sdp"), true, {"-"}, {"application"}, {}, true, dtls::Role::Client},
        {"browser audio and data", fixture("browser-offer-audio-data.sdp"), true, {"takes 0 sendrecv", "-"},
         {"audio sendrecv", "application"}, {1647519906}, false, dtls::Role::Client},
        {"audio only", offer({"audio sendrecv 11"}), true, {"takes 0 sendrecv"}, {"audio sendrecv"}, {11}, false,
         dtls::Role::Client},
        {"audio only, no ssrc", offer({"audio sendrecv"}), true, {"takes 0 sendrecv"}, {"audio sendrecv"}, {}, true,
         dtls::Role::Client},
        {"audio and data", offer({"audio sendrecv 11", "application"}), true, {"takes 0 sendrecv", "-"},
         {"audio sendrecv", "application"}, {11}, false, dtls::Role::Client},
        {"audio and data, no ssrc", offer({"audio sendrecv", "application"}), true, {"takes 0 sendrecv", "-"},
         {"audio sendrecv", "application"}, {}, false, dtls::Role::Client},
        {"inactive audio", offer({"audio inactive 11", "application"}), true, {"adds inactive", "-"},
         {"audio inactive", "application"}, {}, false, dtls::Role::Client},
        {"send-only audio", offer({"audio sendonly 11"}), true, {"takes 0 sendrecv"}, {"audio sendrecv"}, {11}, false,
         dtls::Role::Client},
        {"receive-only audio", offer({"audio recvonly 11"}), true, {"takes 0 sendrecv"}, {"audio sendrecv"}, {},
         false, dtls::Role::Client},
        {"second audio section", offer({"audio sendrecv 11", "audio sendonly 12", "application"}), true,
         {"takes 0 sendrecv", "adds recvonly", "-"}, {"audio sendrecv", "audio recvonly", "application"}, {11, 12},
         false, dtls::Role::Client},
        {"inactive audio first", offer({"audio inactive 11", "audio sendrecv 12"}), true,
         {"adds inactive", "takes 0 sendrecv"}, {"audio inactive", "audio sendrecv"}, {12}, false,
         dtls::Role::Client},
        {"video refused", offer({"video sendrecv 21", "audio sendrecv 11", "application"}), true,
         {"adds refused", "takes 0 sendrecv", "-"}, {"video refused", "audio sendrecv", "application"}, {11}, false,
         dtls::Role::Client},
        {"audio without an audio codec", offer({"audio sendrecv 11"}), false, {"takes 0 sendrecv"},
         {"audio sendrecv"}, {11}, false, dtls::Role::Client},
        {"section without a direction", offer({"audio - 11", "application"}), true, {"-", "-"}, {"application"}, {},
         false, dtls::Role::Client},
        {"offerer active", offer({"application"}, "active"), true, {"-"}, {"application"}, {}, true,
         dtls::Role::Server},
        {"offerer passive", offer({"application"}, "PASSIVE"), true, {"-"}, {"application"}, {}, true,
         dtls::Role::Client},
    };
    for (const auto& c : cases) {
        // Names the row in every failure below. The ASSERTs end the whole test, so rows after a
        // failed one are not run.
        SCOPED_TRACE(c.name);
        auto [remote, err] = remoteOf(c.offer);
        ASSERT_FALSE(err) << err.text();
        CodecRecord opus = makeOpusCodec(111, 48000);
        // A single open audio slot, so that a second active audio section has to get an added
        // transceiver, and an inactive first one must leave the slot to the section after it.
        std::vector<TransceiverSlot> slots = {
            {MediaKind::Audio, true, LocalTrack{media::Ssrc(7), "track", "stream"}}};
        auto paired = pairTransceivers(remote.media, slots, c.audioCodecs);
        EXPECT_EQ(pairingOf(paired), c.pairing);

        // Empty entries are kept, as buildAnswer and incomingStreams find the state of
        // remote.media[i] at index i. A data section has no state here and is still answered.
        std::vector<std::optional<MediaState>> media;
        for (const auto& p : paired) media.push_back(p ? std::optional(p->state) : std::nullopt);
        // Without codecs the list is empty, yet the audio section is expected to be answered
        // sendrecv, not refused.
        auto [answer, answerErr] = buildAnswer(local(), remote, media, c.audioCodecs ? std::vector{opus}
                                                                                     : std::vector<CodecRecord>{});
        ASSERT_FALSE(answerErr) << answerErr.text();
        EXPECT_EQ(answerShape(answer), c.answer);

        auto streams = incomingStreams(remote, media);
        // Unwrapped to plain numbers for the comparison, which also checks the order: that of the
        // offer's sections.
        std::vector<uint32_t> declared;
        for (auto ssrc : streams.declaredSsrcs) declared.push_back(ssrc.value);
        EXPECT_EQ(declared, c.declaredSsrcs);
        EXPECT_EQ(streams.acceptUndeclared, c.acceptUndeclared);

        // The first argument says the remote description is an offer, so this side is
        // ICE-controlled in every row and only the DTLS role varies.
        auto roles = transportRoles(true, remote.firstSetup);
        EXPECT_EQ(roles.ice, ice::Role::Controlled);
        EXPECT_EQ(roles.dtls, c.dtlsRole);
    }
}

// aiortc 1.11 writes three fingerprints and aiortc 1.4 gives each section its own
// credentials; the stack takes one value of each (the test peers are made to comply).
TEST(Jsep, RefusesTheOffersOfMoreThanOneValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"aiortc-1.11-offer-data.sdp", "conflicting fingerprint"},
        {"aiortc-offer-audio-data.sdp", "conflicting ice-ufrag"},
    };
    // Only part of the message is matched, so the rest of its wording may change.
    for (const auto& [name, fault] : cases) {
        auto [remote, err] = remoteOf(fixture(name));
        EXPECT_NE(err.text().find(fault), std::string::npos) << name << ": " << err.text();
    }
}

// The first media section's setup decides; an unknown value counts as none.
TEST(Jsep, RolesFollowTheRemoteSetup) {
    struct Case {
        bool remoteIsOffer;
        std::optional<DtlsSetup> setup;
        ice::Role ice;
        dtls::Role dtls;
    };
    // A peer that is active opens the handshake, so this side must be the server; a passive one
    // waits, so this side must be the client. The remaining values fall back to a default that
    // depends on who offered: client when answering, server when offering. The ICE role ignores
    // the setup value.
    const Case cases[] = {
        {true, DtlsSetup::ActPass, ice::Role::Controlled, dtls::Role::Client},
        {true, DtlsSetup::Active, ice::Role::Controlled, dtls::Role::Server},
        {true, DtlsSetup::Passive, ice::Role::Controlled, dtls::Role::Client},
        {true, std::nullopt, ice::Role::Controlled, dtls::Role::Client},
        {false, DtlsSetup::Active, ice::Role::Controlling, dtls::Role::Server},
        {false, DtlsSetup::Passive, ice::Role::Controlling, dtls::Role::Client},
        {false, DtlsSetup::ActPass, ice::Role::Controlling, dtls::Role::Server},
        {false, std::nullopt, ice::Role::Controlling, dtls::Role::Server},
    };
    for (const auto& c : cases) {
        auto roles = transportRoles(c.remoteIsOffer, c.setup);
        // -1 in the message stands for no setup value.
        EXPECT_EQ(roles.ice, c.ice) << c.remoteIsOffer << " " << (c.setup ? int(*c.setup) : -1);
        EXPECT_EQ(roles.dtls, c.dtls) << c.remoteIsOffer << " " << (c.setup ? int(*c.setup) : -1);
    }

    // Looks at the setup value only; an error of the read would not show here.
    auto firstSetupOf = [](const std::string& text) { return remoteOf(text).first.firstSetup; };
    std::string mixed = offer({"application", "audio sendrecv"}, "bogus");
    // rfind picks the second section's line, and 13 is the length of "a=setup:bogus". The first
    // section keeps its unknown value, and the result must be none: the read may not go on to the
    // valid "active" after it.
    mixed.replace(mixed.rfind("a=setup:bogus"), 13, "a=setup:active");
    EXPECT_EQ(firstSetupOf(mixed), std::nullopt);
    // The value is matched without regard to case.
    EXPECT_EQ(firstSetupOf(offer({"application"}, "HoldConn")), DtlsSetup::HoldConn);
    EXPECT_EQ(firstSetupOf(fixture("browser-offer-audio-data.sdp")), DtlsSetup::ActPass);
}

}  // namespace
}  // namespace rtc::pc
