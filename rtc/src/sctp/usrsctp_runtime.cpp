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
        // ECN marks cannot cross the DTLS layer beneath.
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        // One acknowledgement per four packets (two of the programs' messages) or 50 ms, well
        // inside the sender's shortest retransmission timeout; a gap is acknowledged at once,
        // and delivery never waits for an acknowledgement.
        usrsctp_sysctl_set_sctp_delayed_sack_time_default(50);
        usrsctp_sysctl_set_sctp_sack_freq_default(4);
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
