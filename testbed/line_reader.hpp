#pragma once

#include <string>

#include "rtc/error.hpp"

namespace testbed {

struct Line {
    std::string text;  // every byte up to and including the first LF, or all read before the failure
    rtc::Error error;  // "EOF", or "read /dev/stdin: <reason>"
};

// Reads one line through a 4096-byte buffer made for this one read; bytes read past
// the first LF are dropped with the buffer.
Line readLine(int fd);

}  // namespace testbed
