/*
 * Runs queued work and usrsctp's timers in turn on one detached thread. post() appends under the
 * mutex and wakes run(), which drains the queue and then, once a tick is due, advances the timers.
 * The mutex guards only the queue and is released around each callback, so work may itself call
 * post().
 */
#include "sctp/usrsctp_runtime.hpp"

#include <usrsctp.h>

#include <chrono>
#include <thread>

#include "sctp/usrsctp_output.hpp"

namespace rtc::sctp {

namespace {
constexpr auto kTimerPeriod = std::chrono::milliseconds(10);
}

UsrsctpRuntime& UsrsctpRuntime::instance() {
    static UsrsctpRuntime* runtime = new UsrsctpRuntime;
    return *runtime;
}

UsrsctpRuntime::UsrsctpRuntime() {
    usrsctp_init_nothreads(0, &usrsctpOutput, nullptr);
    // ECN marks cannot cross the DTLS layer beneath; a short SACK delay keeps the sender moving.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    std::thread([this] { run(); }).detach();
}

void UsrsctpRuntime::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void UsrsctpRuntime::run() {
    auto nextTick = std::chrono::steady_clock::now() + kTimerPeriod;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_until(lock, nextTick, [this] { return !work_.empty(); });
        while (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTick) {
            // Counts from the previous tick, not from the planned one: if the thread gets here 7
            // ms late, usrsctp is told 17 ms rather than 10.
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - nextTick) + kTimerPeriod;
            nextTick = now + kTimerPeriod;
            lock.unlock();
            usrsctp_handle_timers(static_cast<uint32_t>(elapsed.count()));
            lock.lock();
        }
    }
}

}  // namespace rtc::sctp
