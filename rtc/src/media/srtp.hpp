#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dtls/transport.hpp"
#include "rtc/error.hpp"

namespace rtc::media {

// SRTP and SRTCP on libsrtp2 with the keys of a DTLS handshake; replay protection
// over a window of 64 packets for incoming packets.
class SrtpSession {
public:
    static std::pair<std::unique_ptr<SrtpSession>, Error> create(const dtls::SrtpKeys& keys, bool localIsClient);
    ~SrtpSession();

    // In place: the packet shrinks by its tag. Replays and failed authentication give errors.
    Error unprotectRtp(std::vector<uint8_t>& packet);
    Error unprotectRtcp(std::vector<uint8_t>& packet);
    Error protectRtp(std::vector<uint8_t>& packet);
    Error protectRtcp(std::vector<uint8_t>& packet);

private:
    struct Impl;
    explicit SrtpSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rtc::media
