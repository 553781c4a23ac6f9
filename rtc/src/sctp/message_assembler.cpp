/*
 * Collects message pieces in one buffer per stream and hands the message over with its last piece.
 * `held_` stays equal to the total size of all buffers, so the limit is shared between streams.
 */
#include "sctp/message_assembler.hpp"

#include "log/log.hpp"

namespace rtc::sctp {

namespace {
const log::Logger log{"sctp"};
}

std::optional<std::vector<uint8_t>> MessageAssembler::add(uint16_t stream, std::span<const uint8_t> piece,
                                                          bool last) {
    if (discarding_.count(stream)) {
        if (last) discarding_.erase(stream);
        return std::nullopt;
    }
    // With a limit of 100 and 90 held, a piece of 20 drops this stream's message, even if other
    // streams hold most of the 90.
    if (held_ + piece.size() > limit_) {
        log.debug("dropping a message over {} bytes on stream {}", limit_, stream);
        abandon(stream);
        // Must follow abandon, which clears the mark; an overflowing last piece leaves nothing to
        // skip.
        if (!last) discarding_.insert(stream);
        return std::nullopt;
    }
    auto it = partial_.find(stream);
    if (it == partial_.end()) {
        if (last) return std::vector<uint8_t>(piece.begin(), piece.end());
        it = partial_.emplace(stream, std::vector<uint8_t>()).first;
    }
    it->second.insert(it->second.end(), piece.begin(), piece.end());
    held_ += piece.size();
    if (!last) return std::nullopt;
    auto message = std::move(it->second);
    held_ -= message.size();
    partial_.erase(it);
    return message;
}

void MessageAssembler::abandon(uint16_t stream) {
    // The rest of a message being discarded never comes either: the next piece starts anew.
    discarding_.erase(stream);
    auto it = partial_.find(stream);
    if (it == partial_.end()) return;
    held_ -= it->second.size();
    partial_.erase(it);
}

}  // namespace rtc::sctp
