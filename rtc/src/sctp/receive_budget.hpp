#pragma once

#include <atomic>
#include <cstddef>

namespace rtc::sctp {

// The bytes that the unread messages of all streams of one connection may hold.
class ReceiveBudget {
public:
    explicit ReceiveBudget(size_t limit) : limit_(limit) {}

    bool take(size_t bytes) {
        size_t used = used_.load();
        do {
            if (bytes > limit_ - used) return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }

    void give(size_t bytes) { used_ -= bytes; }

private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

}  // namespace rtc::sctp
