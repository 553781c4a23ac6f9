/*
 * Decides whether setting a local or remote description is legal in the current signalling state,
 * and which state follows. The target state is worked out first from the operation and type alone,
 * and then checked against the current state. There is no stored state: the caller keeps the
 * result, and a refusal returns the current state with an error.
 */
#include "pc/signaling.hpp"

#include <optional>
#include <string>

namespace rtc::pc {
namespace {

const char* opName(DescriptionOp op) { return op == DescriptionOp::SetLocal ? "SetLocal" : "SetRemote"; }

// Does not look at the current state. An empty result means that the type is none of the four
// known ones.
std::optional<SignalingState> proposedState(DescriptionOp op, SdpType type) {
    bool local = op == DescriptionOp::SetLocal;
    switch (type) {
        case SdpType::Offer: return local ? SignalingState::HaveLocalOffer : SignalingState::HaveRemoteOffer;
        case SdpType::Answer: return SignalingState::Stable;
        case SdpType::Pranswer:
            return local ? SignalingState::HaveLocalPranswer : SignalingState::HaveRemotePranswer;
        case SdpType::Rollback: return SignalingState::Stable;
        default: return std::nullopt;
    }
}

bool allowed(SignalingState from, DescriptionOp op, SdpType type, SignalingState to) {
    bool local = op == DescriptionOp::SetLocal;
    switch (from) {
        case SignalingState::Stable:
            return type == SdpType::Offer;
        case SignalingState::HaveLocalOffer:
            // Setting a further offer from the same side is allowed and leaves the state as it is.
            if (local) return type == SdpType::Offer && to == SignalingState::HaveLocalOffer;
            return type == SdpType::Answer || type == SdpType::Pranswer;
        case SignalingState::HaveRemotePranswer:
            return !local && (type == SdpType::Answer || type == SdpType::Pranswer);
        case SignalingState::HaveRemoteOffer:
            if (!local) return type == SdpType::Offer && to == SignalingState::HaveRemoteOffer;
            return type == SdpType::Answer || type == SdpType::Pranswer;
        case SignalingState::HaveLocalPranswer:
            return local && (type == SdpType::Answer || type == SdpType::Pranswer);
        default:
            // No description is accepted in a state without a case above, such as Closed.
            return false;
    }
}

}  // namespace

// The order of the checks picks the error text: unknown type first, then rollback from stable,
// then the general refusal.
std::pair<SignalingState, Error> nextSignalingState(SignalingState current, DescriptionOp op, SdpType type) {
    auto proposed = proposedState(op, type);
    if (!proposed)
        return {current, Error(std::string("OperationError: invalid state change op: ") + opName(op) + "(" +
                               std::string(toString(type)) + ")")};
    if (type == SdpType::Rollback && current == SignalingState::Stable)
        return {current, Error("InvalidModificationError: can't rollback from stable state")};
    // Rollback never succeeds here. From have-local-offer it falls through to the general message,
    // with "stable" as the proposed state.
    if (type != SdpType::Rollback && allowed(current, op, type, *proposed)) return {*proposed, Error()};
    return {current, Error("InvalidModificationError: invalid proposed signaling state transition " +
                           std::string(toString(current)) + "->" + opName(op) + "(" + std::string(toString(type)) +
                           ")->" + std::string(toString(*proposed)))};
}

}  // namespace rtc::pc
