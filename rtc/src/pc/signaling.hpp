#pragma once

#include <utility>

#include "rtc/error.hpp"
#include "rtc/ice_connection_state.hpp"
#include "rtc/session_description.hpp"

namespace rtc::pc {

enum class DescriptionOp { SetLocal, SetRemote };

// The W3C signalling state machine: the state that setting a description of this
// type leads to, or the refusal with its exact text.
std::pair<SignalingState, Error> nextSignalingState(SignalingState current, DescriptionOp op, SdpType type);

}  // namespace rtc::pc
