#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace testbed {

using TickTime = std::chrono::steady_clock::time_point;

// The timer facility beneath a Ticker: the kernel's in the programs, a virtual one in tests.
class TickTimer {
public:
    virtual ~TickTimer() = default;
    virtual TickTime now() = 0;
    // Falls due at `first` and then at each further period after it, on that grid,
    // however late anybody looks.
    virtual void start(TickTime first, std::chrono::nanoseconds period) = 0;
    // Blocks until the timer has fallen due since the last wait and tells how often;
    // 0 once interrupted.
    virtual uint64_t wait() = 0;
    // Ends a blocked wait and every later one.
    virtual void interrupt() = 0;
};

// A timerfd: its wait is a blocking read of the expiration count.
std::shared_ptr<TickTimer> kernelTickTimer();

// Ticks on a fixed grid: the first one period after construction, then one per
// period. At most one tick waits to be taken; ticks falling due meanwhile are
// dropped, and a late take does not move the grid. The period must be positive.
// Nothing runs between takes: the timer counts the grid points that pass.
class Ticker {
public:
    explicit Ticker(std::chrono::nanoseconds period, std::shared_ptr<TickTimer> timer = kernelTickTimer());
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    // Blocks until a tick is waiting and takes it: the grid point at which it fell
    // due. Empty once the ticker is stopped. One thread takes.
    std::optional<TickTime> take();
    // No further ticks, from any thread; a waiting one is dropped and a blocked take returns empty.
    void stop();

private:
    const std::chrono::nanoseconds period_;
    const std::shared_ptr<TickTimer> timer_;
    const TickTime first_;
    uint64_t passed_ = 0;  // grid points before the waiting tick: taken or dropped
    std::atomic<bool> stopped_{false};
};

}  // namespace testbed
