/*
 * Hands messages from push to blocking read calls through a queue guarded by mutex_. A queued
 * message holds budget that push takes and either read or the destructor gives back. Messages
 * queued before finish can still be read after it.
 */
#include "sctp/raw_stream.hpp"

#include <algorithm>

namespace rtc::sctp {

RawStream::RawStream(std::shared_ptr<ReceiveBudget> budget, Writer writer)
    : budget_(std::move(budget)), writer_(std::move(writer)) {}

RawStream::~RawStream() {
    for (const auto& m : queue_) budget_->give(cost(m));
}

bool RawStream::push(std::vector<uint8_t> message) {
    std::lock_guard lock(mutex_);
    if (end_ || !budget_->take(cost(message))) return false;
    queue_.push_back(std::move(message));
    arrived_.notify_one();
    return true;
}

void RawStream::finish(Error reason) {
    std::lock_guard lock(mutex_);
    if (!end_) end_ = std::move(reason);
    // The end concerns every waiting reader, not just one.
    arrived_.notify_all();
}

std::pair<size_t, Error> RawStream::read(std::span<uint8_t> buf) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !queue_.empty() || end_; });
    if (queue_.empty()) return {0, *end_};
    auto message = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    budget_->give(cost(message));
    // The message has already left the queue, so a buffer that is too small loses it.
    if (message.size() > buf.size()) return {0, Error("short buffer")};
    std::copy(message.begin(), message.end(), buf.begin());
    return {message.size(), Error()};
}

Error RawStream::write(std::span<const uint8_t> message) { return writer_(message); }

}  // namespace rtc::sctp
