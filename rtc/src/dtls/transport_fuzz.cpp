#include <cstddef>
#include <cstdint>

#include "dtls/transport.hpp"

// Feeds datagrams (each preceded by a one-byte length) to a server and a client transport
// that expect a peer nobody can impersonate, with timeouts in between.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace rtc;
    static auto certificate = dtls::Certificate::generate().first;
    static auto context = dtls::Context::create(certificate).first;
    std::vector<dtls::Fingerprint> remote = {{"sha-256", certificate->fingerprint()}};
    dtls::Transport server(context, dtls::Role::Server, remote);
    dtls::Transport client(context, dtls::Role::Client, remote);
    auto discardOutput = [&] {
        for (auto* t : {&server, &client}) {
            t->takeDatagrams();
            t->takeEvents();
        }
    };
    TimePoint now{};
    server.start(now);
    client.start(now);
    while (size > 0) {
        size_t length = std::min<size_t>(data[0], size - 1);
        std::span<const uint8_t> datagram(data + 1, length);
        server.handleDatagram(datagram, now);
        client.handleDatagram(datagram, now);
        now += std::chrono::milliseconds(150);
        server.handleTimeout(now);
        client.handleTimeout(now);
        discardOutput();
        data += 1 + length;
        size -= 1 + length;
    }
    return 0;
}
