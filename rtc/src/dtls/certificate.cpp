/*
 * Makes a self-signed P-256 certificate and its digests with OpenSSL. generate() draws a key,
 * fills an X509 step by step through the helpers, signs it last and passes both raw pointers to a
 * Certificate, which frees them in its destructor. Until then smart pointers hold them, so an
 * early return leaks nothing. A failed step comes back as an Error whose text names the step and
 * carries the reasons OpenSSL queued.
 */
#include "dtls/certificate.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "dtls/openssl_errors.hpp"

namespace rtc::dtls {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

Error failure(const char* step) {
    std::string reasons = takeOpensslErrors();
    return Error(std::string("UnknownError: ") + step + (reasons.empty() ? "" : ": " + reasons));
}

// Writes two digits per byte, high nibble first, with the separator between pairs only: bytes 0x0a
// 0xff with upper set and ":" give "0A:FF".
std::string hexPairs(const unsigned char* data, size_t size, bool upper, const char* separator) {
    static const char* const digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) out += separator;
        out += digits[upper][data[i] >> 4];
        out += digits[upper][data[i] & 15];
    }
    return out;
}

// Random serial in [0, 2^130 - 1).
bool setRandomSerial(X509* x509) {
    BignumPtr limit(BN_new()), serial(BN_new());
    if (!limit || !serial) return false;
    // Setting bit 130 gives 2^130; BN_rand_range excludes its limit, so the largest serial is
    // 2^130 - 2.
    if (!BN_set_bit(limit.get(), 130) || !BN_sub_word(limit.get(), 1)) return false;
    if (!BN_rand_range(serial.get(), limit.get())) return false;
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x509)) != nullptr;
}

bool setRandomSubject(X509* x509) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    std::string commonName = hexPairs(bytes, sizeof bytes, false, "");
    X509_NAME* name = X509_get_subject_name(x509);
    if (!X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0))
        return false;
    // Issuer and subject must be equal for a self-signed certificate, so the subject is copied
    // after its entry is in place.
    return X509_set_issuer_name(x509, name) == 1;
}

// From now to the same moment a calendar month later (a day past the month's end rolls over).
bool setValidity(X509* x509) {
    std::time_t now = std::time(nullptr);
    std::tm later{};
    if (!gmtime_r(&now, &later)) return false;
    // timegm normalises the result: December's month 11 becomes 12, which is January of the next
    // year, and 31 January becomes 2 or 3 March.
    later.tm_mon += 1;
    std::time_t end = timegm(&later);
    if (end == -1) return false;
    return ASN1_TIME_set(X509_getm_notBefore(x509), now) && ASN1_TIME_set(X509_getm_notAfter(x509), end);
}

bool addExtension(X509* x509, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the smart pointer still frees the extension made here.
    return extension && X509_add_ext(x509, extension.get(), -1) == 1;
}

}  // namespace

std::pair<std::shared_ptr<Certificate>, Error> Certificate::generate() {
    // Errors left by earlier calls on this thread would otherwise show up in the text of a failure
    // here.
    ERR_clear_error();
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return {nullptr, failure("generating the P-256 key")};

    X509Ptr x509(X509_new());
    if (!x509) return {nullptr, failure("allocating the certificate")};
    if (!X509_set_version(x509.get(), X509_VERSION_3)) return {nullptr, failure("setting the version")};
    if (!setRandomSerial(x509.get())) return {nullptr, failure("drawing the serial number")};
    if (!setRandomSubject(x509.get())) return {nullptr, failure("setting the subject")};
    if (!setValidity(x509.get())) return {nullptr, failure("setting the validity")};
    if (!X509_set_pubkey(x509.get(), key.get())) return {nullptr, failure("setting the public key")};
    if (!addExtension(x509.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(x509.get(), NID_ext_key_usage, "clientAuth,serverAuth") ||
        !addExtension(x509.get(), NID_basic_constraints, "critical,CA:TRUE"))
        return {nullptr, failure("adding the extensions")};
    // The signature covers the fields set above, so a change after it would make it invalid.
    if (X509_sign(x509.get(), key.get(), EVP_sha256()) <= 0) return {nullptr, failure("signing")};

    return {std::shared_ptr<Certificate>(new Certificate(x509.release(), key.release())), Error()};
}

Certificate::Certificate(X509* x509, EVP_PKEY* key)
    : x509_(x509), key_(key), fingerprint_(sha256Fingerprint(x509)) {}

Certificate::~Certificate() {
    X509_free(x509_);
    EVP_PKEY_free(key_);
}

// The first call only measures. The second writes and advances the pointer it is given, hence the
// separate cursor. A failed encoding gives an empty vector.
std::vector<uint8_t> Certificate::der() const {
    int size = i2d_X509(x509_, nullptr);
    if (size <= 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(size));
    unsigned char* cursor = out.data();
    i2d_X509(x509_, &cursor);
    return out;
}

std::string certificateDigest(X509* certificate, const EVP_MD* algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!X509_digest(certificate, algorithm, digest, &size)) return {};
    return hexPairs(digest, size, true, ":");
}

std::string sha256Fingerprint(X509* certificate) { return certificateDigest(certificate, EVP_sha256()); }

}  // namespace rtc::dtls
