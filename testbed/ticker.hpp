#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace testbed {

using TickTime = std::chrono::steady_clock::time_point;

// The time source of a Ticker; tests put a virtual one in its place.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual TickTime now() = 0;
    // Returns once now() has reached deadline, or soon after stop is requested.
    virtual void waitUntil(TickTime deadline, std::stop_token stop) = 0;
};

std::shared_ptr<TickClock> steadyTickClock();

// Ticks on a fixed grid: the first one period after construction, then one per
// period. At most one tick waits to be taken; ticks falling due meanwhile are
// dropped, and a late take does not move the grid. The period must be positive.
class Ticker {
public:
    explicit Ticker(std::chrono::nanoseconds period, std::shared_ptr<TickClock> clock = steadyTickClock());
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    // Blocks until a tick is waiting and takes it: the clock's time when it was put
    // in wait. Empty once the ticker is stopped.
    std::optional<TickTime> take();
    // No further ticks; a waiting one is dropped and blocked takes return empty.
    void stop();

private:
    void run(std::stop_token stop, TickTime start);

    const std::chrono::nanoseconds period_;
    const std::shared_ptr<TickClock> clock_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<TickTime> waiting_;
    bool stopped_ = false;
    std::jthread timer_;  // last, so it starts after everything it uses
};

}  // namespace testbed
