/*
 * Checks the generated certificate from the outside: its DER is parsed again and its attributes
 * compared, the fingerprint is recomputed from the DER by another route, and two generations are
 * compared for fresh values. Helpers make a certificate, own the parsed X509 and test the text
 * forms. EXPECT in a helper records a failure without stopping, so the tests assert on the pointer
 * before using it.
 */
#include "dtls/certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>

namespace rtc::dtls {
namespace {

std::shared_ptr<Certificate> makeCertificate() {
    auto [certificate, err] = Certificate::generate();
    EXPECT_FALSE(err) << err.text();
    return certificate;
}

// Reads the DER back, so the test sees what goes on the wire rather than the in-memory object.
struct Parsed {
    explicit Parsed(const std::vector<uint8_t>& der) {
        // d2i_X509 advances the pointer it reads from, so it gets a copy. On unreadable DER x509
        // is null, which X509_free accepts.
        const unsigned char* cursor = der.data();
        x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    }
    ~Parsed() { X509_free(x509); }
    X509* x509;
};

bool isLowerHex(const std::string& text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

// 32 upper-case hexadecimal pairs joined by colons.
bool isFingerprintForm(const std::string& text) {
    // 32 pairs of two digits and 31 colons make 95 characters.
    if (text.size() != 32 * 3 - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Positions count in threes: 0 and 1 are digits, 2 is a colon, 3 and 4 are digits again.
        bool ok = i % 3 == 2 ? c == ':' : std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

// Expects the common name to be the subject's one entry; a subject without it gives an empty
// string.
std::string commonName(X509* x509) {
    X509_NAME* name = X509_get_subject_name(x509);
    EXPECT_EQ(X509_NAME_entry_count(name), 1);
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
}

TEST(Certificate, CarriesEveryAttributeOfTheProfile) {
    auto certificate = makeCertificate();
    ASSERT_TRUE(certificate);
    Parsed parsed(certificate->der());
    X509* x509 = parsed.x509;
    ASSERT_NE(x509, nullptr);

    EXPECT_EQ(X509_get_version(x509), X509_VERSION_3);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(x509), X509_get_subject_name(x509)), 0);
    EXPECT_EQ(X509_get_signature_nid(x509), NID_ecdsa_with_SHA256);

    EVP_PKEY* key = X509_get0_pubkey(x509);
    ASSERT_NE(key, nullptr);
    char group[64] = {};
    ASSERT_TRUE(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr));
    // prime256v1 is OpenSSL's name for the P-256 curve.
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_verify(x509, key), 1) << "self-signed with its own key";

    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr);
    BIGNUM* limit = BN_new();
    BN_set_bit(limit, 130);
    BN_sub_word(limit, 1);
    EXPECT_FALSE(BN_is_negative(serial));
    EXPECT_LT(BN_cmp(serial, limit), 0);
    BN_free(serial);
    BN_free(limit);

    EXPECT_TRUE(isLowerHex(commonName(x509), 32)) << commonName(x509);

    std::tm notBefore{}, notAfter{};
    ASSERT_TRUE(ASN1_TIME_to_tm(X509_get0_notBefore(x509), &notBefore));
    ASSERT_TRUE(ASN1_TIME_to_tm(X509_get0_notAfter(x509), &notAfter));
    // Five seconds of slack cover the time between generation and this check, and the
    // certificate's whole-second times.
    EXPECT_LE(std::abs(std::difftime(timegm(&notBefore), std::time(nullptr))), 5.0);
    // timegm normalises this date as generation does, so a start on 31 January is expected to end
    // on 2 or 3 March.
    std::tm expectedEnd = notBefore;
    expectedEnd.tm_mon += 1;
    EXPECT_EQ(timegm(&notAfter), timegm(&expectedEnd));
    // Days up to 28 exist in each month, so there the day of the month stays the same.
    if (notBefore.tm_mday <= 28) {
        EXPECT_EQ(notAfter.tm_mday, notBefore.tm_mday);
    }

    // Equality also catches a missing extension, for which OpenSSL reports all bits set.
    EXPECT_EQ(X509_get_key_usage(x509), uint32_t(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_EQ(X509_get_extended_key_usage(x509), uint32_t(XKU_SSL_CLIENT | XKU_SSL_SERVER));
    EXPECT_TRUE(X509_get_extension_flags(x509) & EXFLAG_CA);
    // -1 means the basic constraints carry no path length.
    EXPECT_EQ(X509_get_pathlen(x509), -1);
}

TEST(Certificate, FingerprintIsTheSha256OfTheDerInUpperCasePairs) {
    auto certificate = makeCertificate();
    ASSERT_TRUE(certificate);
    auto der = certificate->der();
    unsigned char digest[32];
    unsigned int size = 0;
    ASSERT_TRUE(EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr));
    std::string expected;
    for (unsigned i = 0; i < size; ++i) {
        // Room for a colon, two digits and the terminating NUL.
        char pair[4];
        snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
        expected += pair;
    }
    EXPECT_EQ(certificate->fingerprint(), expected);
    EXPECT_TRUE(isFingerprintForm(certificate->fingerprint())) << certificate->fingerprint();
    EXPECT_EQ(sha256Fingerprint(certificate->x509()), expected);
}

TEST(Certificate, EachGenerationIsFresh) {
    auto first = makeCertificate();
    auto second = makeCertificate();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->fingerprint(), second->fingerprint());
    EXPECT_NE(commonName(first->x509()), commonName(second->x509()));
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first->x509()), X509_get0_serialNumber(second->x509())), 0);
    // EVP_PKEY_eq gives 1 only for equal keys; 0 and negative results both count as different
    // here.
    EXPECT_NE(EVP_PKEY_eq(first->key(), second->key()), 1);
}

}  // namespace
}  // namespace rtc::dtls
