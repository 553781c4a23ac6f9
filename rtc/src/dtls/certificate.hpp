#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtc/error.hpp"

namespace rtc::dtls {

// A fresh self-signed ECDSA P-256 certificate for one peer connection.
class Certificate {
public:
    // Fails with "UnknownError: <cause>" when the key or the certificate cannot be made.
    static std::pair<std::shared_ptr<Certificate>, Error> generate();
    ~Certificate();
    // Owns its key and certificate: a copy would free them twice.
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    X509* x509() const { return x509_; }
    EVP_PKEY* key() const { return key_; }
    std::vector<uint8_t> der() const;
    // SHA-256 of the DER as upper-case hexadecimal pairs joined by colons.
    const std::string& fingerprint() const { return fingerprint_; }

private:
    Certificate(X509* x509, EVP_PKEY* key);
    X509* x509_;
    EVP_PKEY* key_;
    std::string fingerprint_;
};

// SHA-256 of a certificate's DER as upper-case pairs joined by colons.
std::string sha256Fingerprint(X509* certificate);
// The same form for any digest; empty when the digest cannot be computed.
std::string certificateDigest(X509* certificate, const EVP_MD* algorithm);

}  // namespace rtc::dtls
