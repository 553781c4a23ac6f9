/*
 * Gives the fixed lower-case names of description types, ICE states and signaling states. Each
 * view points at a string literal, so it stays valid for the whole run and needs no copy.
 */
#include "rtc/ice_connection_state.hpp"
#include "rtc/session_description.hpp"

namespace rtc {

std::string_view toString(SdpType type) {
    switch (type) {
        case SdpType::Offer: return "offer";
        case SdpType::Pranswer: return "pranswer";
        case SdpType::Answer: return "answer";
        case SdpType::Rollback: return "rollback";
        // Takes in SdpType::Unknown as well as values outside the enumeration.
        default: return "unknown";
    }
}

std::string_view toString(IceConnectionState state) {
    switch (state) {
        case IceConnectionState::New: return "new";
        case IceConnectionState::Checking: return "checking";
        case IceConnectionState::Connected: return "connected";
        case IceConnectionState::Completed: return "completed";
        case IceConnectionState::Disconnected: return "disconnected";
        case IceConnectionState::Failed: return "failed";
        case IceConnectionState::Closed: return "closed";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a newly added state lacks its case.
    return "unknown";
}

std::string_view toString(SignalingState state) {
    switch (state) {
        case SignalingState::Stable: return "stable";
        case SignalingState::HaveLocalOffer: return "have-local-offer";
        case SignalingState::HaveRemoteOffer: return "have-remote-offer";
        case SignalingState::HaveLocalPranswer: return "have-local-pranswer";
        case SignalingState::HaveRemotePranswer: return "have-remote-pranswer";
        case SignalingState::Closed: return "closed";
    }
    return "unknown";
}

}  // namespace rtc
