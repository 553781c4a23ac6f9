/*
 * Walks a datagram record by record, and handshake records of epoch 0 fragment by fragment,
 * comparing each stated length with the bytes left. One mismatch refuses the whole datagram.
 */
#include "dtls/record_check.hpp"

#include "net/byte_order.hpp"

namespace rtc::dtls {
namespace {

constexpr size_t kRecordHeader = 13;
constexpr size_t kHandshakeHeader = 12;
constexpr uint8_t kHandshake = 22;


bool wellFormedHandshakeFragments(std::span<const uint8_t> body) {
    while (!body.empty()) {
        // Checked first, so the reads below stay inside the body and the subtraction cannot wrap.
        if (body.size() < kHandshakeHeader) return false;
        uint32_t length = net::readU24(&body[1]);
        uint32_t offset = net::readU24(&body[6]);
        uint32_t fragment = net::readU24(&body[9]);
        // Both are 24-bit values, so their sum fits in 32 bits.
        if (offset + fragment > length || body.size() - kHandshakeHeader < fragment) return false;
        body = body.subspan(kHandshakeHeader + fragment);
    }
    return true;
}

}  // namespace

bool wellFormedRecords(std::span<const uint8_t> datagram) {
    if (datagram.empty()) return false;
    while (!datagram.empty()) {
        if (datagram.size() < kRecordHeader) return false;
        uint8_t type = datagram[0];
        if (type < 20 || type > 63 || datagram[1] != 0xfe || (datagram[2] != 0xff && datagram[2] != 0xfd))
            return false;
        uint32_t epoch = net::readU16(&datagram[3]);
        uint32_t length = net::readU16(&datagram[11]);
        if (datagram.size() - kRecordHeader < length) return false;
        auto body = datagram.subspan(kRecordHeader, length);
        // Records of later epochs are encrypted, so their bodies cannot be read as fragments.
        if (type == kHandshake && epoch == 0 && !wellFormedHandshakeFragments(body)) return false;
        datagram = datagram.subspan(kRecordHeader + length);
    }
    return true;
}

}  // namespace rtc::dtls
