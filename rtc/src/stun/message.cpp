/*
 * Converts STUN messages between bytes and Message, for the attributes that ICE uses. parse()
 * checks the structure and the fingerprint but only notes where MESSAGE-INTEGRITY stands;
 * checkIntegrity() then recomputes the HMAC with the caller's key over the same bytes. serialize()
 * writes the plain attributes first, then integrity, then the fingerprint. Both are computed over
 * a header whose length already counts them, so the length is patched before each.
 */
#include "stun/message.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "net/byte_order.hpp"
#include "stun/integrity.hpp"

namespace rtc::stun {
namespace {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kHeaderSize = 20;
constexpr size_t kMaxUsername = 513;
constexpr size_t kMaxErrorReason = 763;  // RFC 8489: fewer than 128 characters of UTF-8

enum AttributeType : uint16_t {
    kMappedAddress = 0x0001,
    kUsername = 0x0006,
    kMessageIntegrity = 0x0008,
    kErrorCode = 0x0009,
    kXorMappedAddress = 0x0020,
    kPriority = 0x0024,
    kUseCandidate = 0x0025,
    kFingerprint = 0x8028,
    kIceControlled = 0x8029,
    kIceControlling = 0x802A,
};

// The first four bytes are the upper half, as put64() writes them.
uint64_t read64(const uint8_t* p) { return uint64_t{net::readU32(p)} << 32 | net::readU32(p + 4); }

void put64(std::vector<uint8_t>& out, uint64_t v) {
    net::putU32(out, static_cast<uint32_t>(v >> 32));
    net::putU32(out, static_cast<uint32_t>(v));
}
// The length field is bytes 2 and 3, high byte first. It leaves out the 20-byte header, so callers
// subtract that.
void setLength(std::vector<uint8_t>& out, size_t bodyLength) {
    out[2] = static_cast<uint8_t>(bodyLength >> 8);
    out[3] = static_cast<uint8_t>(bodyLength);
}

// The method's 12 bits interleaved with the class's two (RFC 8489 section 5).
uint16_t messageType(Class c, uint16_t method) {
    // Method bits 0-3 stay, 4-6 move up by one and 7-11 by two, which frees bits 4 and 8 for the
    // class. Method 1 with class value 2 gives 0x0101.
    const auto cls = static_cast<uint16_t>(c);
    return static_cast<uint16_t>((method & 0x000F) | (method & 0x0070) << 1 | (method & 0x0F80) << 2 |
                                 (cls & 1) << 4 | (cls & 2) << 7);
}

// The mask that XOR-MAPPED-ADDRESS applies: the cookie, then the transaction id.
std::array<uint8_t, 16> xorMask(const TransactionId& id) {
    // An IPv4 address uses only the four cookie bytes; an IPv6 address needs the transaction id as
    // well.
    std::array<uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
    std::memcpy(mask.data() + 4, id.data(), id.size());
    return mask;
}

std::optional<net::Address> parseXorAddress(const uint8_t* value, size_t length, const TransactionId& id) {
    if (length < 4) return std::nullopt;
    const uint8_t family = value[1];
    // The port is masked with the upper half of the cookie, 0x2112: port 5000 (0x1388) travels as
    // 0x329A.
    const auto port = static_cast<uint16_t>(net::readU16(value + 2) ^ (kMagicCookie >> 16));
    const auto mask = xorMask(id);
    auto unmasked = [&]<size_t N>(std::array<uint8_t, N> ip) {
        for (size_t i = 0; i < N; ++i) ip[i] = value[4 + i] ^ mask[i];
        return net::Address(ip, port);
    };
    // The length must match the family exactly, 4 + 4 or 4 + 16 bytes, which also keeps the
    // lambda's reads inside the value. The empty array passed in only sets the size.
    if (family == 0x01 && length == 8) return unmasked(std::array<uint8_t, 4>{});
    if (family == 0x02 && length == 20) return unmasked(std::array<uint8_t, 16>{});
    return std::nullopt;
}

// The length field holds the size without padding, so a value of 5 bytes says 5 but takes 4 + 5 +
// 3 = 12 bytes. Padding by the size of `out` works because the header is itself a multiple of
// four.
void putAttribute(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> value) {
    net::putU16(out, type);
    net::putU16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    while (out.size() % 4 != 0) out.push_back(0);
}

Error fail(std::string_view what) { return Error("STUN: " + std::string(what)); }

}  // namespace

// The size test must come first, as it covers the reads after it. A first byte below 4 means that
// the top two bits are zero, as in every STUN message.
bool looksLikeStun(std::span<const uint8_t> data) {
    return data.size() >= kHeaderSize && data[0] < 4 && net::readU32(data.data() + 4) == kMagicCookie;
}

// On failure the Message holds whatever was read before the fault, so look at the Error first.
std::pair<Message, Error> parse(std::span<const uint8_t> data) {
    Message m;
    if (!looksLikeStun(data)) return {m, fail("not a STUN message")};
    const uint16_t type = net::readU16(data.data());
    const size_t length = net::readU16(data.data() + 2);
    // The length must account for the data exactly; trailing bytes are refused just like missing
    // ones.
    if (length % 4 != 0 || kHeaderSize + length != data.size()) return {m, fail("bad message length")};
    // Undoes messageType(): 0x0101 gives back class value 2 and method 1.
    m.messageClass = static_cast<Class>((type >> 4 & 1) | (type >> 7 & 2));
    m.method = static_cast<uint16_t>((type & 0x000F) | (type >> 1 & 0x0070) | (type >> 2 & 0x0F80));
    std::memcpy(m.transactionId.data(), data.data() + 8, m.transactionId.size());

    size_t offset = kHeaderSize;
    while (offset < data.size()) {
        if (m.hasFingerprint) return {m, fail("attribute after FINGERPRINT")};
        // `offset` never passes the end of the data, so the unsigned subtractions here and below
        // cannot wrap.
        if (data.size() - offset < 4) return {m, fail("truncated attribute header")};
        const uint16_t attrType = net::readU16(data.data() + offset);
        const size_t attrLength = net::readU16(data.data() + offset + 2);
        // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
        const size_t padded = (attrLength + 3) & ~size_t{3};
        if (data.size() - offset - 4 < padded) return {m, fail("truncated attribute")};
        const uint8_t* value = data.data() + offset + 4;

        // Tested before the integrity branch because FINGERPRINT may follow MESSAGE-INTEGRITY and
        // must still be checked there. Its CRC covers the bytes before it, header included.
        if (attrType == kFingerprint) {
            if (attrLength != 4) return {m, fail("bad FINGERPRINT")};
            if (net::readU32(value) != fingerprint(data.first(offset))) return {m, fail("FINGERPRINT mismatch")};
            m.hasFingerprint = true;
        } else if (m.integrityOffset) {
            // Attributes after MESSAGE-INTEGRITY are not covered by it and are ignored.
        } else if (attrType == kMessageIntegrity) {
            if (attrLength != 20) return {m, fail("bad MESSAGE-INTEGRITY")};
            m.integrityOffset = offset;
        } else if (attrType == kUsername) {
            if (attrLength > kMaxUsername) return {m, fail("USERNAME too long")};
            // The first of several equal attributes counts, here and below, but the length of a
            // later one is still checked.
            if (!m.username) m.username.emplace(reinterpret_cast<const char*>(value), attrLength);
        } else if (attrType == kPriority) {
            if (attrLength != 4) return {m, fail("bad PRIORITY")};
            if (!m.priority) m.priority = net::readU32(value);
        } else if (attrType == kUseCandidate) {
            if (attrLength != 0) return {m, fail("bad USE-CANDIDATE")};
            m.useCandidate = true;
        } else if (attrType == kIceControlling || attrType == kIceControlled) {
            if (attrLength != 8) return {m, fail("bad ICE-CONTROLLING/ICE-CONTROLLED")};
            auto& field = attrType == kIceControlling ? m.iceControlling : m.iceControlled;
            if (!field) field = read64(value);
        } else if (attrType == kXorMappedAddress) {
            auto address = parseXorAddress(value, attrLength, m.transactionId);
            if (!address) return {m, fail("bad XOR-MAPPED-ADDRESS")};
            if (!m.xorMappedAddress) m.xorMappedAddress = address;
        } else if (attrType == kErrorCode) {
            if (attrLength < 4 || attrLength - 4 > kMaxErrorReason) return {m, fail("bad ERROR-CODE")};
            if (!m.errorCode) {
                // The hundreds sit in the low three bits of the third byte: 4 and 87 give 487.
                m.errorCode = static_cast<uint16_t>((value[2] & 0x07) * 100 + value[3]);
                m.errorReason.assign(reinterpret_cast<const char*>(value + 4), attrLength - 4);
            }
        } else if (attrType == kMappedAddress) {
            // Understood, but ICE reads only XOR-MAPPED-ADDRESS.
        } else if (attrType < 0x8000) {
            // Types below 0x8000 must be understood by the receiver, so they are collected for the
            // caller; unknown ones from 0x8000 up are skipped.
            m.unknownRequired.push_back(attrType);
        }
        offset += 4 + padded;
    }
    return {m, Error()};
}

// `data` must be the bytes that `message` was parsed from, since the stored offset points into
// them. A message without MESSAGE-INTEGRITY yields false.
bool checkIntegrity(std::span<const uint8_t> data, const Message& message, std::string_view key) {
    if (!message.integrityOffset) return false;
    const size_t offset = *message.integrityOffset;
    if (offset + 24 > data.size()) return false;
    // Works on a copy because the length has to change. With integrity at offset 60 and a
    // FINGERPRINT behind it, the header says 72, but the HMAC was made over 64: 40 bytes of
    // attributes plus 4 + 20 for integrity.
    std::vector<uint8_t> covered(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    // The length that the sender saw: the message ending with MESSAGE-INTEGRITY.
    setLength(covered, offset - kHeaderSize + 24);
    const Hmac expected = hmacSha1(key, covered);
    // Compares in constant time, so the duration does not tell how many bytes matched.
    return CRYPTO_memcmp(expected.data(), data.data() + offset + 4, expected.size()) == 0;
}

std::vector<uint8_t> serialize(const Message& m, std::optional<std::string_view> key, bool withFingerprint) {
    std::vector<uint8_t> out;
    out.reserve(128);
    net::putU16(out, messageType(m.messageClass, m.method));
    // A placeholder for the length, overwritten once the size is known.
    net::putU16(out, 0);
    net::putU32(out, kMagicCookie);
    out.insert(out.end(), m.transactionId.begin(), m.transactionId.end());

    if (m.username) {
        const auto* p = reinterpret_cast<const uint8_t*>(m.username->data());
        putAttribute(out, kUsername, {p, std::min(m.username->size(), kMaxUsername)});
    }
    if (m.errorCode) {
        // Two reserved bytes, then hundreds and remainder: 487 becomes 4 and 87, as parse() reads
        // them.
        std::vector<uint8_t> value{0, 0, static_cast<uint8_t>(*m.errorCode / 100),
                                   static_cast<uint8_t>(*m.errorCode % 100)};
        value.insert(value.end(), m.errorReason.begin(), m.errorReason.end());
        putAttribute(out, kErrorCode, value);
    }
    if (m.xorMappedAddress) {
        const net::Address& a = *m.xorMappedAddress;
        const auto mask = xorMask(m.transactionId);
        std::vector<uint8_t> value{0, static_cast<uint8_t>(a.isV6() ? 0x02 : 0x01)};
        net::putU16(value, static_cast<uint16_t>(a.port() ^ (kMagicCookie >> 16)));
        for (size_t i = 0; i < a.size(); ++i) value.push_back(a.bytes()[i] ^ mask[i]);
        putAttribute(out, kXorMappedAddress, value);
    }
    if (m.priority) {
        std::vector<uint8_t> value;
        net::putU32(value, *m.priority);
        putAttribute(out, kPriority, value);
    }
    if (m.useCandidate) putAttribute(out, kUseCandidate, {});
    // At most one role is written; controlling wins if both are set.
    if (m.iceControlling || m.iceControlled) {
        std::vector<uint8_t> value;
        put64(value, m.iceControlling ? *m.iceControlling : *m.iceControlled);
        putAttribute(out, m.iceControlling ? kIceControlling : kIceControlled, value);
    }
    if (key) {
        // Counts the 24 bytes of the attribute before it is appended, the same length that
        // checkIntegrity() restores.
        setLength(out, out.size() - kHeaderSize + 24);
        const Hmac hmac = hmacSha1(*key, out);
        putAttribute(out, kMessageIntegrity, hmac);
    }
    if (withFingerprint) {
        // The fingerprint takes 4 + 4 bytes. It must stay last, since parse() refuses anything
        // after it.
        setLength(out, out.size() - kHeaderSize + 8);
        std::vector<uint8_t> value;
        net::putU32(value, fingerprint(out));
        putAttribute(out, kFingerprint, value);
    }
    // Fills in the length when neither integrity nor fingerprint was written; otherwise it repeats
    // the value already set.
    setLength(out, out.size() - kHeaderSize);
    return out;
}

}  // namespace rtc::stun
