/*
 * Runs a client and a server session against each other for both cipher profiles, covering round
 * trips, replays, tampering, key separation and malformed input. Both ends are created from the
 * same key set with opposite roles, so what one protects the other can unprotect. Packets are
 * changed in place, so the tests copy them wherever the protected or plain form is needed again.
 */
#include "media/srtp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rtc::media {
namespace {

using Bytes = std::vector<uint8_t>;

dtls::SrtpKeys keysFor(dtls::SrtpProfile profile) {
    const size_t salt = profile == dtls::SrtpProfile::AeadAes128Gcm ? 12 : 14;
    dtls::SrtpKeys keys;
    keys.profile = profile;
    // Octet i is seed + 7 * i modulo 256, so seeds 1 to 4 give each role a distinct key and salt.
    auto fill = [](size_t n, uint8_t seed) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
        return b;
    };
    keys.clientKey = fill(16, 1);
    keys.serverKey = fill(16, 2);
    keys.clientSalt = fill(salt, 3);
    keys.serverSalt = fill(salt, 4);
    return keys;
}

// The sequence number goes into octets 2 and 3, high octet first; with the default payload the
// packet is 12 + 40 = 52 octets.
Bytes rtp(uint16_t sequence, size_t payload = 40) {
    Bytes b = {0x80, 0x6f, uint8_t(sequence >> 8), uint8_t(sequence), 0, 0, 0x03, 0xc0, 0x11, 0x22, 0x33, 0x44};
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// The length field 7 counts 32-bit words minus one, which matches the (7 + 1) * 4 = 32 octets
// here.
const Bytes kReceiverReport = {0x81, 201, 0x00, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0,    0,
                               0,    0,   0,    0,    0,    1,    0,    0,    0,    0,    0,    0,    0,    0,   0, 0, 0, 0};

struct Sessions {
    explicit Sessions(dtls::SrtpProfile profile) {
        auto keys = keysFor(profile);
        Error err;
        std::tie(client, err) = SrtpSession::create(keys, true);
        // Constructors can't use the ASSERT macros, so a test that dereferences the sessions can
        // check the pointers itself.
        EXPECT_FALSE(err) << err.text();
        std::tie(server, err) = SrtpSession::create(keys, false);
        EXPECT_FALSE(err) << err.text();
    }
    std::unique_ptr<SrtpSession> client, server;
};

class Srtp : public ::testing::TestWithParam<dtls::SrtpProfile> {
protected:
    // Tag length in octets; the HMAC profile truncates its tag to 80 bits.
    size_t tag() const { return GetParam() == dtls::SrtpProfile::AeadAes128Gcm ? 16 : 10; }
    Sessions s{GetParam()};
};

TEST_P(Srtp, RoundTripsRtpAndRtcpBothWays) {
    ASSERT_TRUE(s.client && s.server);
    for (auto [from, to] : {std::pair{s.client.get(), s.server.get()}, std::pair{s.server.get(), s.client.get()}}) {
        const Bytes plain = rtp(1);
        Bytes packet = plain;
        ASSERT_FALSE(from->protectRtp(packet));
        EXPECT_EQ(packet.size(), plain.size() + tag());
        // Octets 12 to 51 are the payload and must no longer match the plain text.
        EXPECT_NE(Bytes(packet.begin() + 12, packet.begin() + 52), Bytes(plain.begin() + 12, plain.end()));
        ASSERT_FALSE(to->unprotectRtp(packet));
        EXPECT_EQ(packet, plain);

        Bytes report = kReceiverReport;
        ASSERT_FALSE(from->protectRtcp(report));
        // The trailer is the 4-octet index plus the tag: 32 + 4 + 10 = 46 octets, or 52 with GCM.
        EXPECT_EQ(report.size(), kReceiverReport.size() + 4 + tag());
        ASSERT_FALSE(to->unprotectRtcp(report));
        EXPECT_EQ(report, kReceiverReport);
    }
}

TEST_P(Srtp, RefusesReplaysAndTamperedPackets) {
    Bytes packet = rtp(5);
    ASSERT_FALSE(s.client->protectRtp(packet));
    // Copied while still protected, because unprotecting turns the original back into plain text.
    Bytes replay = packet, tampered = packet;
    ASSERT_FALSE(s.server->unprotectRtp(packet));
    EXPECT_EQ(s.server->unprotectRtp(replay).text(), "srtp: unprotect RTP: replayed packet");

    Bytes next = rtp(6);
    ASSERT_FALSE(s.client->protectRtp(next));
    tampered = next;
    // Octet 20 lies in the encrypted payload, so one flipped bit there must fail authentication.
    tampered[20] ^= 1;
    EXPECT_EQ(s.server->unprotectRtp(tampered).text(), "srtp: unprotect RTP: authentication failed");
    EXPECT_EQ(tampered.size(), next.size()) << "a refused packet is left as it came";
    EXPECT_FALSE(s.server->unprotectRtp(next)) << "the tampered copy did not burn the index";

    Bytes report = kReceiverReport;
    ASSERT_FALSE(s.client->protectRtcp(report));
    Bytes reportReplay = report;
    ASSERT_FALSE(s.server->unprotectRtcp(report));
    EXPECT_EQ(s.server->unprotectRtcp(reportReplay).text(), "srtp: unprotect RTCP: replayed packet");
}

TEST_P(Srtp, EachDirectionHasItsOwnKeys) {
    Bytes own = rtp(9);
    ASSERT_FALSE(s.client->protectRtp(own));
    // The client's inbound session holds the server's key, so a packet reflected to its sender
    // can't authenticate.
    EXPECT_EQ(s.client->unprotectRtp(own).text(), "srtp: unprotect RTP: authentication failed");
}

TEST_P(Srtp, ReplayWindowHoldsTheLast64Packets) {
    auto send = [&](uint16_t sequence) {
        Bytes packet = rtp(sequence, 4);
        EXPECT_FALSE(s.client->protectRtp(packet));
        return packet;
    };
    // Both late packets are protected before the sender moves on to 100, where 36 would be behind
    // its own window as well.
    Bytes late37 = send(37), late36 = send(36);
    for (uint16_t sequence = 38; sequence <= 100; ++sequence) {
        Bytes packet = send(sequence);
        ASSERT_FALSE(s.server->unprotectRtp(packet));
    }
    EXPECT_FALSE(s.server->unprotectRtp(late37)) << "63 behind the newest: inside the window";
    // 100 - 36 = 64 is one past the window, and an index that is too old yields the same text as a
    // repeated one.
    EXPECT_EQ(s.server->unprotectRtp(late36).text(), "srtp: unprotect RTP: replayed packet");
}

TEST_P(Srtp, HostileInputFailsWithoutHarm) {
    // The first three are below the minimum lengths and are refused before libsrtp sees them; the
    // last is a bare 12-octet header with no tag, which passes that check and must fail inside the
    // library.
    for (Bytes junk : {Bytes{}, Bytes{0x80}, Bytes(11, 0x80), Bytes(200, 0xab), rtp(1, 0)}) {
        EXPECT_TRUE(s.server->unprotectRtp(junk));
        EXPECT_TRUE(s.server->unprotectRtcp(junk));
    }
    // The low four bits of 0x8f claim 15 CSRCs, so the header would need 12 + 60 = 72 octets while
    // the packet has 22.
    Bytes csrcOverrun = {0x8f, 0x6f, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(s.server->unprotectRtp(csrcOverrun));
    Bytes tiny(3, 0x80);
    EXPECT_TRUE(s.client->protectRtp(tiny));
    // The length check precedes the resize, so no trailer room is left behind.
    EXPECT_EQ(tiny.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Srtp,
                         ::testing::Values(dtls::SrtpProfile::AesCm128HmacSha1_80, dtls::SrtpProfile::AeadAes128Gcm),
                         [](const auto& info) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names.
                             return std::string(info.param == dtls::SrtpProfile::AeadAes128Gcm ? "AeadAes128Gcm"
                                                                                                : "AesCm128HmacSha1_80");
                         });

TEST(SrtpKeys, WrongSizesAreRefused) {
    auto keys = keysFor(dtls::SrtpProfile::AesCm128HmacSha1_80);
    keys.profile = dtls::SrtpProfile::AeadAes128Gcm;  // 14-byte salts do not fit GCM
    // The 14-octet salt fails the size check for GCM, which expects 12, so creation returns a null
    // session with the error.
    auto [session, err] = SrtpSession::create(keys, true);
    EXPECT_FALSE(session);
    EXPECT_TRUE(err);
}

}  // namespace
}  // namespace rtc::media
