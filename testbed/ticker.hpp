#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace testbed {

using TickTime = std::chrono::steady_clock::time_point;

// The clock a ticker reads and sleeps on; tests give one that only moves when told.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual TickTime now() = 0;
    virtual void sleepUntil(TickTime deadline) = 0;
};

std::shared_ptr<TickClock> steadyTickClock();

// When ticks fall due. Ticks lie on a fixed grid, one period apart from the moment
// the schedule is made; at most one waits to be taken, and those that fall due
// while it waits are dropped.
class TickSchedule {
public:
    TickSchedule(TickTime created, std::chrono::nanoseconds period);
    // The grid point of the tick that is (or will be) waiting after the last take.
    TickTime nextDue() const;
    // The waiting tick is taken at `now` (not before it fell due).
    void taken(TickTime now);

private:
    TickTime created_;
    std::chrono::nanoseconds period_;
    TickTime lastTaken_;
};

// A periodic ticker: take() waits, with no time-out, for the waiting tick.
class Ticker {
public:
    explicit Ticker(std::chrono::nanoseconds period, std::shared_ptr<TickClock> clock = steadyTickClock());
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    // Returns the tick's grid time. Once the ticker is stopped it never returns.
    TickTime take();
    void stop();

private:
    std::shared_ptr<TickClock> clock_;
    TickSchedule schedule_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

}  // namespace testbed
