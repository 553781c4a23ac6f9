#pragma once

#include <string>
#include <string_view>

#include "rtc/error.hpp"
#include "rtc/session_description.hpp"

namespace testbed::json {

// {"type":"<name>","sdp":"<escaped sdp>"} with the signal line's escapes.
std::string encodeSessionDescription(const rtc::SessionDescription& description);

// Decodes into description (expected fresh), as far as decoding gets.
rtc::Error decodeSessionDescription(std::string_view text, rtc::SessionDescription& description);

}  // namespace testbed::json
