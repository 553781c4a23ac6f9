// Any line a user pastes goes through both decoding steps without harm, and what
// decodes cleanly writes back to a line that decodes to the same description.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "testbed/base64.hpp"
#include "testbed/json.hpp"
#include "testbed/signal_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = testbed::decodeSignalLine(text);
    auto again = testbed::decodeSignalLine(
        testbed::base64::encode(testbed::json::encodeSessionDescription(decoded.description)));
    if (again.base64Error || again.description.type != decoded.description.type ||
        again.description.sdp != decoded.description.sdp)
        std::abort();
    return 0;
}
