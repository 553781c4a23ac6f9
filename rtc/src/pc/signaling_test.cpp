/*
 * Runs a table of transitions through nextSignalingState and checks both the resulting state and
 * the exact error text. The accepted rows walk through offers, answers and a provisional answer;
 * the refused rows cover wrong order, rollback and an unknown type.
 */
#include "pc/signaling.hpp"

#include <gtest/gtest.h>

namespace rtc::pc {

TEST(Signaling, TransitionsAndRefusals) {
    using S = SignalingState;
    using T = SdpType;
    const auto local = DescriptionOp::SetLocal;
    const auto remote = DescriptionOp::SetRemote;
    struct Case {
        S from;
        DescriptionOp op;
        T type;
        // For a refused row this equals the starting state, since a refusal must not move the
        // state machine.
        S to;
        // Null marks a row that must succeed.
        const char* error;
    } cases[] = {
        {S::Stable, local, T::Offer, S::HaveLocalOffer, nullptr},
        {S::Stable, remote, T::Offer, S::HaveRemoteOffer, nullptr},
        {S::HaveLocalOffer, remote, T::Answer, S::Stable, nullptr},
        {S::HaveLocalOffer, remote, T::Pranswer, S::HaveRemotePranswer, nullptr},
        {S::HaveRemoteOffer, local, T::Answer, S::Stable, nullptr},
        {S::HaveLocalOffer, remote, T::Offer, S::HaveLocalOffer,
         "InvalidModificationError: invalid proposed signaling state transition "
         "have-local-offer->SetRemote(offer)->have-remote-offer"},
        {S::HaveLocalOffer, remote, T::Rollback, S::HaveLocalOffer,
         "InvalidModificationError: invalid proposed signaling state transition "
         "have-local-offer->SetRemote(rollback)->stable"},
        {S::HaveLocalOffer, remote, T::Unknown, S::HaveLocalOffer,
         "OperationError: invalid state change op: SetRemote(unknown)"},
        {S::Stable, remote, T::Answer, S::Stable,
         "InvalidModificationError: invalid proposed signaling state transition stable->SetRemote(answer)->stable"},
        {S::Stable, remote, T::Pranswer, S::Stable,
         "InvalidModificationError: invalid proposed signaling state transition "
         "stable->SetRemote(pranswer)->have-remote-pranswer"},
        {S::Stable, remote, T::Rollback, S::Stable, "InvalidModificationError: can't rollback from stable state"},
        {S::Stable, remote, T::Unknown, S::Stable, "OperationError: invalid state change op: SetRemote(unknown)"},
    };
    for (const auto& c : cases) {
        auto [next, err] = nextSignalingState(c.from, c.op, c.type);
        // The starting state and type are added to the message because the rows share one loop and
        // would otherwise be hard to tell apart.
        EXPECT_EQ(next, c.to) << toString(c.from) << " " << toString(c.type);
        if (c.error) {
            // Compares the whole text, so a change to the wording or to a state name in toString
            // breaks these rows.
            EXPECT_EQ(err.text(), c.error);
        } else {
            EXPECT_FALSE(err) << err.text();
        }
    }
}

}  // namespace rtc::pc
