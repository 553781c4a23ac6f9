#include "testbed/ticker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace testbed {
namespace {

using namespace std::chrono_literals;

// Test time that moves only when the test says so. advance() returns once the
// ticker's timer has dealt with the new time and waits again for a later one, so
// every tick that falls due is in place (or dropped) before the test looks.
class VirtualClock final : public TickClock {
public:
    TickTime now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void waitUntil(TickTime deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        waitingFor_ = deadline;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return now_ >= deadline; });
        waitingFor_.reset();
    }

    void advance(std::chrono::nanoseconds by) {
        std::unique_lock lock(mutex_);
        now_ += by;
        changed_.notify_all();
        changed_.wait(lock, [&] { return waitingFor_ && *waitingFor_ > now_; });
    }

    TickTime at(std::chrono::nanoseconds sinceStart) const { return TickTime{} + sinceStart; }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    TickTime now_{};
    std::optional<TickTime> waitingFor_;
};

class TickerRules : public testing::Test {
protected:
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    Ticker ticker{20ms, clock};
};

TEST_F(TickerRules, FirstTickFallsDueOnePeriodAfterMaking) {
    clock->advance(20ms - 1ns);
    clock->advance(1ns);
    EXPECT_EQ(ticker.take(), clock->at(20ms));  // an earlier tick would have taken the slot
    clock->advance(20ms);
    EXPECT_EQ(ticker.take(), clock->at(40ms));
}

TEST_F(TickerRules, AtMostOneTickWaitsAndLaterOnesAreDropped) {
    clock->advance(20ms);
    clock->advance(20ms);  // falls due while the first waits
    clock->advance(20ms);
    EXPECT_EQ(ticker.take(), clock->at(20ms));
    clock->advance(20ms);
    EXPECT_EQ(ticker.take(), clock->at(80ms));  // 40 and 60 were dropped
}

TEST_F(TickerRules, LateTakeDoesNotShiftTheGrid) {
    clock->advance(20ms);
    clock->advance(15ms);
    EXPECT_EQ(ticker.take(), clock->at(20ms));  // taken at 35
    clock->advance(5ms);
    EXPECT_EQ(ticker.take(), clock->at(40ms));
}

TEST_F(TickerRules, HeldUpTimerSkipsPassedPointsAndKeepsTheGrid) {
    clock->advance(20ms);
    EXPECT_EQ(ticker.take(), clock->at(20ms));
    clock->advance(70ms);  // held up past the points 40, 60 and 80
    EXPECT_EQ(ticker.take(), clock->at(90ms));
    clock->advance(9ms);
    clock->advance(1ms);
    EXPECT_EQ(ticker.take(), clock->at(100ms));
    clock->advance(20ms);
    EXPECT_EQ(ticker.take(), clock->at(120ms));
}

TEST_F(TickerRules, StoppedTickerGivesNoMoreTicks) {
    clock->advance(20ms);  // a tick waits when the ticker stops
    ticker.stop();
    EXPECT_EQ(ticker.take(), std::nullopt);
    ticker.stop();
}

TEST_F(TickerRules, StopWakesABlockedTake) {
    std::optional<TickTime> taken = TickTime{};
    std::thread taker([&] { taken = ticker.take(); });
    ticker.stop();
    taker.join();
    EXPECT_EQ(taken, std::nullopt);
}

TEST(Ticker, DestructionDuringAWaitDoesNotHang) {
    Ticker virtualTime(20ms, std::make_shared<VirtualClock>());
    Ticker realTime(1h);
}

TEST(Ticker, TicksInRealTime) {
    const auto start = std::chrono::steady_clock::now();
    Ticker ticker(20ms);
    std::vector<TickTime> ticks;
    for (int i = 0; i < 5; ++i) ticks.push_back(ticker.take().value());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(ticks.front() - start, 20ms);
    EXPECT_GE(elapsed, 100ms);  // never more ticks than grid points passed
    EXPECT_LT(elapsed, 2s);
}

}  // namespace
}  // namespace testbed
