/*
 * Makes codec records and keeps them in the order they were registered. Lookups go through the
 * whole list and hand out copies, so a caller may change a result without touching the registry.
 */
#include "rtc/codec.hpp"

namespace rtc {

std::string_view toString(MediaKind kind) { return kind == MediaKind::Audio ? "audio" : "video"; }

std::string CodecRecord::mimeType() const { return std::string(toString(kind)) + "/" + name; }

CodecRecord makeOpusCodec(uint8_t payloadType, uint32_t clockRate) {
    CodecRecord opus;
    opus.kind = MediaKind::Audio;
    opus.name = "opus";
    opus.clockRate = clockRate;
    opus.channels = 2;
    opus.formatParameters = "minptime=10;useinbandfec=1";
    opus.payloadType = payloadType;
    return opus;
}

uint8_t CodecRegistry::registerCodec(CodecRecord record) {
    records_.push_back(std::move(record));
    return records_.back().payloadType;
}

std::vector<CodecRecord> CodecRegistry::byKind(MediaKind kind) const {
    std::vector<CodecRecord> out;
    for (const auto& r : records_)
        if (r.kind == kind) out.push_back(r);
    return out;
}

// The first match wins: of two records with payload type 96, the one registered later is never
// returned here, though byKind() still lists it.
std::optional<CodecRecord> CodecRegistry::byPayloadType(uint8_t payloadType) const {
    for (const auto& r : records_)
        if (r.payloadType == payloadType) return r;
    return std::nullopt;
}

}  // namespace rtc
