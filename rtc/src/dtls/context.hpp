#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <utility>

#include "dtls/certificate.hpp"
#include "rtc/error.hpp"

namespace rtc::dtls {

// The OpenSSL context of one peer connection's DTLS (DTLS 1.2, its ciphers and SRTP
// profiles, the local certificate), made when the connection is made: OpenSSL's
// first context in a process, and its first use of each algorithm, cost milliseconds
// that would otherwise fall into the handshake.
class Context {
public:
    static std::pair<std::shared_ptr<Context>, Error> create(std::shared_ptr<Certificate> certificate);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    SSL_CTX* get() const { return context_; }
    const std::shared_ptr<Certificate>& certificate() const { return certificate_; }

private:
    Context(std::shared_ptr<Certificate> certificate, SSL_CTX* context);
    const std::shared_ptr<Certificate> certificate_;
    SSL_CTX* const context_;
};

}  // namespace rtc::dtls
