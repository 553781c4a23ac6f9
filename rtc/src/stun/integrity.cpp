/*
 * Computes the two check values of STUN messages, each in one pass over the data, with OpenSSL for
 * the HMAC and zlib for the CRC.
 */
#include "stun/integrity.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

namespace rtc::stun {

Hmac hmacSha1(std::string_view key, std::span<const uint8_t> data) {
    Hmac out{};
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
    return out;
}

uint32_t fingerprint(std::span<const uint8_t> data) {
    // With a null buffer zlib returns the starting value for a CRC.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<uint32_t>(crc) ^ 0x5354554eu;
}

}  // namespace rtc::stun
