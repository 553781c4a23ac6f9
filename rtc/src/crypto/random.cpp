#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "log/log.hpp"

namespace rtc::crypto {
namespace {

const log::Logger log{"crypto"};

void fill(void* out, int size) {
    // It fails only when the system's entropy does; then no credential, transaction id or
    // key can be made safely, and the draws come from inside calls that could only give up.
    if (RAND_bytes(static_cast<unsigned char*>(out), size) != 1) {
        log.error("the random source failed");
        std::abort();
    }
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
