#include "testbed/ticker.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testbed {
namespace {

timespec toTimespec(std::chrono::nanoseconds t) {
    return {static_cast<time_t>(t.count() / 1000000000), static_cast<long>(t.count() % 1000000000)};
}

// steady_clock is CLOCK_MONOTONIC, so its time points are the timer's absolute times.
class KernelTickTimer final : public TickTimer {
public:
    KernelTickTimer() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
    ~KernelTickTimer() override { close(fd_); }

    TickTime now() override { return std::chrono::steady_clock::now(); }

    void start(TickTime first, std::chrono::nanoseconds period) override {
        itimerspec spec{toTimespec(period), toTimespec(first.time_since_epoch())};
        // A timer that never started would leave every take blocked for good.
        if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "timerfd_settime");
    }

    uint64_t wait() override {
        uint64_t expirations = 0;
        while (!interrupted_) {
            if (read(fd_, &expirations, sizeof expirations) == sizeof expirations) break;
            if (errno != EINTR) return 0;
        }
        return interrupted_ ? 0 : expirations;
    }

    void interrupt() override {
        interrupted_ = true;
        // Due at once and never again: a blocked read returns.
        itimerspec spec{{0, 0}, {0, 1}};
        timerfd_settime(fd_, 0, &spec, nullptr);
    }

private:
    const int fd_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace

std::shared_ptr<TickTimer> kernelTickTimer() { return std::make_shared<KernelTickTimer>(); }

Ticker::Ticker(std::chrono::nanoseconds period, std::shared_ptr<TickTimer> timer)
    : period_(period), timer_(std::move(timer)), first_(timer_->now() + period) {
    timer_->start(first_, period_);
}

Ticker::~Ticker() { stop(); }

std::optional<TickTime> Ticker::take() {
    if (stopped_) return std::nullopt;
    const uint64_t fell = timer_->wait();
    if (fell == 0 || stopped_) return std::nullopt;
    // The first point since the last take is the waiting tick; the others were dropped.
    const TickTime tick = first_ + period_ * passed_;
    passed_ += fell;
    return tick;
}

void Ticker::stop() {
    stopped_ = true;
    timer_->interrupt();
}

}  // namespace testbed
