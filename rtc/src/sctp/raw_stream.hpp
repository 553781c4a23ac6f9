#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rtc/data_channel.hpp"
#include "sctp/receive_budget.hpp"

namespace rtc::sctp {

// The message stream of one channel: whole messages queued in order of completion,
// read one per call, then the error that ended the stream.
class RawStream : public rtc::RawChannel {
public:
    using Writer = std::function<Error(std::span<const uint8_t>)>;

    RawStream(std::shared_ptr<ReceiveBudget> budget, Writer writer);
    ~RawStream() override;

    // False, and the message dropped, when the connection's receive budget is spent.
    bool push(std::vector<uint8_t> message);
    // Reads fail with `reason` once the queue is empty; the first reason stays.
    void finish(Error reason);

    std::pair<size_t, Error> read(std::span<uint8_t> buf) override;
    Error write(std::span<const uint8_t> message) override;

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
