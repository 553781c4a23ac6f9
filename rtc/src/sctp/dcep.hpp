#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rtc/data_channel.hpp"
#include "rtc/error.hpp"
#include "sctp/association.hpp"

// The data channel establishment protocol (RFC 8832): open and acknowledgement
// messages, and how channel options map onto their channel type.
namespace rtc::sctp::dcep {

enum MessageType : uint8_t { kAck = 0x02, kOpen = 0x03 };

enum ChannelType : uint8_t {
    kReliable = 0x00,
    kPartialReliableRexmit = 0x01,
    kPartialReliableTimed = 0x02,
    kReliableUnordered = 0x80,
    kPartialReliableRexmitUnordered = 0x81,
    kPartialReliableTimedUnordered = 0x82,
};

inline constexpr uint16_t kDefaultPriority = 256;

struct Open {
    uint8_t channelType = kReliable;
    uint16_t priority = kDefaultPriority;
    uint32_t reliability = 0;
    std::string label;
    std::string protocol;
};

struct Ack {};

using Message = std::variant<Open, Ack>;

// Label and protocol must each fit a 16-bit length.
std::vector<uint8_t> buildOpen(const Open& open);
std::vector<uint8_t> buildAck();
std::pair<Message, Error> parse(std::span<const uint8_t> data);

// The open message announcing a channel with these options.
Open openFor(const std::string& label, const DataChannelInit& init);
// How this side sends on a channel announced by this open message.
SendOptions sendOptionsFor(const Open& open);

}  // namespace rtc::sctp::dcep
