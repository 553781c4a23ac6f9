#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rtc/data_channel.hpp"
#include "rtc/error.hpp"
#include "sctp/association.hpp"
#include "sctp/association_link.hpp"
#include "sctp/channel.hpp"
#include "sctp/identifiers.hpp"

namespace rtc::sctp {

// The data channels of one peer connection over its association: DCEP, stream
// identifiers, detached raw channels, the accept path of channels the peer opens.
class DataChannels {
public:
    // Runs for every channel the peer opens; the stack waits for it to return before
    // it marks the channel open.
    using ArrivalCallback = std::function<void(std::shared_ptr<Channel>)>;

    explicit DataChannels(bool detached);
    ~DataChannels();

    // The transport's one lock, shared with the channels.
    const std::shared_ptr<AssociationLink>& link() const;

    void onChannelArrived(ArrivalCallback callback);

    // A channel that opens once the association is up (the W3C state "connecting").
    std::pair<std::shared_ptr<Channel>, Error> create(const std::string& label, const DataChannelInit& init);

    // Under the link's lock, from here on.
    // The association, made once the secure transport is up. The channels open when it is
    // established, with odd stream identifiers when this side is the DTLS server, even
    // ones otherwise.
    void associate(Association* association, bool dtlsServer);
    // The association's events, in the order it raised them.
    void handle(AssociationEvent event);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace rtc::sctp
