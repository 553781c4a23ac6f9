#pragma once

#include <string>
#include <vector>

namespace rtc {

enum class IceTransportPolicy { Unset, All, Relay };
enum class BundlePolicy { Unset, Balanced, MaxCompat, MaxBundle };
enum class RtcpMuxPolicy { Unset, Negotiate, Require };

// Peer-connection configuration; every member empty or unset selects the stack's default.
struct Configuration {
    std::vector<std::string> iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::Unset;
    BundlePolicy bundlePolicy = BundlePolicy::Unset;
    RtcpMuxPolicy rtcpMuxPolicy = RtcpMuxPolicy::Unset;
    std::string peerIdentity;
    unsigned iceCandidatePoolSize = 0;
};

}  // namespace rtc
