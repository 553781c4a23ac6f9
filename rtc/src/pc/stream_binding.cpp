/*
 * Sorts decrypted RTP packets by SSRC into known, refused and new streams. The verdict on a
 * stream's first packet is remembered in one of two sets, so later packets are settled by lookup
 * alone.
 */
#include "pc/stream_binding.hpp"

#include <algorithm>
#include <utility>

#include "media/rtp.hpp"
#include "media/track.hpp"
#include "net/byte_order.hpp"

namespace rtc::pc {

StreamBinder::StreamBinder(IncomingStreams streams, CodecRegistry codecs)
    : streams_(std::move(streams)), codecs_(std::move(codecs)) {}

Binding StreamBinder::classify(std::span<const uint8_t> decrypted) {
    // Too short to hold an SSRC: dropped with no reason, and no stream is marked.
    if (decrypted.size() < media::kRtpFixedHeaderSize) return {};
    const media::Ssrc ssrc(net::readU32(&decrypted[8]));
    if (bound_.count(ssrc)) return {Binding::Verdict::Deliver, ssrc, std::nullopt, {}};
    if (dropped_.count(ssrc)) return {Binding::Verdict::Drop, ssrc, std::nullopt, {}};
    const auto& declared = streams_.declaredSsrcs;
    if (std::find(declared.begin(), declared.end(), ssrc) == declared.end() && !streams_.acceptUndeclared)
        return drop(ssrc, "no transceiver is bound to it");
    // Only an unknown stream's packet is parsed here.
    auto [first, err] = media::readRtpPacket(decrypted);
    if (err) return drop(ssrc, err.text());
    auto codec = codecs_.byPayloadType(first.payloadType);
    if (!codec) return drop(ssrc, "no codec has payload type " + std::to_string(first.payloadType));
    bound_.insert(ssrc);
    return {Binding::Verdict::NewTrack, ssrc, std::move(codec), {}};
}

Binding StreamBinder::drop(media::Ssrc ssrc, std::string reason) {
    // Later packets then match the earlier lookup, so the reason is given once.
    dropped_.insert(ssrc);
    return {Binding::Verdict::Drop, ssrc, std::nullopt, std::move(reason)};
}

}  // namespace rtc::pc
