#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/error.hpp"

namespace rtc::sdp {

// "a=key" has no value, "a=key:value" has one (possibly empty).
struct Attribute {
    std::string key;
    std::optional<std::string> value;
};

struct MediaSection {
    std::string media;  // "audio", "video", "application", or anything a peer sends
    uint16_t port = 9;
    std::optional<uint16_t> portCount;
    std::string protocol;              // "UDP/TLS/RTP/SAVPF", "DTLS/SCTP", "UDP/DTLS/SCTP", ...
    std::vector<std::string> formats;  // "111", "5000", "webrtc-datachannel", ...
    std::optional<std::string> information;  // i=
    std::optional<std::string> connection;   // c= value, e.g. "IN IP4 0.0.0.0"
    std::vector<std::string> bandwidths;     // b= values
    std::optional<std::string> encryptionKey;  // k=
    std::vector<Attribute> attributes;

    // First attribute with this key, or null.
    const Attribute* attribute(std::string_view key) const;
    std::vector<const Attribute*> attributesWith(std::string_view key) const;
    bool has(std::string_view key) const { return attribute(key) != nullptr; }
};

struct Description {
    std::string version = "0";
    std::string origin;       // o= value
    std::string sessionName;  // s= value
    std::optional<std::string> information;
    std::optional<std::string> uri;
    std::vector<std::string> emails;
    std::vector<std::string> phones;
    std::optional<std::string> connection;
    std::vector<std::string> bandwidths;
    std::vector<std::string> timings;  // t= values
    std::vector<std::string> repeats;  // r= values, written after every t= line
    std::optional<std::string> timeZones;
    std::optional<std::string> encryptionKey;
    std::vector<Attribute> attributes;
    std::vector<MediaSection> media;

    const Attribute* attribute(std::string_view key) const;
    std::vector<const Attribute*> attributesWith(std::string_view key) const;
};

// Bounds of a text that parse() takes: far above any real offer, low enough that a
// hostile text costs little. Every line counts, blank ones too.
constexpr size_t kMaxTextSize = 1 << 20;
constexpr size_t kMaxLines = 10000;

// Parses an SDP text (CRLF or LF line ends). Never reads past the text; a refusal
// carries a text starting with "sdp: " that names the fault. A text that does not
// begin with a "v=" line is refused with "sdp: invalid syntax `%v`", whatever its size:
// %v runs from its first byte other than CR and LF to its first "=" included, or to its
// end. The bounds above apply to the other texts.
std::pair<Description, Error> parse(std::string_view text);

// Writes the description with CRLF line ends, lines in RFC 4566 order.
std::string write(const Description& description);

}  // namespace rtc::sdp
