/*
 * Sets up the OpenSSL context that DTLS sessions are created from. The raw context goes into its
 * owning object before anything is configured, so each early return frees it through the
 * destructor. The caller receives either a fully configured context with a null error, or a null
 * pointer with a text naming the step that failed.
 */
#include "dtls/context.hpp"

#include <openssl/err.h>

#include "dtls/openssl_errors.hpp"

namespace rtc::dtls {
namespace {

constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA";
constexpr const char* kSrtpProfiles = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";
// Left to itself, OpenSSL 3.0 agrees on P-384 for DTLS 1.2, whose arithmetic it does not
// optimise: 8 of a handshake's 10 ms. P-256 must stay, as the curve of the certificate.
constexpr const char* kGroups = "X25519:P-256";

Error failure(const char* what) {
    return Error(std::string(what) + ": " + takeOpensslFailure());
}

}  // namespace

std::pair<std::shared_ptr<Context>, Error> Context::create(std::shared_ptr<Certificate> certificate) {
    // failure() reads this thread's whole error queue, so leftovers of earlier calls would
    // otherwise be reported as the cause here.
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(DTLS_method());
    if (!context) return {nullptr, failure("DTLS context")};
    std::shared_ptr<Context> made(new Context(std::move(certificate), context));
    SSL_CTX_set_min_proto_version(context, DTLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, DTLS1_2_VERSION);
    // With MTU queries off, each session has to set its own MTU.
    SSL_CTX_set_options(context, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    // A datagram has to be read in one go: whatever a read leaves behind is lost.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_set_cipher_list(context, kCiphers) != 1) return {nullptr, failure("DTLS ciphers")};
    if (SSL_CTX_set1_groups_list(context, kGroups) != 1) return {nullptr, failure("DTLS groups")};
    if (SSL_CTX_set_tlsext_use_srtp(context, kSrtpProfiles) != 0)  // 0 means success here
        return {nullptr, failure("DTLS SRTP profiles")};
    const auto& local = made->certificate_;
    // The last call confirms that the key belongs to the certificate.
    if (SSL_CTX_use_certificate(context, local->x509()) != 1 || SSL_CTX_use_PrivateKey(context, local->key()) != 1 ||
        SSL_CTX_check_private_key(context) != 1)
        return {nullptr, failure("DTLS certificate")};
    return {made, Error()};
}

Context::Context(std::shared_ptr<Certificate> certificate, SSL_CTX* context)
    : certificate_(std::move(certificate)), context_(context) {}

Context::~Context() { SSL_CTX_free(context_); }

}  // namespace rtc::dtls
