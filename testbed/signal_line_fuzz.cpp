#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "testbed/json.hpp"
#include "testbed/signal_line.hpp"
#include "testbed/utf8.hpp"

namespace {

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const testbed::utf8::Sequence sequence = testbed::utf8::decodeAt(text, pos);
        if (sequence.length == 0) return false;
        pos += sequence.length;
    }
    return true;
}

}  // namespace

// The input serves three times: as a line to decode, as JSON to decode (most inputs
// never get through Base64), and as an SDP text that must survive writing and
// reading unchanged whenever it is valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    testbed::decodeSignalLine(input);
    rtc::SessionDescription fromJson;
    testbed::json::decodeSessionDescription(input, fromJson);

    const rtc::SessionDescription written{rtc::SdpType::Answer, std::string(input)};
    rtc::SessionDescription read;
    const rtc::Error err = testbed::json::decodeSessionDescription(
        testbed::json::encodeSessionDescription(written), read);
    if (err || read.type != written.type) std::abort();
    if (isValidUtf8(input) && read.sdp != written.sdp) std::abort();
    return 0;
}
