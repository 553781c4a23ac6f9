#include "testbed/ticker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testbed {
namespace {

using namespace std::chrono_literals;

// Test time that moves only when the test says so, with a timer that keeps its grid
// as the kernel's does: it counts the points passed since the last wait.
class VirtualTimer final : public TickTimer {
public:
    TickTime now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void start(TickTime first, std::chrono::nanoseconds period) override {
        std::lock_guard lock(mutex_);
        first_ = first;
        period_ = period;
    }

    uint64_t wait() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return interrupted_ || passed() > counted_; });
        if (interrupted_) return 0;
        const uint64_t fell = passed() - counted_;
        counted_ += fell;
        return fell;
    }

    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }

    TickTime at(std::chrono::nanoseconds sinceStart) const { return TickTime{} + sinceStart; }

private:
    uint64_t passed() const { return now_ < first_ ? 0 : (now_ - first_) / period_ + 1; }

    std::mutex mutex_;
    std::condition_variable changed_;
    TickTime now_{};
    TickTime first_{};
    std::chrono::nanoseconds period_{1};
    uint64_t counted_ = 0;
    bool interrupted_ = false;
};

class TickerRules : public testing::Test {
protected:
    std::shared_ptr<VirtualTimer> clock = std::make_shared<VirtualTimer>();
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

TEST_F(TickerRules, HeldUpTakerSkipsPassedPointsAndKeepsTheGrid) {
    clock->advance(20ms);
    EXPECT_EQ(ticker.take(), clock->at(20ms));
    clock->advance(70ms);  // held up past the points 40, 60 and 80
    EXPECT_EQ(ticker.take(), clock->at(40ms));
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

TEST(Ticker, DestructionBeforeAnyTickDoesNotHang) {
    Ticker virtualTime(20ms, std::make_shared<VirtualTimer>());
    Ticker realTime(1h);
}

TEST(Ticker, StopWakesATakeBlockedOnTheKernelTimer) {
    Ticker ticker(1h);
    std::optional<TickTime> taken = TickTime{};
    std::thread taker([&] { taken = ticker.take(); });
    std::this_thread::sleep_for(20ms);  // most likely blocked by now; either way it must end
    ticker.stop();
    taker.join();
    EXPECT_EQ(taken, std::nullopt);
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
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ((ticks[i] - ticks[0]) % 20ms, 0ns);
}

TEST(Ticker, LateTakeInRealTimeKeepsTheKernelGrid) {
    const auto start = std::chrono::steady_clock::now();
    Ticker ticker(20ms);
    std::this_thread::sleep_for(70ms);
    const TickTime late = ticker.take().value();
    const TickTime next = ticker.take().value();
    const auto nextTaken = std::chrono::steady_clock::now();
    EXPECT_GE(late - start, 20ms);
    EXPECT_LT(late - start, 40ms);  // the first point passed, though taken after 70 ms or more
    EXPECT_GE(next - late, 60ms);   // the points passed meanwhile were dropped
    EXPECT_EQ((next - late) % 20ms, 0ns);
    EXPECT_GE(nextTaken, next);
}

}  // namespace
}  // namespace testbed
