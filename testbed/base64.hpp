#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "rtc/error.hpp"

namespace testbed::base64 {

// RFC 4648 section 4, standard alphabet, "=" padding, no line breaks.
std::string encode(std::string_view bytes);

// Skips CR and LF; on failure "illegal base64 data at input byte N" and the bytes
// of the groups decoded before the fault.
std::pair<std::string, rtc::Error> decode(std::string_view text);

}  // namespace testbed::base64
