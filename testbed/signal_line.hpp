#pragma once

#include <string>
#include <string_view>

#include "rtc/error.hpp"
#include "rtc/session_description.hpp"
#include "testbed/line_reader.hpp"

namespace testbed {

// "<prefix> <Base64 of the JSON>\n" on standard output, in one write.
void writeSignalLine(std::string_view prefix, const rtc::SessionDescription& description);

struct DecodedSignal {
    rtc::SessionDescription description;
    std::string bytes;  // what the Base64 step handed on
    rtc::Error base64Error;
    rtc::Error jsonError;
};

// Steps 2 and 3 of reading: Base64, then JSON on whatever Base64 handed on.
DecodedSignal decodeSignalLine(std::string_view text);

struct SignalRead {
    rtc::SessionDescription description;
    rtc::Error readError;
    rtc::Error base64Error;
    rtc::Error jsonError;
};

// All three steps on standard input.
SignalRead readSignalLine();

}  // namespace testbed
