#include "testbed/signal_line.hpp"

#include <unistd.h>

#include "testbed/base64.hpp"
#include "testbed/console.hpp"
#include "testbed/json.hpp"

namespace testbed {

void writeSignalLine(std::string_view prefix, const rtc::SessionDescription& description) {
    std::string desc = json::encodeSessionDescription(description);
    std::string j = base64::encode(desc);
    std::string line;
    line.reserve(prefix.size() + j.size() + 2);
    line.append(prefix).append(" ").append(j).append("\n");
    console::write(line);
}

DecodedSignal decodeSignalLine(std::string_view text) {
    DecodedSignal out;
    std::tie(out.bytes, out.base64Error) = base64::decode(text);
    out.jsonError = json::decodeSessionDescription(out.bytes, out.description);
    return out;
}

SignalRead readSignalLine() {
    Line line = readLine(STDIN_FILENO);
    DecodedSignal decoded = decodeSignalLine(line.text);
    return {std::move(decoded.description), line.error, decoded.base64Error, decoded.jsonError};
}

}  // namespace testbed
