#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace rtc::sctp {

// Joins the pieces of partially delivered messages per stream, holding at most
// `limit` bytes over all streams; a message that outgrows it is dropped whole.
class MessageAssembler {
public:
    explicit MessageAssembler(size_t limit) : limit_(limit) {}

    // The whole message once its last piece has come.
    std::optional<std::vector<uint8_t>> add(uint16_t stream, std::span<const uint8_t> piece, bool last);
    // The rest of the stream's message will never come.
    void abandon(uint16_t stream);

private:
    const size_t limit_;
    size_t held_ = 0;
    std::map<uint16_t, std::vector<uint8_t>> partial_;
    std::set<uint16_t> discarding_;
};

}  // namespace rtc::sctp
