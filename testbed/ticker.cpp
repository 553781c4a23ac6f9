#include "testbed/ticker.hpp"

#include <thread>

namespace testbed {
namespace {

class SteadyTickClock : public TickClock {
public:
    TickTime now() override { return std::chrono::steady_clock::now(); }
    void sleepUntil(TickTime deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

std::shared_ptr<TickClock> steadyTickClock() { return std::make_shared<SteadyTickClock>(); }

TickSchedule::TickSchedule(TickTime created, std::chrono::nanoseconds period)
    : created_(created), period_(period), lastTaken_(created) {}

TickTime TickSchedule::nextDue() const {
    // The first grid point after the last take; the ones before it were dropped.
    auto passed = (lastTaken_ - created_) / period_;
    return created_ + (passed + 1) * period_;
}

void TickSchedule::taken(TickTime now) {
    TickTime due = nextDue();
    lastTaken_ = now > due ? now : due;
}

Ticker::Ticker(std::chrono::nanoseconds period, std::shared_ptr<TickClock> clock)
    : clock_(std::move(clock)), schedule_(clock_->now(), period) {}

Ticker::~Ticker() { stop(); }

TickTime Ticker::take() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stop_) {
                stopped_.wait(lock, [] { return false; });
            }
        }
        TickTime due = schedule_.nextDue();
        TickTime now = clock_->now();
        if (due <= now) {
            schedule_.taken(now);
            return due;
        }
        clock_->sleepUntil(due);
    }
}

void Ticker::stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
}

}  // namespace testbed
