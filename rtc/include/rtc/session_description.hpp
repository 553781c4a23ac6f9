#pragma once

#include <string>
#include <string_view>

namespace rtc {

enum class SdpType { Unknown, Offer, Pranswer, Answer, Rollback };

// "offer", "pranswer", "answer", "rollback"; "unknown" for a description without a type.
std::string_view toString(SdpType type);

struct SessionDescription {
    SdpType type = SdpType::Unknown;
    std::string sdp;
};

}  // namespace rtc
