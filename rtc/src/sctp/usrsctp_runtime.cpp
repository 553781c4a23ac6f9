#include "sctp/usrsctp_runtime.hpp"

#include <usrsctp.h>

#include <chrono>
#include <mutex>

#include "net/time.hpp"

namespace rtc::sctp {

namespace {

struct TimerClock {
    std::mutex mutex;
    TimePoint advancedTo = Clock::now();
};

// Never destroyed: a worker may still advance while the process exits.
TimerClock& timerClock() {
    static auto* clock = [] {
        usrsctp_init_nothreads(0, &usrsctpOutput, nullptr);
        // ECN marks cannot cross the DTLS layer beneath; a short SACK delay keeps the sender moving.
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
        return new TimerClock;
    }();
    return *clock;
}

}  // namespace

void initUsrsctp() { timerClock(); }

void advanceUsrsctpTimers() {
    auto& clock = timerClock();
    std::lock_guard lock(clock.mutex);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clock.advancedTo);
    if (elapsed.count() <= 0) return;
    clock.advancedTo += elapsed;  // the remainder below a millisecond carries over
    usrsctp_handle_timers(static_cast<uint32_t>(elapsed.count()));
}

}  // namespace rtc::sctp
