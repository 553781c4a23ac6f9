#include "sctp/usrsctp_runtime.hpp"

#include <usrsctp.h>

#include <chrono>

#include "sctp/usrsctp_output.hpp"

namespace rtc::sctp {

namespace {
constexpr auto kTimerPeriod = std::chrono::milliseconds(10);
}

UsrsctpRuntime& UsrsctpRuntime::instance() {
    static UsrsctpRuntime runtime;
    return runtime;
}

UsrsctpRuntime::UsrsctpRuntime() {
    usrsctp_init_nothreads(0, &usrsctpOutput, nullptr);
    // The link beneath is DTLS over UDP: no ECN, and its checksum is usrsctp's own.
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
    thread_ = std::thread([this] { run(); });
}

UsrsctpRuntime::~UsrsctpRuntime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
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
    while (!stopping_) {
        wake_.wait_until(lock, nextTick, [this] { return stopping_ || !work_.empty(); });
        while (!work_.empty()) {
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextTick) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - nextTick) + kTimerPeriod;
            nextTick = now + kTimerPeriod;
            lock.unlock();
            usrsctp_handle_timers(static_cast<uint32_t>(elapsed.count()));
            lock.lock();
        }
    }
}

}  // namespace rtc::sctp
