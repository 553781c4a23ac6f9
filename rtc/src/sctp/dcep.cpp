/*
 * Translates between channel options, the open message that announces a channel, and its bytes. On
 * the announcing side openFor chooses the channel type and reliability, and buildOpen serializes
 * them; on the other side parse validates the bytes and sendOptionsFor turns the resulting Open
 * into sending rules. The functions share no state. A failed parse still carries an Ack as filler,
 * so the Error has to be checked before the message is looked at.
 */
#include "sctp/dcep.hpp"

#include <fmt/format.h>

#include "net/byte_order.hpp"

namespace rtc::sctp::dcep {

namespace {

constexpr size_t kOpenHeaderSize = 12;
constexpr uint8_t kUnorderedBit = 0x80;

using net::putU16;
using net::putU32;

bool knownChannelType(uint8_t type) {
    switch (type) {
        case kReliable:
        case kPartialReliableRexmit:
        case kPartialReliableTimed:
        case kReliableUnordered:
        case kPartialReliableRexmitUnordered:
        case kPartialReliableTimedUnordered:
            return true;
        default:
            return false;
    }
}

std::pair<Message, Error> parseOpen(std::span<const uint8_t> data) {
    // The fixed fields are read at offsets up to 11, so nothing past the type byte may be touched
    // before this check.
    if (data.size() < kOpenHeaderSize)
        return {Ack{}, Error(fmt::format("open message too short: {} bytes", data.size()))};
    Open open;
    open.channelType = data[1];
    if (!knownChannelType(open.channelType))
        return {Ack{}, Error(fmt::format("unknown channel type 0x{:02x}", open.channelType))};
    open.priority = net::readU16(&data[2]);
    open.reliability = net::readU32(&data[4]);
    const size_t labelLength = net::readU16(&data[8]);
    const size_t protocolLength = net::readU16(&data[10]);
    // The lengths must account for every byte, neither fewer nor more. The sum is taken in size_t
    // and peaks at 12 + 65535 + 65535 = 131082, so it cannot wrap.
    if (kOpenHeaderSize + labelLength + protocolLength != data.size())
        return {Ack{}, Error(fmt::format("open message lengths {}+{} do not match its {} bytes", labelLength,
                                         protocolLength, data.size()))};
    const auto* text = reinterpret_cast<const char*>(data.data() + kOpenHeaderSize);
    open.label.assign(text, labelLength);
    open.protocol.assign(text + labelLength, protocolLength);
    return {std::move(open), Error()};
}

}  // namespace

std::vector<uint8_t> buildOpen(const Open& open) {
    std::vector<uint8_t> out;
    out.reserve(kOpenHeaderSize + open.label.size() + open.protocol.size());
    out.push_back(kOpen);
    out.push_back(open.channelType);
    putU16(out, open.priority);
    putU32(out, open.reliability);
    putU16(out, static_cast<uint16_t>(open.label.size()));
    putU16(out, static_cast<uint16_t>(open.protocol.size()));
    out.insert(out.end(), open.label.begin(), open.label.end());
    out.insert(out.end(), open.protocol.begin(), open.protocol.end());
    return out;
}

std::vector<uint8_t> buildAck() { return {kAck}; }

std::pair<Message, Error> parse(std::span<const uint8_t> data) {
    if (data.empty()) return {Ack{}, Error("empty DCEP message")};
    switch (data[0]) {
        case kOpen:
            return parseOpen(data);
        case kAck:
            // RFC 8832 gives the acknowledgement no body; trailing bytes are tolerated.
            return {Ack{}, Error()};
        default:
            return {Ack{}, Error(fmt::format("unknown DCEP message type 0x{:02x}", data[0]))};
    }
}

Open openFor(const std::string& label, const DataChannelInit& init) {
    Open open;
    open.label = label;
    open.protocol = init.protocol.value_or("");
    uint8_t type = kReliable;
    // Tests presence, not value: a limit of 0 retransmissions still selects the partially reliable
    // type. When both limits are set, the retransmission count wins and the lifetime is ignored.
    if (init.maxRetransmits) {
        type = kPartialReliableRexmit;
        open.reliability = *init.maxRetransmits;
    } else if (init.maxPacketLifeTime) {
        type = kPartialReliableTimed;
        open.reliability = *init.maxPacketLifeTime;
    }
    // Ordering is a separate bit on top of the reliability type, so 0x01 becomes 0x81; unset means
    // ordered.
    if (!init.ordered.value_or(true)) type |= kUnorderedBit;
    open.channelType = type;
    return open;
}

SendOptions sendOptionsFor(const Open& open) {
    SendOptions options;
    options.unordered = (open.channelType & kUnorderedBit) != 0;
    // With the unordered bit masked off, each pair of types shares one case: 0x82 gives unordered
    // plus the 0x02 lifetime policy. Reliable types keep the defaults of SendOptions.
    switch (open.channelType & ~kUnorderedBit) {
        case kPartialReliableRexmit:
            options.policy = SendOptions::Policy::Retransmits;
            options.value = open.reliability;
            break;
        case kPartialReliableTimed:
            options.policy = SendOptions::Policy::LifetimeMs;
            options.value = open.reliability;
            break;
        default:
            break;
    }
    return options;
}

}  // namespace rtc::sctp::dcep
