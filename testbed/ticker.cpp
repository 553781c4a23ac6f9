/*
 * A timer thread waits on the clock for each grid point and puts the time into a one-place slot,
 * which take() empties from the caller's thread. mutex_ guards the slot and the stopped flag;
 * ready_ reports a change of either. stop() sets the flag before it joins the thread, and the
 * destructor calls it, so the thread is gone before the members it uses.
 */
#include "testbed/ticker.hpp"

#include <utility>

namespace testbed {
namespace {

class SteadyTickClock final : public TickClock {
public:
    TickTime now() override { return std::chrono::steady_clock::now(); }

    void waitUntil(TickTime deadline, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!stop.stop_requested() && now() < deadline) {
            // The predicate is always false, so only the deadline or a stop request ends this
            // wait.
            wake.wait_until(lock, stop, deadline, [] { return false; });
        }
    }
};

}  // namespace

std::shared_ptr<TickClock> steadyTickClock() {
    static const auto clock = std::make_shared<SteadyTickClock>();
    return clock;
}

Ticker::Ticker(std::chrono::nanoseconds period, std::shared_ptr<TickClock> clock)
    : period_(period), clock_(std::move(clock)) {
    const TickTime start = clock_->now();
    timer_ = std::jthread([this, start](std::stop_token stop) { run(std::move(stop), start); });
}

Ticker::~Ticker() { stop(); }

std::optional<TickTime> Ticker::take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return waiting_ || stopped_; });
    if (stopped_) return std::nullopt;
    return std::exchange(waiting_, std::nullopt);
}

void Ticker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiting_.reset();
    }
    ready_.notify_all();
    timer_.request_stop();
    if (timer_.joinable()) timer_.join();
}

void Ticker::run(std::stop_token stop, TickTime start) {
    // With a 20 ms period and 40 ms due, waking at 90 ms adds 20 * (50 / 20 + 1) = 60, so 100 ms
    // is next.
    TickTime due = start + period_;
    while (true) {
        clock_->waitUntil(due, stop);
        if (stop.stop_requested()) return;
        const TickTime now = clock_->now();
        if (now < due) continue;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            if (!waiting_) waiting_ = now;
        }
        ready_.notify_one();
        // The next grid point after now: points passed while held up are skipped.
        due += period_ * ((now - due) / period_ + 1);
    }
}

}  // namespace testbed
