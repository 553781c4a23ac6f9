#pragma once

#include <cstdint>
#include <span>

namespace rtc::dtls {

// True when the datagram is a sequence of whole DTLS 1.0/1.2 records, each plaintext
// handshake record holding whole fragment headers that fit their message. OpenSSL answers
// some malformed plaintext handshake records with a fatal alert; this lets them be dropped.
bool wellFormedRecords(std::span<const uint8_t> datagram);

}  // namespace rtc::dtls
