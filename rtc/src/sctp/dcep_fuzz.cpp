/*
 * Feeds arbitrary bytes to parse and aborts when an accepted open message serializes differently.
 */
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <variant>

#include "sctp/dcep.hpp"

// Whatever parses must build back into the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    auto [message, err] = rtc::sctp::dcep::parse(input);
    if (err) return 0;
    // Acknowledgements are left out because parse accepts trailing bytes after them, which
    // buildAck would not reproduce.
    if (const auto* open = std::get_if<rtc::sctp::dcep::Open>(&message)) {
        auto rebuilt = rtc::sctp::dcep::buildOpen(*open);
        if (rebuilt.size() != size || !std::equal(rebuilt.begin(), rebuilt.end(), data)) std::abort();
    }
    return 0;
}
