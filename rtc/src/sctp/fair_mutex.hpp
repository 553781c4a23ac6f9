#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rtc::sctp {

// A mutex handed over in the order of asking: a worker flooded with datagrams, which
// takes it again at once for the next one, never keeps a waiting sender out.
class FairMutex {
public:
    void lock() {
        std::unique_lock lock(mutex_);
        const uint64_t ticket = next_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
    }

    void unlock() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

}  // namespace rtc::sctp
