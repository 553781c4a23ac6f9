#pragma once

#include <string_view>

namespace rtc {

enum class IceConnectionState { New, Checking, Connected, Completed, Disconnected, Failed, Closed };

// The W3C name of the state, "unknown" for any value outside the enumeration.
std::string_view toString(IceConnectionState state);

enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalPranswer, HaveRemotePranswer, Closed };

// The W3C name: "stable", "have-local-offer", ...
std::string_view toString(SignalingState state);

}  // namespace rtc
