#include "media/track.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "log/log.hpp"
#include "media/rtp.hpp"

namespace rtc::media {
namespace {

const log::Logger log{"media"};

// Enough for a few seconds of audio while the reader is held up; beyond it packets are dropped.
constexpr size_t kQueuedPackets = 512;
// The size of the buffer a packet is read into; a longer decrypted packet is refused.
constexpr size_t kReadBuffer = 1460;

}  // namespace

std::pair<RtpPacket, Error> readRtpPacket(std::span<const uint8_t> data) {
    if (data.size() > kReadBuffer) return {RtpPacket{}, Error("short buffer")};
    auto [header, err] = parseRtpHeader(data);
    if (err) return {RtpPacket{}, err};
    RtpPacket packet;
    packet.payloadType = header.payloadType.value;
    packet.sequenceNumber = header.sequenceNumber;
    packet.timestamp = header.timestamp;
    packet.ssrc = header.ssrc.value;
    packet.marker = header.marker;
    packet.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(header.headerSize),
                          data.end() - static_cast<std::ptrdiff_t>(header.paddingSize));
    return {std::move(packet), Error()};
}

struct RemoteTrackQueue::Impl {
    Ssrc ssrc{0};
    CodecRecord codec;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::vector<uint8_t>> packets;
    bool ended = false;
    uint64_t dropped = 0;
};

RemoteTrackQueue::RemoteTrackQueue(Ssrc ssrc, CodecRecord codec)
    : impl_(std::make_shared<Impl>()) {
    impl_->ssrc = ssrc;
    impl_->codec = std::move(codec);
}

PayloadType RemoteTrackQueue::payloadType() const { return PayloadType(impl_->codec.payloadType); }
CodecRecord RemoteTrackQueue::codec() const { return impl_->codec; }
Ssrc RemoteTrackQueue::ssrc() const { return impl_->ssrc; }

void RemoteTrackQueue::push(std::vector<uint8_t> decrypted) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->ended) return;
        if (impl_->packets.size() >= kQueuedPackets) {
            ++impl_->dropped;
            log.debug("track {}: queue full, {} packets dropped so far", impl_->ssrc.value, impl_->dropped);
            return;
        }
        impl_->packets.push_back(std::move(decrypted));
    }
    impl_->arrived.notify_one();
}

void RemoteTrackQueue::end() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ended = true;
    }
    impl_->arrived.notify_all();
}

std::pair<RtpPacket, Error> RemoteTrackQueue::readRtp() {
    std::vector<uint8_t> data;
    {
        std::unique_lock lock(impl_->mutex);
        // The condition is checked before sleeping, so an earlier push() or end() is not missed.
        impl_->arrived.wait(lock, [&] { return !impl_->packets.empty() || impl_->ended; });
        // Empty here implies ended; packets queued before end() are handed out first.
        if (impl_->packets.empty()) return {RtpPacket{}, Error("EOF")};
        data = std::move(impl_->packets.front());
        impl_->packets.pop_front();
    }
    // Parsed outside the lock, so push() is not held up.
    return readRtpPacket(data);
}

}  // namespace rtc::media
