#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtc {

enum class MediaKind { Audio, Video };

std::string_view toString(MediaKind kind);  // "audio" or "video"

struct RtcpFeedback {
    std::string type;
    std::string parameter;
};

struct CodecRecord {
    MediaKind kind = MediaKind::Audio;
    std::string name;
    uint32_t clockRate = 0;
    uint16_t channels = 0;
    std::string formatParameters;
    std::vector<RtcpFeedback> feedback;
    uint8_t payloadType = 0;

    std::string mimeType() const;  // kind, "/", name
};

// Opus (RFC 7587): two channels, "minptime=10;useinbandfec=1", no feedback.
CodecRecord makeOpusCodec(uint8_t payloadType, uint32_t clockRate);

// Ordered list of codec records; registering appends without merging.
class CodecRegistry {
public:
    uint8_t registerCodec(CodecRecord record);
    std::vector<CodecRecord> byKind(MediaKind kind) const;
    std::optional<CodecRecord> byPayloadType(uint8_t payloadType) const;

private:
    std::vector<CodecRecord> records_;
};

}  // namespace rtc
