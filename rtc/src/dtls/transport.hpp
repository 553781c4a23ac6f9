#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dtls/context.hpp"
#include "net/time.hpp"
#include "rtc/error.hpp"

namespace rtc::dtls {

enum class Role { Client, Server };

// A fingerprint attribute's two fields, e.g. {"sha-256", "AB:CD:..."}.
struct Fingerprint {
    std::string algorithm;
    std::string value;
};

enum class SrtpProfile { AesCm128HmacSha1_80, AeadAes128Gcm };

// Keying material exported with "EXTRACTOR-dtls_srtp" (RFC 5764), already split.
struct SrtpKeys {
    SrtpProfile profile = SrtpProfile::AesCm128HmacSha1_80;
    std::vector<uint8_t> clientKey, serverKey, clientSalt, serverSalt;
};

// What a transport tells its owner, in the order it happened.
struct TransportEvent {
    enum class Kind {
        Connected,        // handshake done and fingerprint verified
        ApplicationData,  // one record's plaintext in `data`
        Failed,           // handshake failure, bad fingerprint, fatal alert: `error`
        Closed,           // close_notify from the peer
    } kind = Kind::Connected;
    std::vector<uint8_t> data;
    Error error;
};

// DTLS 1.2 over OpenSSL, bytes in and datagrams out; no sockets or threads. OpenSSL times
// handshake retransmission on its own clock, so the caller's `now` has to move in real
// time for a lost flight to be sent again.
// The peer's certificate is accepted only when its digest matches one of the remote
// fingerprints (compared without regard to case).
// Every call queues its output: the datagrams to send and the events, taken after it.
class Transport {
public:
    Transport(std::shared_ptr<Context> local, Role role, std::vector<Fingerprint> remote);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void start(TimePoint now);  // the client sends its ClientHello
    void handleDatagram(std::span<const uint8_t> datagram, TimePoint now);
    void handleTimeout(TimePoint now);
    // When OpenSSL's retransmission is due, on the clock of the last call's `now`.
    std::optional<TimePoint> nextTimeout() const;
    // One datagram per write of OpenSSL.
    std::vector<std::vector<uint8_t>> takeDatagrams();
    std::vector<TransportEvent> takeEvents();

    Error send(std::span<const uint8_t> data);  // one record per call
    void close();  // sends close_notify once connected; the transport then stays silent
    bool connected() const;
    std::optional<SrtpKeys> srtpKeys() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A DTLS record starts with a content type in 20..63 (RFC 7983).
inline bool looksLikeDtls(std::span<const uint8_t> d) { return !d.empty() && d[0] >= 20 && d[0] <= 63; }

}  // namespace rtc::dtls
