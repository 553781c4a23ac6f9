#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/error.hpp"

namespace rtc::ice {

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relay };

std::string_view toString(CandidateType type);  // "host", "srflx", "prflx", "relay"

// One ICE candidate as an SDP "candidate" attribute carries it (RFC 8839).
struct Candidate {
    std::string foundation;
    uint16_t component = 1;
    std::string transport = "udp";  // lower case as parsed: "udp" or "tcp"
    uint32_t priority = 0;
    std::string address;  // an IP address in text form, or a ".local" host name
    uint16_t port = 0;
    CandidateType type = CandidateType::Host;
    std::string relatedAddress;  // empty when absent
    uint16_t relatedPort = 0;
    std::vector<std::pair<std::string, std::string>> extensions;  // in order, e.g. {"generation","0"}
};

// Parses the value of a "candidate" attribute, with or without the "candidate:" prefix.
std::pair<Candidate, Error> parseCandidate(std::string_view value);

// The attribute value, without the "candidate:" prefix:
// "<foundation> <component> udp <priority> <address> <port> typ <type>[ raddr <a> rport <p>][ <ext> <val>]..."
std::string formatCandidate(const Candidate& candidate);

// RFC 8445 priority of a candidate: (2^24)*type preference + (2^8)*local preference + (256 - component).
uint32_t candidatePriority(CandidateType type, uint16_t localPreference, uint16_t component);

}  // namespace rtc::ice
