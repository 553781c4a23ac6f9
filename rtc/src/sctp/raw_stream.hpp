#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "rtc/error.hpp"
#include "sctp/receive_budget.hpp"

namespace rtc::sctp {

// The message stream of one channel: whole messages queued in order of completion,
// read one per call, then the error that ended the stream; the public raw channel wraps it.
class RawStream {
public:
    using Writer = std::function<Error(std::span<const uint8_t>)>;

    RawStream(std::shared_ptr<ReceiveBudget> budget, Writer writer);
    ~RawStream();

    // False, and the message dropped, when the connection's receive budget is spent.
    bool push(std::vector<uint8_t> message);
    // Reads fail with `reason` once the queue is empty; the first reason stays.
    void finish(Error reason);

    // Waits for one whole message and copies it into buf; "short buffer" when it does not
    // fit (the message is then gone), the reason of finish() once the queue is empty.
    std::pair<size_t, Error> read(std::span<uint8_t> buf);
    Error write(std::span<const uint8_t> message);

private:
    // Per-message bookkeeping is charged too, so empty messages cannot pile up unbounded.
    static size_t cost(const std::vector<uint8_t>& m) { return m.size() + sizeof(std::vector<uint8_t>); }

    const std::shared_ptr<ReceiveBudget> budget_;
    const Writer writer_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<uint8_t>> queue_;
    std::optional<Error> end_;
};

}  // namespace rtc::sctp
