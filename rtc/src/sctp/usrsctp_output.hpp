#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace rtc::sctp {

using PacketSink = std::function<void(std::vector<uint8_t> packet)>;

// usrsctp's one output function for all AF_CONN addresses: it hands each packet to
// the sink registered for its address. After unregisterOutput() returns, that sink is
// neither running nor called again.
int usrsctpOutput(void* address, void* buffer, size_t length, uint8_t tos, uint8_t setDf);
void registerOutput(void* address, PacketSink sink);
void unregisterOutput(void* address);

}  // namespace rtc::sctp
