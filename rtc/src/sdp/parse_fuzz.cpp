/*
 * Fuzz target for the SDP and ICE candidate parsers. Input that parses must survive being written
 * and parsed again with the same text as result, and so must each candidate in it; a mismatch
 * aborts, which the fuzzer reports as a crash.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ice/candidate.hpp"
#include "sdp/description.hpp"

namespace {

void parseCandidates(const std::vector<rtc::sdp::Attribute>& attributes) {
    for (const auto& a : attributes) {
        if (a.key != "candidate" || !a.value) continue;
        auto [candidate, err] = rtc::ice::parseCandidate(*a.value);
        if (err) continue;
        // What formatCandidate writes must read back as the same candidate.
        auto [again, againErr] = rtc::ice::parseCandidate(rtc::ice::formatCandidate(candidate));
        if (againErr || rtc::ice::formatCandidate(again) != rtc::ice::formatCandidate(candidate)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto [description, err] = rtc::sdp::parse(text);
    if (err) return 0;
    std::string written = rtc::sdp::write(description);
    auto [again, againErr] = rtc::sdp::parse(written);
    // Compares the two written forms, not the input, because write() puts lines in its own order
    // and ends them with CRLF.
    if (againErr || rtc::sdp::write(again) != written) std::abort();
    parseCandidates(description.attributes);
    for (const auto& m : description.media) parseCandidates(m.attributes);
    return 0;
}
