#include "testbed/ticker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace testbed {
namespace {

using namespace std::chrono_literals;

// Moves only when the ticker sleeps on it or the test advances it.
class VirtualClock : public TickClock {
public:
    TickTime now() override { return now_; }
    void sleepUntil(TickTime deadline) override {
        if (deadline > now_) now_ = deadline;
    }
    void advance(std::chrono::nanoseconds d) { now_ += d; }

private:
    TickTime now_ = TickTime() + 1000h;
};

TEST(Ticker, FirstTickOnePeriodAfterItIsMadeThenOnTheGrid) {
    auto clock = std::make_shared<VirtualClock>();
    TickTime made = clock->now();
    Ticker ticker(20ms, clock);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(ticker.take(), made + k * 20ms);
        EXPECT_EQ(clock->now(), made + k * 20ms);
        clock->advance(3ms);  // a pass that takes less than a period keeps the grid
    }
}

TEST(Ticker, SlowPassTakesTheWaitingTickAtOnceAndDropsTheRest) {
    auto clock = std::make_shared<VirtualClock>();
    TickTime made = clock->now();
    Ticker ticker(20ms, clock);
    EXPECT_EQ(ticker.take(), made + 20ms);
    clock->advance(70ms);  // grid points 40, 60 and 80 pass while nobody takes
    TickTime late = clock->now();
    EXPECT_EQ(ticker.take(), made + 40ms);  // the one waiting tick, taken at once
    EXPECT_EQ(clock->now(), late);
    EXPECT_EQ(ticker.take(), made + 100ms);  // 60 and 80 were dropped; back on the grid
    EXPECT_EQ(ticker.take(), made + 120ms);
}

TEST(Ticker, NeverMoreTicksThanWholePeriodsPassed) {
    auto clock = std::make_shared<VirtualClock>();
    TickTime made = clock->now();
    Ticker ticker(20ms, clock);
    int taken = 0;
    for (int pass = 0; pass < 200; ++pass) {
        ticker.take();
        ++taken;
        EXPECT_LE(taken, (clock->now() - made) / 20ms);
        clock->advance(std::chrono::milliseconds((pass * 37) % 55));
    }
}

TEST(TickSchedule, LateTakeDoesNotShiftTheGrid) {
    TickTime t0;
    TickSchedule s(t0, 20ms);
    EXPECT_EQ(s.nextDue(), t0 + 20ms);
    s.taken(t0 + 33ms);
    EXPECT_EQ(s.nextDue(), t0 + 40ms);
    s.taken(t0 + 40ms);
    EXPECT_EQ(s.nextDue(), t0 + 60ms);
    s.taken(t0 + 10ms);  // taking before it falls due means taking at the due time
    EXPECT_EQ(s.nextDue(), t0 + 80ms);
}

TEST(Ticker, StoppedTickerGivesNoMoreTicks) {
    auto clock = std::make_shared<VirtualClock>();
    auto ticker = std::make_shared<Ticker>(20ms, clock);
    ticker->take();
    ticker->stop();
    std::atomic<bool> returned{false};
    std::thread([ticker, &returned] {
        ticker->take();
        returned = true;
    }).detach();
    clock->advance(1s);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
}

TEST(Ticker, RealClockSmoke) {
    auto start = std::chrono::steady_clock::now();
    Ticker ticker(20ms);
    for (int i = 0; i < 5; ++i) ticker.take();
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 100ms);
    EXPECT_LT(elapsed, 2s);
}

}  // namespace
}  // namespace testbed
