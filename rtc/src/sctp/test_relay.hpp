#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "sctp/association.hpp"

// Test support: the workers of two associations in one thread. It carries SCTP packets
// between them, records them, drops those a test picks, runs work they post and
// advances their timers every 10 ms, each side through its Hold, which takes the lock
// of the side and drains it after the call; a test does the same for a call of its own.
namespace rtc::sctp::testing {

// One DATA chunk as it travels in an SCTP packet (RFC 4960 3.3.1).
struct DataChunk {
    uint8_t flags;
    StreamId stream;
    Ppid ppid;
    std::vector<uint8_t> userData;
    bool unordered() const { return flags & 0x04; }
    bool beginning() const { return flags & 0x02; }
};

inline uint32_t readU32(std::span<const uint8_t> d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

inline std::vector<DataChunk> dataChunks(std::span<const uint8_t> packet) {
    std::vector<DataChunk> chunks;
    size_t at = 12;  // common header
    while (at + 4 <= packet.size()) {
        const size_t length = size_t(packet[at + 2]) << 8 | packet[at + 3];
        if (length < 4 || at + length > packet.size()) break;
        if (packet[at] == 0 && length >= 16) {
            const auto body = packet.subspan(at + 16, length - 16);
            chunks.push_back({packet[at + 1], StreamId(uint16_t(packet[at + 8] << 8 | packet[at + 9])),
                              Ppid(readU32(packet, at + 12)),
                              std::vector<uint8_t>(body.begin(), body.end())});
        }
        at += (length + 3) & ~size_t(3);
    }
    return chunks;
}

class Relay {
public:
    enum Side { A = 0, B = 1 };
    // Return true to drop a packet sent by `from`.
    using DropRule = std::function<bool(Side from, const std::vector<uint8_t>& packet)>;
    // Runs a call under the side's lock and drains the side after it.
    using Hold = std::function<void(const std::function<void()>& call)>;

    Relay() : thread_([this] { run(); }) {}
    ~Relay() {
        {
            std::lock_guard lock(queueMutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // For the association of side `from`: its work from outside its calls.
    Association::Post poster(Side from) {
        return [this, from](std::function<void()> work) {
            {
                std::lock_guard lock(queueMutex_);
                queue_.push_back({from, {}, std::move(work)});
            }
            wake_.notify_one();
        };
    }

    // Puts packets of side `from` on the wire.
    void send(Side from, std::vector<std::vector<uint8_t>> packets) {
        if (packets.empty()) return;
        {
            std::lock_guard lock(queueMutex_);
            for (auto& packet : packets) {
                sent_.push_back({from, packet});
                queue_.push_back({from, std::move(packet), nullptr});
            }
        }
        wake_.notify_one();
    }

    // After a call of side `from`, under its lock, as its owner takes the output: the
    // packets onto the wire, the events to `handle`, until none are left.
    template <typename Handle>
    void drain(Side from, Association& association, Handle handle) {
        for (;;) {
            send(from, association.takePackets());
            auto events = association.takeEvents();
            if (events.empty()) return;
            for (auto& event : events) handle(std::move(event));
        }
    }

    // Set an endpoint to null before destroying it.
    void connect(Side side, Association* association, Hold hold = nullptr) {
        std::lock_guard lock(endpointMutex_);
        endpoints_[side] = association;
        holds_[side] = std::move(hold);
    }

    void setDropRule(DropRule rule) {
        std::lock_guard lock(queueMutex_);
        drop_ = std::move(rule);
    }

    // Every packet sent so far, with its sender.
    std::vector<std::pair<Side, std::vector<uint8_t>>> sent() {
        std::lock_guard lock(queueMutex_);
        return sent_;
    }

    std::vector<DataChunk> dataChunksFrom(Side from) {
        std::vector<DataChunk> all;
        for (const auto& [side, packet] : sent())
            if (side == from)
                for (auto& chunk : dataChunks(packet)) all.push_back(std::move(chunk));
        return all;
    }

private:
    struct Item {
        Side from;
        std::vector<uint8_t> packet;
        std::function<void()> work;  // posted by `from`, else a packet for the other side
    };

    template <typename F>
    void on(Side side, F f) {
        std::lock_guard endpointLock(endpointMutex_);
        if (!endpoints_[side]) return;
        holds_[side]([&] { f(*endpoints_[side]); });
    }

    void run() {
        auto nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        std::unique_lock lock(queueMutex_);
        for (;;) {
            wake_.wait_until(lock, nextTick, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            if (std::chrono::steady_clock::now() >= nextTick) {
                nextTick += std::chrono::milliseconds(10);
                lock.unlock();
                for (Side side : {A, B}) on(side, [](Association& a) { a.handleTimers(); });
                lock.lock();
                continue;
            }
            auto item = std::move(queue_.front());
            queue_.pop_front();
            const bool dropped = !item.work && drop_ && drop_(item.from, item.packet);
            lock.unlock();
            if (item.work)
                on(item.from, [&](Association&) { item.work(); });
            else if (!dropped)
                on(Side(1 - item.from), [&](Association& to) { to.handlePacket(item.packet); });
            lock.lock();
        }
    }

    std::mutex queueMutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::vector<std::pair<Side, std::vector<uint8_t>>> sent_;
    DropRule drop_;
    bool stopping_ = false;
    std::mutex endpointMutex_;
    Association* endpoints_[2] = {nullptr, nullptr};
    Hold holds_[2];
    std::thread thread_;
};

// Waits, in real time but bounded, for a condition that other threads make true.
template <typename Predicate>
bool waitFor(std::mutex& mutex, std::condition_variable& cv, Predicate done,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, done);
}

}  // namespace rtc::sctp::testing
