/*
 * Exercises the STUN parser, serializer, integrity check and shape test with three RFC 5769
 * datagrams and with messages built in place. Samples go through parse first, because
 * checkIntegrity needs the message that parse filled in. The negative tests copy kSampleRequest
 * and change bytes at fixed offsets, so its layout must stay as it is. Where a test resizes a
 * datagram that should still be consistent, it also rewrites the length byte at offset 3.
 */
#include "stun/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtc::stun {
namespace {

// Everything but hex digits is dropped before pairing, so spacing is free and rows may join
// without a blank. An odd last digit would be ignored.
std::vector<uint8_t> fromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// RFC 5769 sample messages, all keyed by this password.
constexpr std::string_view kPassword = "VOgYmcXo6WrTqBz/QlBxDz";

// 108 bytes: a 20-byte header whose length 0x58 counts the other 88, then SOFTWARE at 20, PRIORITY
// at 40, ICE-CONTROLLED at 48, USERNAME at 60 with 3 bytes of padding, MESSAGE-INTEGRITY at 76 and
// FINGERPRINT at 100. Tests below patch by offset.
const std::vector<uint8_t> kSampleRequest = fromHex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
    "00 24 00 04 6e 00 01 ff"
    "80 29 00 08 93 2f f9 b1 51 26 3b 36"
    "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
    "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
    "80 28 00 04 e5 7a 3b cf");

// The mapped address is stored XORed with the magic cookie 2112a442: port a147 ^ 2112 = 8055,
// which is 32853, and e112a643 ^ 2112a442 = c0000201, which is 192.0.2.1.
const std::vector<uint8_t> kSampleResponseV4 = fromHex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 08 00 01 a1 47 e1 12 a6 43"
    "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
    "80 28 00 04 c0 7d 4c 96");

// For IPv6 the cookie covers only the first four address bytes, 0113a9fa ^ 2112a442 = 20010db8;
// the other twelve are XORed with the transaction id.
const std::vector<uint8_t> kSampleResponseV6 = fromHex(
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
    "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
    "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
    "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
    "80 28 00 04 c8 fb 0b 4c");

TEST(StunMessage, ParsesRfc5769Request) {
    auto [m, err] = parse(kSampleRequest);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(m.messageClass, Class::Request);
    EXPECT_EQ(m.method, kBinding);
    EXPECT_EQ(m.username, "evtj:h6vY");
    EXPECT_EQ(m.priority, 0x6e0001ffu);
    EXPECT_EQ(m.iceControlled, 0x932ff9b151263b36ull);
    EXPECT_FALSE(m.iceControlling);
    EXPECT_FALSE(m.useCandidate);
    EXPECT_TRUE(m.hasFingerprint);
    EXPECT_TRUE(m.unknownRequired.empty());  // SOFTWARE is comprehension-optional
    EXPECT_TRUE(checkIntegrity(kSampleRequest, m, kPassword));
    EXPECT_FALSE(checkIntegrity(kSampleRequest, m, "wrong password"));
}

TEST(StunMessage, ParsesRfc5769Responses) {
    struct Case {
        const std::vector<uint8_t>& bytes;
        std::string mapped;
    };
    for (const Case& c : {Case{kSampleResponseV4, "192.0.2.1:32853"},
                          Case{kSampleResponseV6, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}}) {
        auto [m, err] = parse(c.bytes);
        ASSERT_FALSE(err) << err.text();
        EXPECT_EQ(m.messageClass, Class::SuccessResponse);
        ASSERT_TRUE(m.xorMappedAddress);
        EXPECT_EQ(m.xorMappedAddress->toString(), c.mapped);
        EXPECT_TRUE(checkIntegrity(c.bytes, m, kPassword));
    }
}

TEST(StunMessage, SerializeReproducesRfc5769ResponseIntegrity) {
    // Rebuilt without SOFTWARE the bytes differ, so check the round trip instead.
    auto [sample, err] = parse(kSampleResponseV6);
    ASSERT_FALSE(err);
    auto bytes = serialize(sample, kPassword, true);
    auto [again, err2] = parse(bytes);
    ASSERT_FALSE(err2) << err2.text();
    EXPECT_EQ(again.transactionId, sample.transactionId);
    EXPECT_EQ(again.xorMappedAddress, sample.xorMappedAddress);
    EXPECT_TRUE(again.hasFingerprint);
    // Integrity is checked with the message parsed from these bytes: the integrityOffset in sample
    // belongs to the longer datagram that still has SOFTWARE.
    EXPECT_TRUE(checkIntegrity(bytes, again, kPassword));
}

TEST(StunMessage, RoundTripsEveryIceAttribute) {
    Message m;
    m.transactionId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    m.username = "remote:local";  // 12 bytes: no padding
    m.priority = 0x6e7f1eff;
    m.useCandidate = true;
    m.iceControlling = 0x0102030405060708ull;
    auto bytes = serialize(m, "pwd", true);
    auto [r, err] = parse(bytes);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(r.username, m.username);
    EXPECT_EQ(r.priority, m.priority);
    EXPECT_TRUE(r.useCandidate);
    EXPECT_EQ(r.iceControlling, m.iceControlling);
    EXPECT_FALSE(r.iceControlled);
    EXPECT_TRUE(checkIntegrity(bytes, r, "pwd"));

    Message e;
    e.messageClass = Class::ErrorResponse;
    e.errorCode = kErrorRoleConflict;
    // 487 travels as class 4 and number 87 in a 4-byte prefix; with the 13-byte reason the value
    // is 17 bytes long, so this case also needs 3 bytes of padding.
    e.errorReason = "Role Conflict";
    auto [er, err2] = parse(serialize(e, std::nullopt, false));
    ASSERT_FALSE(err2) << err2.text();
    EXPECT_EQ(er.messageClass, Class::ErrorResponse);
    EXPECT_EQ(er.errorCode, 487);
    EXPECT_EQ(er.errorReason, "Role Conflict");
    EXPECT_FALSE(er.integrityOffset);
    EXPECT_FALSE(er.hasFingerprint);

    Message i;
    i.messageClass = Class::Indication;
    auto [ir, err3] = parse(serialize(i, std::nullopt, true));
    ASSERT_FALSE(err3);
    EXPECT_EQ(ir.messageClass, Class::Indication);
    EXPECT_EQ(ir.method, kBinding);
}

TEST(StunMessage, TamperedBytesFailIntegrityOrFingerprint) {
    auto bytes = kSampleRequest;
    bytes[30] ^= 0x01;  // inside SOFTWARE: covered by both
    EXPECT_TRUE(parse(bytes).second);  // FINGERPRINT mismatch

    // Without FINGERPRINT the same change is caught by MESSAGE-INTEGRITY alone.
    auto noFingerprint = std::vector<uint8_t>(kSampleRequest.begin(), kSampleRequest.end() - 8);
    // The length must shrink with the data, 0x58 - 8 = 0x50, to match the 100 bytes left. The HMAC
    // still holds because STUN computes it with a length that ends at MESSAGE-INTEGRITY, 80 with
    // or without FINGERPRINT.
    noFingerprint[3] = static_cast<uint8_t>(noFingerprint[3] - 8);
    auto [m, err] = parse(noFingerprint);
    ASSERT_FALSE(err) << err.text();
    EXPECT_FALSE(m.hasFingerprint);
    EXPECT_TRUE(checkIntegrity(noFingerprint, m, kPassword));
    noFingerprint[30] ^= 0x01;
    // With no checksum left parse accepts the changed byte, since it takes no key; only
    // checkIntegrity can tell.
    auto [m2, err2] = parse(noFingerprint);
    ASSERT_FALSE(err2);
    EXPECT_FALSE(checkIntegrity(noFingerprint, m2, kPassword));
}

TEST(StunMessage, SkipsUnknownOptionalAndReportsUnknownRequired) {
    Message m;
    auto base = serialize(m, std::nullopt, false);
    // Appends an attribute whose length field says 3 but which takes 8 bytes: type, length, the
    // value 1 2 3 and one byte of padding. The header length counts the padding too.
    auto withAttribute = [&](uint16_t type) {
        auto bytes = base;
        for (uint8_t b : {uint8_t(type >> 8), uint8_t(type), uint8_t(0), uint8_t(3), uint8_t(1), uint8_t(2),
                          uint8_t(3), uint8_t(0)})
            bytes.push_back(b);
        bytes[3] = static_cast<uint8_t>(bytes.size() - 20);
        return bytes;
    };
    // The top bit of the type decides: 0xC057 has it set and may be ignored, 0x7777 has it clear
    // and is listed in unknownRequired. Parsing succeeds either way.
    auto [optional, err] = parse(withAttribute(0xC057));
    ASSERT_FALSE(err);
    EXPECT_TRUE(optional.unknownRequired.empty());
    auto [required, err2] = parse(withAttribute(0x7777));
    ASSERT_FALSE(err2);
    EXPECT_EQ(required.unknownRequired, std::vector<uint16_t>{0x7777});
}

TEST(StunMessage, RejectsMalformed) {
    auto truncatedBy = [](size_t n) {
        return std::vector<uint8_t>(kSampleRequest.begin(), kSampleRequest.end() - static_cast<long>(n));
    };
    auto patched = [](size_t at, uint8_t value) {
        auto bytes = kSampleRequest;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Byte 3 is the low byte of the header length, so 0x57 makes it 87. Setting 0x40 in byte 0
    // breaks the rule that a STUN message starts with two zero bits. Byte 22 turns the SOFTWARE
    // length into 0x7f10, and byte 43 makes the PRIORITY length 8 instead of 4.
    const Case cases[] = {
        {"empty", {}},
        {"short header", std::vector<uint8_t>(kSampleRequest.begin(), kSampleRequest.begin() + 19)},
        {"length beyond data", truncatedBy(4)},
        {"length not multiple of 4", patched(3, 0x57)},
        {"bad magic cookie", patched(4, 0x22)},
        {"top bits set", patched(0, 0x40)},
        {"attribute overruns message", patched(22, 0x7f)},
        {"PRIORITY of wrong size", patched(43, 0x08)},
        {"USERNAME overruns", patched(67, 0x40)},
        {"MESSAGE-INTEGRITY of wrong size", patched(83, 0x10)},
        {"bad fingerprint", patched(kSampleRequest.size() - 1, 0x00)},
    };
    for (const Case& c : cases) EXPECT_TRUE(parse(c.bytes).second) << c.name;

    auto trailing = kSampleRequest;
    // An empty SOFTWARE attribute. The length grows to 112 - 20 = 92, so the rejection cannot come
    // from a size mismatch.
    trailing.insert(trailing.end(), {0x80, 0x22, 0x00, 0x00});
    trailing[3] = static_cast<uint8_t>(trailing.size() - 20);
    EXPECT_TRUE(parse(trailing).second) << "attribute after FINGERPRINT";
}

TEST(StunMessage, LooksLikeStunOnlyForStunShapedData) {
    EXPECT_TRUE(looksLikeStun(kSampleRequest));
    std::vector<uint8_t> dtls(kSampleRequest);
    // The cookie is still in place, so the first byte alone must rule this out: RFC 7983 gives
    // STUN the values 0 to 3.
    dtls[0] = 22;  // a DTLS handshake record
    EXPECT_FALSE(looksLikeStun(dtls));
    EXPECT_FALSE(looksLikeStun(std::vector<uint8_t>(10, 0)));
}

}  // namespace
}  // namespace rtc::stun
