#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "rtc/codec.hpp"
#include "rtc/configuration.hpp"
#include "rtc/data_channel.hpp"
#include "rtc/error.hpp"
#include "rtc/ice_connection_state.hpp"
#include "rtc/media.hpp"
#include "rtc/session_description.hpp"
#include "rtc/settings.hpp"

namespace rtc {

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Each callback runs on a new thread of its own for every event.
    virtual void onIceConnectionStateChange(std::function<void(IceConnectionState)> callback) = 0;
    // The stack waits for this callback to return before it opens the channel.
    virtual void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) = 0;
    virtual void onTrack(
        std::function<void(std::shared_ptr<RemoteTrack>, std::shared_ptr<RtpReceiver>)> callback) = 0;

    virtual std::pair<std::shared_ptr<DataChannel>, Error> createDataChannel(
        const std::string& label, const DataChannelInit& init) = 0;
    virtual std::pair<std::shared_ptr<Transceiver>, Error> addTransceiver(MediaKind kind) = 0;

    virtual std::pair<SessionDescription, Error> createOffer() = 0;
    virtual std::pair<SessionDescription, Error> createAnswer() = 0;
    virtual Error setLocalDescription(const SessionDescription& description) = 0;
    virtual Error setRemoteDescription(const SessionDescription& description) = 0;

    virtual SignalingState signalingState() const = 0;
    virtual IceConnectionState iceConnectionState() const = 0;
};

// Builds peer connections from copies of a codec registry and a setting record.
class Factory {
public:
    Factory(CodecRegistry codecs, Settings settings);
    // Returns once every local host candidate has been gathered.
    std::pair<std::shared_ptr<PeerConnection>, Error> newPeerConnection(const Configuration& configuration) const;

private:
    CodecRegistry codecs_;
    Settings settings_;
};

}  // namespace rtc
