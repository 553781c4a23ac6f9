#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/address.hpp"
#include "rtc/error.hpp"

namespace rtc::stun {

enum class Class : uint8_t { Request, Indication, SuccessResponse, ErrorResponse };

constexpr uint16_t kBinding = 0x001;
constexpr uint16_t kErrorRoleConflict = 487;

using TransactionId = std::array<uint8_t, 12>;

// The attributes that ICE uses; the others are skipped when optional.
struct Message {
    Class messageClass = Class::Request;
    uint16_t method = kBinding;
    TransactionId transactionId{};
    std::optional<std::string> username;
    std::optional<uint32_t> priority;
    bool useCandidate = false;
    std::optional<uint64_t> iceControlling;
    std::optional<uint64_t> iceControlled;
    std::optional<net::Address> xorMappedAddress;
    std::optional<uint16_t> errorCode;
    std::string errorReason;

    // Filled by parse() only.
    std::vector<uint16_t> unknownRequired;  // comprehension-required types not understood
    std::optional<size_t> integrityOffset;  // where MESSAGE-INTEGRITY starts in the datagram
    bool hasFingerprint = false;            // present and valid
};

// True when the datagram is shaped like STUN (RFC 7983 demultiplexing plus the magic cookie).
bool looksLikeStun(std::span<const uint8_t> data);

// Parses and bounds-checks a whole STUN message; a FINGERPRINT present must be valid.
std::pair<Message, Error> parse(std::span<const uint8_t> data);

// Checks the MESSAGE-INTEGRITY of a datagram that parse() accepted as message.
bool checkIntegrity(std::span<const uint8_t> data, const Message& message, std::string_view key);

// Encodes the message; MESSAGE-INTEGRITY when key is given, then FINGERPRINT when asked.
std::vector<uint8_t> serialize(const Message& message, std::optional<std::string_view> key, bool withFingerprint);

}  // namespace rtc::stun
