#pragma once

#include "rtc/error.hpp"

namespace testbed {

// Returns when err is null. Otherwise ends the whole process from whichever thread
// calls it: "panic: <text>\n\n" and a trace of the calling thread on standard error,
// exit status 2.
void check(const rtc::Error& err);

}  // namespace testbed
