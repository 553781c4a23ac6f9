#pragma once

#include <memory>
#include <utility>

#include "rtc/rtc.hpp"

namespace testbed {

// The one peer connection of a program: Opus at payload type 111 as the only codec,
// detached data channels, an empty configuration. The creation's error is handed back.
std::pair<std::shared_ptr<rtc::PeerConnection>, rtc::Error> setupPeer();

}  // namespace testbed
