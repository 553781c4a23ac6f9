#pragma once

#include <cstddef>
#include <cstdint>

namespace rtc::sctp {

// usrsctp once per process, without threads of its own (so no raw sockets even as
// root and no timer thread): the workers drive it.
void initUsrsctp();

// usrsctp's one output function for every AF_CONN address; the associations define it.
int usrsctpOutput(void* address, void* buffer, size_t length, uint8_t tos, uint8_t setDf);

// Runs every usrsctp timer that has fallen due by now. usrsctp keeps one timer list
// and one clock for the whole process, so the time passed since the last advance,
// whoever made it, is handed over once, and one caller advances at a time.
void advanceUsrsctpTimers();

}  // namespace rtc::sctp
