#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace rtc::sctp {

// usrsctp once per process, without its own threads (so no raw sockets even as
// root): one thread drives its timers every 10 ms and runs the socket work that
// usrsctp's upcalls hand over, since reading a socket inside an upcall may deadlock.
// It lives until the process ends, so no exit path races a timer still firing.
class UsrsctpRuntime {
public:
    // Initialises usrsctp on first use; thread-safe.
    static UsrsctpRuntime& instance();

    void post(std::function<void()> work);

    UsrsctpRuntime(const UsrsctpRuntime&) = delete;
    UsrsctpRuntime& operator=(const UsrsctpRuntime&) = delete;

private:
    UsrsctpRuntime();
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
};

}  // namespace rtc::sctp
