#pragma once

#include <cstddef>
#include <string>

#include "rtc/error.hpp"

namespace testbed {

struct Line {
    std::string text;  // every byte up to and including the first LF, or all read before the failure
    rtc::Error error;  // "EOF", or "read /dev/stdin: <reason>"
};

// Far beyond any line the programs write, so only hostile input meets it.
inline constexpr std::size_t kMaxLineLength = 64u << 20;

// Reads one line through a 4096-byte buffer made for this one read; bytes read past
// the first LF are dropped with the buffer. A line longer than maxLength fails with
// "read /dev/stdin: line longer than <maxLength> bytes".
Line readLine(int fd, std::size_t maxLength = kMaxLineLength);

}  // namespace testbed
