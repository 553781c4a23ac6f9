/*
 * Turns a session description into one line of text and back, as JSON inside Base64. Each reading
 * step keeps its own error and none stops the next, so the caller decides which failure matters.
 */
#include "testbed/signal_line.hpp"

#include <unistd.h>

#include <tuple>

#include "testbed/base64.hpp"
#include "testbed/console.hpp"
#include "testbed/json.hpp"

namespace testbed {

void writeSignalLine(std::string_view prefix, const rtc::SessionDescription& description) {
    const std::string encoded = base64::encode(json::encodeSessionDescription(description));
    std::string line;
    line.reserve(prefix.size() + encoded.size() + 2);
    line.append(prefix);
    line += ' ';
    line += encoded;
    line += '\n';
    console::write(line);
}

DecodedSignal decodeSignalLine(std::string_view text) {
    DecodedSignal decoded;
    std::tie(decoded.bytes, decoded.base64Error) = base64::decode(text);
    // Runs even after a Base64 error, so a complete JSON followed by a stray character can still
    // be read.
    decoded.jsonError = json::decodeSessionDescription(decoded.bytes, decoded.description);
    return decoded;
}

SignalRead readSignalLine() {
    Line line = readLine(STDIN_FILENO);
    DecodedSignal decoded = decodeSignalLine(line.text);
    return {std::move(decoded.description), std::move(line.error), std::move(decoded.base64Error),
            std::move(decoded.jsonError)};
}

}  // namespace testbed
