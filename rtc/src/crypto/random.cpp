#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace rtc::crypto {
namespace {

void fill(void* out, int size) {
    // Without a random source no credential or key can be made safely.
    if (RAND_bytes(static_cast<unsigned char*>(out), size) != 1) throw std::runtime_error("random source failed");
}

}  // namespace

void randomBytes(std::span<uint8_t> out) { fill(out.data(), static_cast<int>(out.size())); }

std::string randomLetters(size_t count) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out;
    while (out.size() < count) {
        unsigned char b;
        fill(&b, 1);
        if (b < 52 * 4) out.push_back(kLetters[b % 52]);  // rejection keeps the draw uniform
    }
    return out;
}

uint32_t randomU32() {
    uint32_t v;
    fill(&v, sizeof v);
    return v;
}

uint64_t randomU64() {
    uint64_t v;
    fill(&v, sizeof v);
    return v;
}

}  // namespace rtc::crypto
