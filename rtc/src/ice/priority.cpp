/*
 * Packs an ICE candidate's type, local preference and component into one 32-bit priority.
 */
#include "ice/candidate.hpp"

namespace rtc::ice {

uint32_t candidatePriority(CandidateType type, uint16_t localPreference, uint16_t component) {
    // RFC 8445 section 5.1.2.2 recommended type preferences.
    uint32_t typePreference = 0;
    switch (type) {
        case CandidateType::Host: typePreference = 126; break;
        case CandidateType::PeerReflexive: typePreference = 110; break;
        case CandidateType::ServerReflexive: typePreference = 100; break;
        case CandidateType::Relay: typePreference = 0; break;
    }
    // Type outranks local preference, which outranks component; host, 65535, 1 gives 2113929216 +
    // 16776960 + 255 = 2130706431.
    return (typePreference << 24) + (uint32_t{localPreference} << 8) + (256u - component);
}

}  // namespace rtc::ice
