#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "media/ssrc.hpp"
#include "rtc/codec.hpp"

namespace rtc::pc {

// Which incoming RTP streams become remote tracks.
struct IncomingStreams {
    std::vector<media::Ssrc> declaredSsrcs;  // of the answered sections that the peer sends in
    bool acceptUndeclared = false;           // one media section without a=ssrc: every unknown SSRC binds
};

// What becomes of one decrypted RTP packet.
struct Binding {
    enum class Verdict {
        Deliver,   // to the stream's track, whose read reports what is wrong with it
        NewTrack,  // the stream's first packet: a track is made, the packet not delivered
        Drop,
    } verdict = Verdict::Drop;
    media::Ssrc ssrc{0};
    std::optional<CodecRecord> codec;  // of a new track
    std::string dropReason;            // set when a stream is dropped for good, once
};

// The binding rules of one connection; no sockets, threads or clocks. A stream's first
// packet is read as its track would read it, to learn the payload type; a stream that
// fails that read, has no codec or no transceiver is dropped for good.
class StreamBinder {
public:
    StreamBinder(IncomingStreams streams, CodecRegistry codecs);

    Binding classify(std::span<const uint8_t> decrypted);

private:
    Binding drop(media::Ssrc ssrc, std::string reason);

    IncomingStreams streams_;
    CodecRegistry codecs_;
    std::set<media::Ssrc> bound_;
    std::set<media::Ssrc> dropped_;
};

}  // namespace rtc::pc
