#pragma once

#include <chrono>

namespace rtc {

// Protocol cores never read a clock: the shell hands them the current time.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

}  // namespace rtc
